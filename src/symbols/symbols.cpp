#include "symbols/symbols.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

#include "scan/scanner.h"

symbol_record *symbol_list;

namespace {

// Records live until the compiler ends; they are kept here so that a new compilation
// in the same process can give them back.
std::vector<symbol_record *> all_records;
// The live record of each name; the list alone would make every lookup a walk over all
// names. A forgotten record has an empty lexeme and is not in it.
std::unordered_map<std::string, symbol_record *> by_name;
// A name is usually looked up several times in a row (is it a name, then its reference), so
// the last record found is kept at hand.
symbol_record *last_found;

// Running out of memory ends the compiler: nothing can be compiled without the record.
[[noreturn]] void out_of_memory(const char *message) {
    std::fputs(diagnostics.c_str(), stderr);
    std::fputs(message, stderr);
    std::exit(1);
}

} // namespace

void symbols_reset() {
    for (symbol_record *r : all_records) delete r;
    all_records.clear();
    by_name.clear();
    last_found = nullptr;
    symbol_list = nullptr;
}

symbol_record *sym_find(const std::string &name) {
    if (last_found && last_found->lexeme == name) return last_found;
    auto it = by_name.find(name);
    if (it == by_name.end()) return nullptr;
    return last_found = it->second;
}

symbol_record *sym_define(const std::string &name, uint8_t *cell, int constant, int value) {
    symbol_record *r = nullptr;
    try {
        all_records.reserve(all_records.size() + 1);
        r = new symbol_record;
    } catch (const std::bad_alloc &) {
        out_of_memory("Could not allocate symbol table record\n");
    }
    try {
        r->lexeme = name;
    } catch (const std::bad_alloc &) {
        delete r;
        out_of_memory("Could not allocate lexeme\n");
    }
    all_records.push_back(r);
    if (!name.empty()) by_name.emplace(name, r);
    r->cell = cell;
    r->constant = constant;
    r->value = value;
    r->next = symbol_list;
    symbol_list = r;
    return r;
}

void sym_forget(symbol_record *record) {
    auto it = by_name.find(record->lexeme);
    if (it != by_name.end() && it->second == record) by_name.erase(it);
    record->lexeme.clear();
    if (last_found == record) last_found = nullptr;
}
