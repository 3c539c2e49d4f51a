// Placeholder until this statement group is written.
#include "scanner/scanner.h"
#include "stmt/stmt.h"

void selfmod_reset() {}

// The scanner takes an apostrophe as part of a word, so "don't" is one token and a single scan()
// passes it.
void stmt_dont() {
    fail("Statement 'don't' is not available yet");
    scan();
}

void stmt_reinstate() {
    fail("Statement 'reinstate' is not available yet");
    scan();
}

void stmt_cut() {
    fail("Statement 'cut' is not available yet");
    scan();
}

void stmt_paste() {
    fail("Statement 'paste' is not available yet");
    scan();
}
