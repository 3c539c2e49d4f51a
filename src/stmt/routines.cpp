// Placeholder until this statement group is written.
#include "scanner/scanner.h"
#include "stmt/stmt.h"

void routines_reset() {}

void stmt_should() {
    fail("Statement 'should' is not available yet");
    scan();
}

void stmt_do() {
    fail("Statement 'do' is not available yet");
    scan();
}

void stmt_yield() {
    fail("Statement 'yield' is not available yet");
    scan();
}
