#include <cstring>

#include "scanner/scanner.h"
#include "stmt/stmt.h"

void stmt_reset() {}

// Only the empty statement so far: a terminator is left for the statement list.
void assignment() {}
