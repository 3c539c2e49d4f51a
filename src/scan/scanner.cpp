#include "scan/scanner.h"

#include <cstdint>
#include <cstring>

char token[TOKEN_SIZE];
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
bool at_end; // a read has found the end of the source, as feof() would report

constexpr int END = -1;

int read_char() {
    if (position >= source.size()) {
        at_end = true;
        return END;
    }
    return static_cast<unsigned char>(source[position++]);
}

// Only a character that was read is ever pushed back, so stepping back is enough.
void push_back() {
    position--;
    at_end = false;
}

bool is_space(int c) { return c <= 32 || c >= 128; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_compound(int c) { return c == '+' || c == '-' || c == '>' || c == '<'; }
bool is_discrete(int c) { return c != 0 && std::strchr("()=;*/|&^.!{},[]~?#@", c) != nullptr; }

// Collects a token's characters; past the buffer's bound it only counts them.
struct Collector {
    std::size_t length = 0;
    bool overlong = false;
    void add(int c) {
        if (length < TOKEN_SIZE - 1) {
            token[length++] = static_cast<char>(c);
            token[length] = 0;
        } else {
            overlong = true;
        }
    }
};

// The names scan_trace() reports, by token class.
const char *const trace_names[] = {"",       "Alphanumeric",    "Digit",
                                   "String", "Compound Symbol", "Discrete Symbol"};

void finish(const Collector &text, token_kind kind) {
    token_class = kind;
    if (text.overlong) error("Token longer than 255 characters; the rest of it is ignored");
    scan_trace(trace_names[static_cast<int>(kind)]);
}

} // namespace

void scanner_open(std::string_view text) {
    source = text;
    position = 0;
    token_start = 0;
    at_end = false;
    token[0] = 0;
    token_class = token_kind::none;
}

void scan_trace(const char *) {}

namespace {

bool word_char(int c) { return is_letter(c) || is_digit(c) || c == '\''; }
bool compound_char(int c) { return is_compound(c) || c == '='; }

// Collects characters from c on while `more` holds them, then pushes the first other one
// back. False when the end of the source came first: that loses the whole token.
bool collect(int c, Collector &text, bool (*more)(int)) {
    while (c != END && more(c)) {
        text.add(c);
        c = read_char();
    }
    if (c == END) {
        token[0] = 0;
        return false;
    }
    push_back();
    return true;
}

// Skips an "NB" comment up to and including its line end; false at the end of the source.
bool skip_comment() {
    int c;
    while ((c = read_char()) != END && c != '\n') continue;
    return c != END;
}

} // namespace

void scan() {
    for (;;) {
        token[0] = 0;
        token_class = token_kind::none;
        if (at_end) {
            token_start = source.size();
            return;
        }
        int c = read_char();
        while (c != END && is_space(c)) c = read_char();
        token_start = c == END ? source.size() : position - 1;
        if (c == END) return;
        Collector text;
        if (is_letter(c)) {
            if (!collect(c, text, word_char)) return;
            if (std::strcmp(token, "NB") != 0) return finish(text, token_kind::word);
            if (!skip_comment()) {
                token[0] = 0;
                return;
            }
            continue;
        }
        if (is_digit(c)) {
            if (collect(c, text, is_digit)) finish(text, token_kind::number);
            return;
        }
        if (c == '"') {
            text.add(c);
            while ((c = read_char()) != END && c != '"') text.add(c);
            if (c == END) {
                token[0] = 0;
                return;
            }
            return finish(text, token_kind::string);
        }
        if (is_compound(c)) {
            if (collect(c, text, compound_char)) finish(text, token_kind::compound);
            return;
        }
        if (is_discrete(c)) {
            text.add(c);
            return finish(text, token_kind::discrete);
        }
        return; // an unusable character: consumed, and the token is empty
    }
}

std::size_t token_offset() { return token_start; }

void error(const std::string &message) {
    // A string token keeps its opening quote but not the closing one.
    std::size_t length = std::strlen(token) + (token_is_string() ? 1 : 0);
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
