// Interned names: every word the scanner reads and every name the compiler makes is stored
// once and known by its number, so that looking a name up compares numbers, not text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// 0 is no name (the empty text); the keywords are 1 to keyword_count, in keywords.def order.
using name_id = uint32_t;

enum keyword : name_id {
    kw_none,
#define KEYWORD(name, text) kw_##name,
#include "scan/keywords.def"
#undef KEYWORD
    keyword_end
};
constexpr name_id keyword_count = keyword_end - 1;

// The hash that interning uses (FNV-1a), which the scanner computes as it reads a word.
constexpr uint32_t name_hash_start = 2166136261u;
inline uint32_t name_hash_step(uint32_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * 16777619u;
}
inline uint32_t name_hash(std::string_view text) {
    uint32_t h = name_hash_start;
    for (char c : text) h = name_hash_step(h, c);
    return h;
}

// The table behind intern(), here so that the scanner can inline the look-up of a word, the one
// thing interning does for almost every token. Nothing else uses it.
namespace name_table {

struct stored_name {
    uint32_t offset; // in `text`
    uint32_t length;
};
// A slot holds its name's hash beside the number, so that a probe reads one place.
struct slot {
    uint32_t hash;
    name_id name; // 0: free
};
extern std::string text;               // every name's characters, one after the other
extern std::vector<stored_name> names; // by number; names[0] is the empty name
extern std::vector<slot> slots;        // open addressing over the hashes; see names_ready()
extern std::size_t mask;               // slots.size() - 1, a power of two less one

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

inline bool same(slot at, std::string_view s, uint32_t hash) {
    if (at.hash != hash) return false;
    const stored_name &n = names[at.name];
    return n.length == s.size() && same_bytes(text.data() + n.offset, s.data(), s.size());
}

// The slot of the non-empty `s` (`hash` is name_hash(s)): the one that holds it, or the free
// one where it belongs.
[[gnu::always_inline]] inline std::size_t slot_of(std::string_view s, uint32_t hash) {
    std::size_t i = hash & mask;
    while (slots[i].name != 0 && !same(slots[i], s, hash)) i = (i + 1) & mask;
    return i;
}

// Stores the new name `s` in its free slot `i` from slot_of(), and gives its number.
name_id add(std::string_view s, uint32_t hash, std::size_t i);

} // namespace name_table

// The number of `text`, which is stored if it is new; `hash` is name_hash(text).
name_id intern(std::string_view text, uint32_t hash);
inline name_id intern(std::string_view text) { return intern(text, name_hash(text)); }
// The number of `text` if it has been interned, else 0; stores nothing.
name_id interned(std::string_view text);
// The text of a name that has been handed out ("" for 0); good until the next name is interned.
std::string_view name_text(name_id name);
// One more than the largest number handed out.
name_id name_limit();
// Forgets every name but the keywords.
void names_reset();
// Sets the table up if nothing has yet; after it, name_table's slots are there.
void names_ready();
