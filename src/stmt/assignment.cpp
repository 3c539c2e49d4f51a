// Placeholder until the statement dispatch is written.
#include "stmt/stmt.h"

void stmt_reset() {}
void watcher_call(const symbol_record *) {}

// Only the empty statement so far: a terminator is left for the statement list.
void assignment() {}
