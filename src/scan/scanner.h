// The scanner, which turns the source into tokens, and the diagnostic line.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scan/names.h"

constexpr std::size_t TOKEN_SIZE = 256;

extern char token[TOKEN_SIZE];   // the current token; empty at end of input
extern std::size_t token_length; // strlen(token)
// The interned number of a word token (so also its keyword), 0 for any other token.
extern name_id token_name;
inline keyword token_keyword() {
    return token_name <= keyword_count ? static_cast<keyword>(token_name) : kw_none;
}

// What the current token is; none for the empty token (end of input, an unusable character).
enum class token_kind { none, word, number, string, compound, discrete };
extern token_kind token_class;
extern int lino; // the line number that diagnostics report

// Everything the compiler reports, in order; the driver copies it to standard error.
extern std::string diagnostics;
// Set by fail(): the compilation produces no image, whatever the program root decides.
extern bool compile_failed;
// The number of the statement being compiled, which the parser keeps here (0 outside any
// statement), so that a diagnostic knows the statement it is about.
extern int current_statement;
// For each report error() added to `diagnostics`: where its token is in the source, and the
// statement. Editors and the driver use it to point at the place, since `lino` is a line label
// and not a source line.
struct diagnostic_place {
    std::size_t offset; // token_offset() at that moment
    std::size_t length; // of the token in the source, at least 1
    int statement;
    // Where the report starts in `diagnostics`: a token it names may hold line ends (a string
    // across lines), so a report can be more than one line.
    std::size_t report;
    std::size_t token_size; // of the token's text in the report, which follows "Error (token '"
};
extern std::vector<diagnostic_place> diagnostic_places;

// Makes `source` the text that scan() reads, from its first byte.
void scanner_open(std::string_view source);
void scan();
// Where the current token starts in the source: its first byte, the unusable character that
// made it empty, or at the end of input the start of a token lost to it (else the length).
std::size_t token_offset();
// Where scan() goes on: just after the current token (after an empty one, the unusable
// character or the end).
std::size_t scan_position();
// Whether the current token is exactly `text`. Parsers test chains of keywords, so the first
// character decides most tests; inlined with a literal, the rest is a compare or two.
inline bool token_is(const char *text) {
    if (token[0] != text[0]) return false;
    std::size_t n = std::char_traits<char>::length(text);
    return token_length == n && std::memcmp(token, text, n) == 0;
}
inline bool token_is_number() { return token_class == token_kind::number; }
// The decimal value of the current token's leading digits, kept to 32 bits so that the low 16
// bits are exact however long the digit run is: a number's value, which the scanner reads as
// it ends the token (from the digits the buffer keeps), and 0 for any other token, which never
// starts with a digit.
extern int number_value; // of the last number token
inline int token_digits_value() { return token_is_number() ? number_value : 0; }
// A string token keeps its opening double quote, but not the closing one.
inline bool token_is_string() { return token_class == token_kind::string; }
// Consumes the token when it is `text`.
inline bool accept(const char *text) {
    if (!token_is(text)) return false;
    scan();
    return true;
}
// Consumes the token when it is `text`; otherwise reports `message` and leaves the token.
bool expect(const char *text, const char *message);
// Called with the class name of every token scan() delivers; a hook for debugging.
void scan_trace(const char *token_class);

// The decimal value of a text's leading digits, but never above `cap`: for sizes and counts
// that must not wrap.
long digits_bounded(const char *text, long cap);

// "Error (token '%s', line %d): %s.\n" with the current token and line.
void error(const std::string &message);
// As error(), and the compilation fails.
void fail(const std::string &message);
