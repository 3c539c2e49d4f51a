// The symbol table: one record per name, each with its 2-byte cell in the data area.
#pragma once

#include <cstdint>
#include <string>

struct symbol_record {
    std::string lexeme;                // the name as written; emptied by FORGET
    uint8_t *cell = nullptr;           // the name's 2-byte cell in the data area
    uint8_t *should_routine = nullptr; // routine run after every store, or null
    symbol_record *next = nullptr;
    int constant = 0; // a named constant (CONST)
    int value = 0;    // the constant's value; also the tag that TYPE copies
    int type_tag = 0; // set by TYPE, compared by STRONG
    int label = -1;   // for a line label: the anchor of its code position (emit.h), or -1
};

extern symbol_record *head;      // newest record first
extern symbol_record *whatever;  // the record that member() and CONST looked up last
extern symbol_record *shouldsym; // the variable of the should condition being compiled
extern int serial;               // number of the next hidden name

// Finds the record of `name` (copying its constant and value out) or creates it with the
// given constant and value and a fresh zeroed cell; returns the cell.
uint8_t *sym_addr(const std::string &name, int &constant, int &value, symbol_record *&record);
int sym_exists(const std::string &name);
// FORGET: the record stays in the list, but its name is found no more.
void sym_forget(symbol_record *record);
symbol_record *unnamed();
symbol_record *line_number(int number);
void symbols_reset();
