// Placeholder until the symbol table is written.
#include "symbols/symbols.h"

symbol_record *head;
symbol_record *whatever;
symbol_record *shouldsym;
int serial;

void symbols_reset() {}
