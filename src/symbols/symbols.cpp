#include "symbols/symbols.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

#include "emit/emit.h"
#include "scanner/scanner.h"

symbol_record *head;
symbol_record *whatever;
symbol_record *shouldsym;
int serial;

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

symbol_record *find(const std::string &name) {
    if (last_found && last_found->lexeme == name) return last_found;
    auto it = by_name.find(name);
    if (it == by_name.end()) return nullptr;
    return last_found = it->second;
}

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
    head = nullptr;
    whatever = nullptr;
    shouldsym = nullptr;
    serial = 0;
}

uint8_t *sym_addr(const std::string &name, int &constant, int &value, symbol_record *&record) {
    if (symbol_record *r = find(name)) {
        constant = r->constant;
        value = r->value;
        record = r;
        return r->cell;
    }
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
    r->cell = stalloc(2);
    r->constant = constant;
    r->value = value;
    r->next = head;
    head = r;
    record = r;
    return r->cell;
}

int sym_exists(const std::string &name) { return find(name) != nullptr; }

void sym_forget(symbol_record *record) {
    auto it = by_name.find(record->lexeme);
    if (it != by_name.end() && it->second == record) by_name.erase(it);
    record->lexeme.clear();
    if (last_found == record) last_found = nullptr;
}

// "sym_%d": hidden names can never be written in a source (no underscore in words).
symbol_record *unnamed() {
    std::string name = "sym_" + std::to_string(serial++);
    int constant = 0, value = 0;
    symbol_record *r = nullptr;
    sym_addr(name, constant, value, r);
    return r;
}

symbol_record *line_number(int number) {
    std::string name = "lino_" + std::to_string(number);
    int constant = 0, value = 0;
    symbol_record *r = nullptr;
    sym_addr(name, constant, value, r);
    return r;
}
