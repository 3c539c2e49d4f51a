// Placeholder until this statement group is written.
#include "scanner/scanner.h"
#include "stmt/stmt.h"

void screen_reset() {}

// One scan() moves past one token only, so anything after it is left for the caller.
void stmt_out_dac() {
    fail("Statement 'out dac' is not available yet");
    scan();
}

void stmt_in_dac() {
    fail("Statement 'in dac' is not available yet");
    scan();
}

void stmt_border() {
    fail("Statement 'border' is not available yet");
    scan();
}

void stmt_hgr() {
    fail("Statement 'hgr' is not available yet");
    scan();
}

void stmt_hplot() {
    fail("Statement 'hplot' is not available yet");
    scan();
}

void stmt_hget() {
    fail("Statement 'hget' is not available yet");
    scan();
}

void stmt_hput() {
    fail("Statement 'hput' is not available yet");
    scan();
}

// `compile_failed` stays set once fail() has run, as neither scan() nor scanner_open() clears it.
void stmt_text() {
    fail("Statement 'text' is not available yet");
    scan();
}
