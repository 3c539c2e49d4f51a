#include "scan/names.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct stored_name {
    std::size_t offset; // in `text`
    std::size_t length;
    uint32_t hash;
};
std::string text;               // every name's characters, one after the other
std::vector<stored_name> names; // by number; names[0] is the empty name
std::vector<name_id> slots;     // open addressing over the hashes; 0 is a free slot
std::size_t mask;               // slots.size() - 1, a power of two less one

constexpr std::string_view keyword_texts[] = {
#define KEYWORD(name, text) text,
#include "scan/keywords.def"
#undef KEYWORD
};
static_assert(std::size(keyword_texts) == keyword_count);

bool same(const stored_name &n, std::string_view s, uint32_t hash) {
    if (n.hash != hash || n.length != s.size()) return false;
    // Names are short: a loop here costs less than a call to memcmp.
    const char *stored = text.data() + n.offset;
    for (std::size_t i = 0; i < s.size(); i++)
        if (stored[i] != s[i]) return false;
    return true;
}

// The slot of `s`: the one that holds it, or the free one where it belongs.
std::size_t slot_of(std::string_view s, uint32_t hash) {
    std::size_t i = hash & mask;
    while (slots[i] != 0 && !same(names[slots[i]], s, hash)) i = (i + 1) & mask;
    return i;
}

// Keeps the table at most half full, so that probes stay short.
void grow() {
    slots.assign(slots.size() * 2, 0);
    mask = slots.size() - 1;
    for (name_id id = 1; id < names.size(); id++) {
        std::size_t i = names[id].hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = id;
    }
}

} // namespace

name_id intern(std::string_view s, uint32_t hash) {
    if (s.empty()) return 0;
    if (slots.empty()) names_reset();
    std::size_t i = slot_of(s, hash);
    if (slots[i] != 0) return slots[i];
    auto id = static_cast<name_id>(names.size());
    names.push_back({text.size(), s.size(), hash});
    text.append(s);
    slots[i] = id;
    if (names.size() * 2 > slots.size()) grow();
    return id;
}

name_id interned(std::string_view s) {
    if (s.empty() || slots.empty()) return 0;
    return slots[slot_of(s, name_hash(s))];
}

name_id name_limit() { return names.empty() ? keyword_end : static_cast<name_id>(names.size()); }

void names_reset() {
    text.clear();
    names.assign(1, {0, 0, 0});
    // A table grown by a program of many names is kept for the next one, unless it is big
    // enough for emptying it to cost more than growing it again.
    if (slots.empty() || slots.size() > 8192) slots.resize(1024);
    std::fill(slots.begin(), slots.end(), 0);
    mask = slots.size() - 1;
    for (std::string_view k : keyword_texts) intern(k);
}
