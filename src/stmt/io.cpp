// Placeholder until this statement group is written.
#include "scanner/scanner.h"
#include "stmt/stmt.h"

void io_reset() {}

// The report is made while `token` still holds the word it concerns; scan() then overwrites that
// buffer.
bool stmt_out() {
    fail("Statement 'out' is not available yet");
    scan();
    return true;
}

void stmt_in() {
    fail("Statement 'in' is not available yet");
    scan();
}

void stmt_create() {
    fail("Statement 'create' is not available yet");
    scan();
}

void stmt_open() {
    fail("Statement 'open' is not available yet");
    scan();
}

void stmt_data() {
    fail("Statement 'data' is not available yet");
    scan();
}

void stmt_close() {
    fail("Statement 'close' is not available yet");
    scan();
}

void stmt_eof() {
    fail("Statement 'eof' is not available yet");
    scan();
}

void stmt_flush() {
    fail("Statement 'flush' is not available yet");
    scan();
}

void stmt_seek() {
    fail("Statement 'seek' is not available yet");
    scan();
}

// fail() returns normally after setting `compile_failed`, so scan() still runs and the caller goes
// on from the next token. At the end of input that token is empty.
void stmt_print() {
    fail("Statement 'print' is not available yet");
    scan();
}
