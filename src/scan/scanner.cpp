#include "scan/scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

char token[TOKEN_SIZE];
std::size_t token_length;
name_id token_name;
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

bool is(char c, uint8_t classes) { return char_classes[static_cast<uint8_t>(c)] & classes; }

// The names scan_trace() reports, by token class.
const char *const trace_names[] = {"",       "Alphanumeric",    "Digit",
                                   "String", "Compound Symbol", "Discrete Symbol"};

// Ends a token of `length` characters in the buffer; `overlong` when more were dropped.
void finish(std::size_t length, bool overlong, token_kind kind) {
    token[length] = 0;
    token_length = length;
    token_class = kind;
    if (overlong) error("Token longer than 255 characters; the rest of it is ignored");
    scan_trace(trace_names[static_cast<int>(kind)]);
}

// Makes source[from, to) the token, of which the buffer keeps the first 255 characters.
void set_token(std::size_t from, std::size_t to, token_kind kind) {
    std::size_t length = std::min(to - from, TOKEN_SIZE - 1);
    std::memcpy(token, source.data() + from, length);
    finish(length, to - from > length, kind);
}

// The end of the run of characters of `classes` from `from` on.
std::size_t run_end(std::size_t from, uint8_t classes) {
    while (from < source.size() && is(source[from], classes)) from++;
    return from;
}

} // namespace

void scanner_open(std::string_view text) {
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
void scan() {
    for (;;) {
        token[0] = 0;
        token_length = 0;
        token_name = 0;
        token_class = token_kind::none;
        position = run_end(position, space);
        token_start = position;
        if (position >= source.size()) return;
        char c = source[position];
        uint8_t classes = char_classes[static_cast<uint8_t>(c)];
        if (classes & (letter | digit | compound)) {
            uint8_t rest = classes & letter ? word_rest : classes & digit ? digit : compound_rest;
            // One pass over the run copies it (as far as the buffer goes) and hashes the copy.
            std::size_t end = position, length = 0;
            uint32_t hash = name_hash_start;
            do {
                if (length < TOKEN_SIZE - 1) {
                    token[length++] = source[end];
                    hash = name_hash_step(hash, source[end]);
                }
                end++;
            } while (end < source.size() && is(source[end], rest));
            std::size_t from = position;
            position = end;
            if (end == source.size()) {
                token[0] = 0;
                return;
            }
            bool overlong = end - from > length;
            if (!(classes & letter))
                return finish(length, overlong,
                              classes & digit ? token_kind::number : token_kind::compound);
            if (length != 2 || token[0] != 'N' || token[1] != 'B') {
                token_name = intern(std::string_view(token, length), hash);
                return finish(length, overlong, token_kind::word);
            }
            token[0] = 0;
            // An "NB" comment, up to and including its line end.
            const void *line_end = std::memchr(source.data() + end, '\n', source.size() - end);
            if (!line_end) {
                position = source.size();
                return;
            }
            position =
                static_cast<std::size_t>(static_cast<const char *>(line_end) - source.data()) + 1;
            continue;
        }
        if (c == '"') {
            // The token keeps the opening quote but not the closing one.
            const void *quote =
                std::memchr(source.data() + position + 1, '"', source.size() - position - 1);
            if (!quote) {
                position = source.size();
                return;
            }
            std::size_t end =
                static_cast<std::size_t>(static_cast<const char *>(quote) - source.data());
            set_token(position, end, token_kind::string);
            position = end + 1;
            return;
        }
        position++;
        if (classes & discrete) {
            token[0] = c;
            finish(1, false, token_kind::discrete);
        }
        return; // else an unusable character: consumed, and the token is empty
    }
}

std::size_t token_offset() { return token_start; }

void error(const std::string &message) {
    // A string token keeps its opening quote but not the closing one.
    std::size_t length = token_length + (token_is_string() ? 1 : 0);
    diagnostic_places.push_back({token_start, length ? length : 1, current_statement});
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

int digits_value(const char *text) {
    uint32_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++) v = v * 10 + static_cast<uint32_t>(*text - '0');
    return static_cast<int>(v);
}

long digits_bounded(const char *text, long cap) {
    long v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + (*text - '0');
        if (v > cap) return cap;
    }
    return v;
}
