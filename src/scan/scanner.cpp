#include "scan/scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

char token[TOKEN_SIZE];
std::size_t token_length;
name_id token_name;
int number_value;
token_kind token_class;
int lino;
std::string diagnostics;
bool compile_failed;
int current_statement;
std::vector<diagnostic_place> diagnostic_places;

namespace {

std::string_view source;
std::size_t position;
std::size_t token_start;

// What each character can be part of; one table lookup instead of a chain of tests.
enum char_class : uint8_t {
    space = 1,          // skipped between tokens: controls, the space, and bytes from 128 on
    letter = 2,         // starts a word
    digit = 4,          // starts a number
    word_rest = 8,      // continues a word: letters, digits and the apostrophe
    compound = 16,      // starts a compound symbol: + - > <
    compound_rest = 32, // continues one: those and =
    discrete = 64,      // a symbol of its own
};

constexpr std::array<uint8_t, 256> char_classes = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) {
        if (c <= 32 || c >= 128) t[c] |= space;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) t[c] |= letter | word_rest;
        if (c >= '0' && c <= '9') t[c] |= digit | word_rest;
    }
    t['\''] |= word_rest;
    for (char c : std::string_view("+-><")) t[static_cast<uint8_t>(c)] |= compound | compound_rest;
    t['='] |= compound_rest;
    for (char c : std::string_view("()=;*/|&^.!{},[]~?#@")) t[static_cast<uint8_t>(c)] |= discrete;
    return t;
}();

// What a run (a word, a number or a compound symbol) that starts with a character is: its kind,
// and the class of the characters that continue it (0 for a character that starts no run).
// Lookups, since the kind of the token that comes next is hard to predict, and every branch
// on it costs.
struct run_start {
    token_kind kind;
    uint8_t rest;
};
constexpr std::array<run_start, 256> run_starts = [] {
    std::array<run_start, 256> t{};
    for (int c = 0; c < 256; c++) {
        uint8_t classes = char_classes[c];
        if (classes & letter) t[c] = {token_kind::word, word_rest};
        if (classes & digit) t[c] = {token_kind::number, digit};
        if (classes & compound) t[c] = {token_kind::compound, compound_rest};
    }
    return t;
}();

bool is(char c, uint8_t classes) { return char_classes[static_cast<uint8_t>(c)] & classes; }

// The names scan_trace() reports, by token class.
const char *const trace_names[] = {"",       "Alphanumeric",    "Digit",
                                   "String", "Compound Symbol", "Discrete Symbol"};

[[gnu::noinline, gnu::cold]] void report_overlong() {
    error("Token longer than 255 characters; the rest of it is ignored");
}

// The empty token: the end of input, a token lost to it, an unusable character.
void empty_token() {
    token[0] = 0;
    token_length = 0;
    token_name = 0;
    token_class = token_kind::none;
}

// Ends a token of `length` characters in the buffer; `overlong` when more were dropped.
// A number's value is read here, from the buffer that holds its digits (as many as fit).
void finish(std::size_t length, bool overlong, token_kind kind, name_id name) {
    token[length] = 0;
    token_length = length;
    token_name = name;
    token_class = kind;
    if (kind == token_kind::number) {
        uint32_t value = 0;
        for (std::size_t i = 0; i < length; i++)
            value = value * 10 + static_cast<uint32_t>(token[i] - '0');
        number_value = static_cast<int>(value);
    }
    if (overlong) report_overlong();
    scan_trace(trace_names[static_cast<int>(kind)]);
}

// Makes text[from, to) the token, of which the buffer keeps the first 255 characters.
// Out of line, like the two below, so that scan() only ever calls them last.
[[gnu::noinline]] void set_token(const char *text, std::size_t from, std::size_t to,
                                 token_kind kind) {
    std::size_t length = std::min(to - from, TOKEN_SIZE - 1);
    std::memcpy(token, text + from, length);
    finish(length, to - from > length, kind, 0);
}

// The word in the buffer, of `length` characters, which is a new name: stored in the free
// `slot` the look-up found.
[[gnu::noinline]] void new_word(std::size_t length, uint32_t hash, std::size_t slot) {
    token_name = name_table::add(std::string_view(token, length), hash, slot);
}

// Ends a run of `kind` that did not fit the buffer, which holds its first `length` characters
// (hashed to `hash`); a word is interned as cut. Apart, so that the functions that end the
// other runs call nothing but last, and save no registers.
[[gnu::noinline, gnu::cold]] void set_overlong(std::size_t length, token_kind kind, uint32_t hash) {
    name_id name = kind == token_kind::word ? intern(std::string_view(token, length), hash) : 0;
    finish(length, true, kind, name);
}

