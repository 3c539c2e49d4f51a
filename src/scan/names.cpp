#include "scan/names.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct stored_name {
    uint32_t offset; // in `text`
    uint32_t length;
};
// A slot holds its name's hash beside the number, so that a probe reads one place.
struct slot {
    uint32_t hash;
    name_id name; // 0: free
};
std::string text;               // every name's characters, one after the other
std::vector<stored_name> names; // by number; names[0] is the empty name
std::vector<slot> slots;        // open addressing over the hashes
std::size_t mask;               // slots.size() - 1, a power of two less one

constexpr std::string_view keyword_texts[] = {
#define KEYWORD(name, text) text,
#include "scan/keywords.def"
#undef KEYWORD
};
static_assert(std::size(keyword_texts) == keyword_count);

bool same(slot at, std::string_view s, uint32_t hash) {
    if (at.hash != hash) return false;
    const stored_name &n = names[at.name];
    if (n.length != s.size()) return false;
    // Names are short: a loop here costs less than a call to memcmp.
    const char *stored = text.data() + n.offset;
    for (std::size_t i = 0; i < s.size(); i++)
        if (stored[i] != s[i]) return false;
    return true;
}

// The slot of `s`: the one that holds it, or the free one where it belongs.
std::size_t slot_of(std::string_view s, uint32_t hash) {
    std::size_t i = hash & mask;
    while (slots[i].name != 0 && !same(slots[i], s, hash)) i = (i + 1) & mask;
    return i;
}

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

// Stores the new name `s` in the free slot `i`; out of line, so that finding a name that is
// there already (most words) stays short.
[[gnu::noinline]] name_id add(std::string_view s, uint32_t hash, std::size_t i) {
    auto name = static_cast<name_id>(names.size());
    names.push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(s.size())});
    text.append(s);
    slots[i] = {hash, name};
    if (names.size() * 2 > slots.size()) grow();
    return name;
}

} // namespace

name_id intern(std::string_view s, uint32_t hash) {
    if (s.empty()) return 0;
    if (slots.empty()) names_reset();
    std::size_t i = slot_of(s, hash);
    return slots[i].name != 0 ? slots[i].name : add(s, hash, i);
}

name_id interned(std::string_view s) {
    if (s.empty() || slots.empty()) return 0;
    return slots[slot_of(s, name_hash(s))].name;
}

name_id name_limit() { return names.empty() ? keyword_end : static_cast<name_id>(names.size()); }

void names_reset() {
    text.clear();
    names.assign(1, {0, 0});
    // A table grown by a program of many names is kept for the next one, unless it is big
    // enough for emptying it to cost more than growing it again.
    if (slots.empty() || slots.size() > 8192) slots.resize(1024);
    std::fill(slots.begin(), slots.end(), slot{});
    mask = slots.size() - 1;
    for (std::string_view k : keyword_texts) intern(k);
}
