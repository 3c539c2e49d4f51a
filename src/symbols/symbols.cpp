#include "symbols/symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "scan/scanner.h"

symbol_record *symbol_list;
std::vector<symbol_record *> live_records;
bool non_word_names;

namespace {

// Records live until the next compilation, which uses them again: they are allocated in
// chunks that are never given back, so that a name costs no allocation of its own.
constexpr std::size_t chunk_size = 256;
std::vector<std::unique_ptr<symbol_record[]>> chunks;
std::size_t records_used;

// Running out of memory ends the compiler: nothing can be compiled without the record.
[[noreturn]] void out_of_memory(const char *message) {
    std::fputs(diagnostics.c_str(), stderr);
    std::fputs(message, stderr);
    std::exit(1);
}

} // namespace

void symbols_reset() {
    records_used = 0;
    live_records.clear();
    non_word_names = false;
    symbol_list = nullptr;
    names_reset();
}

symbol_record *sym_find(std::string_view name) { return sym_live(interned(name)); }

symbol_record *sym_find_other_token() { return sym_find(std::string_view(token, token_length)); }

namespace {

// A new record for `name`, interned as `id`.
symbol_record *define(std::string_view name, name_id id, uint8_t *cell, int constant, int value) {
    symbol_record *r = nullptr;
    try {
        if (records_used == chunks.size() * chunk_size)
            chunks.push_back(std::make_unique<symbol_record[]>(chunk_size));
        r = &chunks[records_used / chunk_size][records_used % chunk_size];
        records_used++;
        // Twice the room, so that the names defined after this one seldom make it grow.
        if (id >= live_records.size())
            live_records.resize(std::max<std::size_t>(id + 1u, 2 * live_records.size()), nullptr);
    } catch (const std::bad_alloc &) {
        out_of_memory("Could not allocate symbol table record\n");
    }
    *r = symbol_record{
        .name = id, .cell = cell, .next = symbol_list, .constant = constant, .value = value};
    char first = name.empty() ? 'a' : name[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) non_word_names = true;
    if (id != 0 && !live_records[id]) live_records[id] = r;
    symbol_list = r;
    return r;
}

} // namespace

symbol_record *sym_define(std::string_view name, uint8_t *cell, int constant, int value) {
    return define(name, intern(name), cell, constant, value);
}

symbol_record *sym_define_token(uint8_t *cell) {
    std::string_view name(token, token_length);
    return define(name, token_name ? token_name : intern(name), cell, 0, 0);
}

void sym_forget(symbol_record *record) {
    if (sym_live(record->name) == record) live_records[record->name] = nullptr;
    record->name = 0;
}
