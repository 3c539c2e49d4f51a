#include "scan/names.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace name_table {

std::string text;
std::vector<stored_name> names;
std::vector<slot> slots;
std::size_t mask;

} // namespace name_table

using namespace name_table;

namespace {

constexpr std::string_view keyword_texts[] = {
#define KEYWORD(name, text) text,
#include "scan/keywords.def"
#undef KEYWORD
};
static_assert(std::size(keyword_texts) == keyword_count);

// Keeps the table at most half full, so that probes stay short.
void grow() {
    std::vector<slot> old(slots.size() * 2);
    old.swap(slots);
    mask = slots.size() - 1;
    for (slot at : old) {
        if (at.name == 0) continue;
        std::size_t i = at.hash & mask;
        while (slots[i].name != 0) i = (i + 1) & mask;
        slots[i] = at;
    }
}

} // namespace

// Out of line, so that finding a name that is there already (most words) stays short.
name_id name_table::add(std::string_view s, uint32_t hash, std::size_t i) {
    auto name = static_cast<name_id>(names.size());
    names.push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(s.size())});
    text.append(s);
    slots[i] = {hash, name};
    if (names.size() * 2 > slots.size()) grow();
    return name;
}

name_id intern(std::string_view s, uint32_t hash) {
    if (s.empty()) return 0;
    names_ready();
    std::size_t i = slot_of(s, hash);
    return slots[i].name != 0 ? slots[i].name : add(s, hash, i);
}

name_id interned(std::string_view s) {
    if (s.empty() || slots.empty()) return 0;
    return slots[slot_of(s, name_hash(s))].name;
}

std::string_view name_text(name_id name) {
    if (name >= names.size()) return {};
    return std::string_view(text).substr(names[name].offset, names[name].length);
}

name_id name_limit() { return names.empty() ? keyword_end : static_cast<name_id>(names.size()); }

void names_ready() {
    if (slots.empty()) names_reset();
}

namespace {

// Empties the table into `slot_count` slots and interns the keywords.
void keywords_alone_in(std::size_t slot_count) {
    text.clear();
    names.assign(1, {0, 0});
    slots.assign(slot_count, slot{});
    mask = slot_count - 1;
    for (std::string_view k : keyword_texts) intern(k);
}

// The table with the keywords alone, made once: names_reset() copies it back, which costs less
// than interning every keyword again for each compilation.
struct keyword_table {
    std::string text;
    std::vector<stored_name> names;
    std::vector<slot> slots;
};

const keyword_table &keywords_alone() {
    static const keyword_table alone = [] {
        keywords_alone_in(1024);
        return keyword_table{text, names, slots};
    }();
    return alone;
}

} // namespace

void names_reset() {
    const keyword_table &alone = keywords_alone();
    // A table grown by a program of many names is kept for the next one, unless it is big
    // enough for emptying it to cost more than growing it again.
    if (slots.size() > alone.slots.size() && slots.size() <= 8192)
        return keywords_alone_in(slots.size());
    text = alone.text;
    names = alone.names;
    slots = alone.slots;
    mask = slots.size() - 1;
}
