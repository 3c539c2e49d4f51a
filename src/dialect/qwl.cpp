// Placeholder until the dialect is written.
#include "dialect/dialect.h"
#include "scanner/scanner.h"

void dialect_reset() {}

void stmt_qwl() {
    fail("Statement 'QWL' is not available yet");
    scan();
}

void quietwinterlamp() {}
