#include "scan/names.h"

#include <algorithm>
#include <cstring>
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

template <typename Word> Word load(const char *p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the n bytes at a and b are equal, by two overlapping loads of the widest word that
// fits (or a few for a long name): a loop over the bytes would end at a different count for
// every name, and the branch that ends it would be mispredicted.
[[gnu::always_inline]] inline bool same_bytes(const char *a, const char *b, std::size_t n) {
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load<uint64_t>(a + i) != load<uint64_t>(b + i)) return false;
        return load<uint64_t>(a + n - 8) == load<uint64_t>(b + n - 8);
    }
    if (n >= 4)
        return ((load<uint32_t>(a) ^ load<uint32_t>(b)) |
                (load<uint32_t>(a + n - 4) ^ load<uint32_t>(b + n - 4))) == 0;
    if (n >= 2)
        return ((load<uint16_t>(a) ^ load<uint16_t>(b)) |
                (load<uint16_t>(a + n - 2) ^ load<uint16_t>(b + n - 2))) == 0;
    return n == 0 || a[0] == b[0];
}

bool same(slot at, std::string_view s, uint32_t hash) {
    if (at.hash != hash) return false;
    const stored_name &n = names[at.name];
    return n.length == s.size() && same_bytes(text.data() + n.offset, s.data(), s.size());
}

// The slot of `s`: the one that holds it, or the free one where it belongs. Inline, since
// finding a word is the one thing interning does for almost every token.
[[gnu::always_inline]] inline std::size_t slot_of(std::string_view s, uint32_t hash) {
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

std::string_view name_text(name_id name) {
    if (name >= names.size()) return {};
    return std::string_view(text).substr(names[name].offset, names[name].length);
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