// Ends a word whose first `length` characters (hashed to `hash`) scan() has copied into the
// buffer, and interns it. Inlined into scan(), and so is the look-up of a name that is there
// already: a word, a third of the tokens, is ended without a call and the registers it saves.
[[gnu::always_inline]] inline void set_word(std::size_t length, uint32_t hash) {
    token[length] = 0;
    token_length = length;
    token_class = token_kind::word;
    scan_trace(trace_names[static_cast<int>(token_kind::word)]);
    const std::string_view word(token, length);
    const std::size_t slot = name_table::slot_of(word, hash);
    token_name = name_table::slots[slot].name;
    if (token_name == 0) return new_word(length, hash, slot);
}

// The string that opens with the quote at text[from]: the token keeps the opening quote but
// not the closing one.
[[gnu::noinline]] void set_string(const char *text, std::size_t from, std::size_t size) {
    const void *quote = std::memchr(text + from + 1, '"', size - from - 1);
    if (!quote) {
        position = size;
        return empty_token();
    }
    std::size_t end = static_cast<std::size_t>(static_cast<const char *>(quote) - text);
    position = end + 1;
    set_token(text, from, end, token_kind::string);
}

} // namespace

void scanner_open(std::string_view text) {
    names_ready(); // for set_word()'s look-up
    source = text;
    position = 0;
    token_start = 0;
    token[0] = 0;
    token_length = 0;
    token_name = 0;
    token_class = token_kind::none;
}

void scan_trace(const char *) {}

// A token that runs into the end of the source is lost, as is a string without its closing
// quote: the token is empty, and every scan after it finds the end.
// Every call in here is the last thing it does, so that the tokens pass through with few
// registers saved.
void scan() {
    // Locals, so that the stores into the token buffer do not make every read of the source
    // load its address again.
    const char *const text = source.data();
    const std::size_t size = source.size();
    std::size_t at = position;
    for (;;) {
        while (at < size && is(text[at], space)) at++;
        token_start = at;
        if (at >= size) {
            position = at;
            return empty_token();
        }
        char c = text[at];
        const run_start run = run_starts[static_cast<uint8_t>(c)];
        if (const uint8_t rest = run.rest) {
            // One pass over the run copies it into the buffer, as far as the buffer goes, and
            // hashes it for interning (the hash of a number or symbol is not used).
            std::size_t end = at;
            const std::size_t stop = std::min(size, at + TOKEN_SIZE - 1);
            uint32_t hash = name_hash_start;
            do {
                char ch = text[end];
                token[end - at] = ch;
                hash = name_hash_step(hash, ch);
                end++;
            } while (end < stop && is(text[end], rest));
            const std::size_t length = end - at;
            if (end == stop) // the run may go on beyond the buffer
                while (end < size && is(text[end], rest)) end++;
            position = end;
            if (end == size) return empty_token();
            // From here on the run is read from the buffer, which leaves registers free for the
            // loop above.
            const token_kind kind = run_starts[static_cast<uint8_t>(token[0])].kind;
            if (end - at > length) return set_overlong(length, kind, hash);
            if (kind != token_kind::word) return finish(length, false, kind, 0);
            // Few words start with N, so the first test decides almost every word.
            if (token[0] != 'N' || length != 2 || token[1] != 'B') return set_word(length, hash);
            // An "NB" comment, up to and including its line end; comments are few and short,
            // and a loop here keeps memchr's call out of the way of the other tokens.
            at = end;
            while (at < size && text[at] != '\n') at++;
            if (at == size) {
                position = size;
                return empty_token();
            }
            at++;
            continue;
        }
        if (c == '"') return set_string(text, at, size);
        position = at + 1;
        if (is(c, discrete)) {
            token[0] = c;
            return finish(1, false, token_kind::discrete, 0);
        }
        return empty_token(); // an unusable character: consumed
    }
}

std::size_t token_offset() { return token_start; }
std::size_t scan_position() { return position; }

void error(const std::string &message) {
    // A string token keeps its opening quote but not the closing one.
    std::size_t length = token_length + (token_is_string() ? 1 : 0);
    diagnostic_places.push_back(
        {token_start, length ? length : 1, current_statement, diagnostics.size(),
         std::strlen(token)}); // as appended below: a NUL in a string token ends it
    diagnostics += "Error (token '";
    diagnostics += token;
    diagnostics += "', line ";
    diagnostics += std::to_string(lino);
    diagnostics += "): ";
    diagnostics += message;
    diagnostics += ".\n";
}

bool expect(const char *text, const char *message) {
    if (accept(text)) return true;
    error(message);
    return false;
}

void fail(const std::string &message) {
    error(message);
    compile_failed = true;
}

long digits_bounded(const char *text, long cap) {
    long v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + (*text - '0');
        if (v > cap) return cap;
    }
    return v;
}
