// Interned names: every word the scanner reads and every name the compiler makes is stored
// once and known by its number, so that looking a name up compares numbers, not text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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
