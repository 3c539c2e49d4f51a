/*
 * Splits the source text into tokens, one for each scan(), and gathers the diagnostics.
 * scanner_open() sets the text and rewinds the shared position; scan() then skips spaces and NB
 * comments and fills the buffer `token` through a Collector. The end of a run shows only in the
 * character after it, which push_back() returns for the next scan(). An empty token means the end
 * of input or an unusable character. error() quotes what `token` holds, so it must run before the
 * next scan().
 */
#include "scanner/scanner.h"

#include <cstring>

char token[TOKEN_SIZE];
int lino;
std::string diagnostics;
bool compile_failed;

namespace {

// A view, not a copy: the caller's text must outlive the scanning.
std::string_view source;
std::size_t position;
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

// END (-1) passes this test too, so a loop that skips spaces must check for END itself.
bool is_space(int c) { return c <= 32 || c >= 128; }
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_compound(int c) { return c == '+' || c == '-' || c == '>' || c == '<'; }
// strchr() also matches the terminating zero, hence the test for 0.
bool is_discrete(int c) { return c != 0 && std::strchr("()=;*/|&^.!{},[]~?#@", c) != nullptr; }

// Collects a token's characters; past the buffer's bound it only counts them.
struct Collector {
    std::size_t length = 0;
    bool overlong = false;
    void add(int c) {
        if (length < TOKEN_SIZE - 1) {
            token[length++] = static_cast<char>(c);
            // Terminated after each character, so scan() can compare the buffer with "NB" at once.
            token[length] = 0;
        } else {
            overlong = true;
        }
    }
};

void finish(const Collector &text, const char *token_class) {
    if (text.overlong) error("Token longer than 255 characters; the rest of it is ignored");
    scan_trace(token_class);
}

} // namespace

void scanner_open(std::string_view text) {
    source = text;
    position = 0;
    at_end = false;
    token[0] = 0;
}

void scan_trace(const char *) {}

void scan() {
    for (;;) {
        token[0] = 0;
        if (at_end) return;
        int c = read_char();
        while (c != END && is_space(c)) c = read_char();
        if (c == END) return;
        Collector text;
        if (is_letter(c)) {
            while (c != END && (is_letter(c) || is_digit(c) || c == '\'')) {
                text.add(c);
                c = read_char();
            }
            // A word that touches the end of the source is dropped: "AB" gives an empty token,
            // "AB" and a line end give AB.
            if (c == END) {
                token[0] = 0;
                return;
            }
            push_back();
            if (std::strcmp(token, "NB") == 0) {
                while ((c = read_char()) != END && c != '\n') {
                }
                if (c == END) {
                    token[0] = 0;
                    return;
                }
                continue;
            }
            return finish(text, "Alphanumeric");
        }
        if (is_digit(c)) {
            while (c != END && is_digit(c)) {
                text.add(c);
                c = read_char();
            }
            if (c == END) {
                token[0] = 0;
                return;
            }
            push_back();
            return finish(text, "Digit");
        }
        if (c == '"') {
            // The opening quote is kept and marks the token as a string; the closing one is
            // consumed but not stored.
            text.add(c);
            while ((c = read_char()) != END && c != '"') text.add(c);
            if (c == END) {
                token[0] = 0;
                return;
            }
            return finish(text, "String");
        }
        if (is_compound(c)) {
            // '=' continues a run but cannot start one: "+=" is one token, "=+" is two.
            while (c != END && (is_compound(c) || c == '=')) {
                text.add(c);
                c = read_char();
            }
            if (c == END) {
                token[0] = 0;
                return;
            }
            push_back();
            return finish(text, "Compound Symbol");
        }
        if (is_discrete(c)) {
            text.add(c);
            return finish(text, "Discrete Symbol");
        }
        return; // an unusable character: consumed, and the token is empty
    }
}

void error(const std::string &message) {
    diagnostics += "Error (token '";
    diagnostics += token;
    diagnostics += "', line ";
    diagnostics += std::to_string(lino);
    diagnostics += "): ";
    diagnostics += message;
    diagnostics += ".\n";
}

void fail(const std::string &message) {
    error(message);
    compile_failed = true;
}
