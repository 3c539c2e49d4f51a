// Placeholder until this statement group is written.
#include "scanner/scanner.h"
#include "stmt/stmt.h"

void control_reset() {}
void stmt_finish() {}

// fail() comes before scan() because its report quotes the current token; the other order would
// name the token that follows. The result is true on each call.
bool stmt_go() {
    fail("Statement 'go' is not available yet");
    scan();
    return true;
}

void stmt_for() {
    fail("Statement 'for' is not available yet");
    scan();
}

void stmt_while() {
    fail("Statement 'while' is not available yet");
    scan();
}

void stmt_if() {
    fail("Statement 'if' is not available yet");
    scan();
}

void stmt_hedge() {
    fail("Statement 'hedge' is not available yet");
    scan();
}
