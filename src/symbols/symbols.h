// The symbol table: one record per name, each with its 2-byte cell in the data area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/names.h"
#include "scan/scanner.h"

struct symbol_record {
    name_id name = 0;                  // the interned name as written; 0 once forgotten
    uint8_t *cell = nullptr;           // the name's 2-byte cell in the data area
    uint8_t *should_routine = nullptr; // routine run after every store, or null
    symbol_record *next = nullptr;
    int constant = 0;    // a named constant (CONST)
    int value = 0;       // the constant's value; also the tag that TYPE copies
    int type_tag = 0;    // set by TYPE, compared by STRONG
    int label = -1;      // for a line label: the anchor of its code position (gen/emit.h), or -1
    int size = 2;        // bytes from the cell on that belong to the name (an array's dimension)
    bool hidden = false; // made by the compiler (line labels, counters), not by the source
    // The name as written, empty once forgotten; good until the next name is interned.
    std::string_view lexeme() const { return name_text(name); }
};

extern symbol_record *symbol_list; // every record, the newest first, linked through `next`

// The live record of `name`, or null.
symbol_record *sym_find(std::string_view name);
// The live record named by the current token when that is not a word, or null.
symbol_record *sym_find_other_token();
// The live record of each interned name, by its number (null for none); the list alone would
// make every lookup a walk over all names. A forgotten record is not in it.
extern std::vector<symbol_record *> live_records;
// Whether a name that is not a word has been defined: other tokens are rarely names, but may
// be ("* 5 = 1" defines the name "5"); until then no other token needs looking up.
extern bool non_word_names;
// The live record of the interned name `name`, or null.
inline symbol_record *sym_live(name_id name) {
    return name < live_records.size() ? live_records[name] : nullptr;
}
// The live record named by the current token, or null: for a word, found by its number.
// Inline: every operand and every reference starts with it.
inline symbol_record *sym_find_token() {
    if (!token_name) return non_word_names ? sym_find_other_token() : nullptr;
    return sym_live(token_name);
}
// A new record for `name`, which must not be live, with `cell` (allocated by the caller).
symbol_record *sym_define(std::string_view name, uint8_t *cell, int constant = 0, int value = 0);
// The same for the current token's name, which a word brings already interned.
symbol_record *sym_define_token(uint8_t *cell);
// FORGET: the record stays in the list, but its name is found no more.
void sym_forget(symbol_record *record);
// Forgets every record and every interned name.
void symbols_reset();
