// What the language server knows of one source text: the compiler's diagnostics, and the
// tokens, names and uses of names, read from the text as the compiler's scanner reads it, so
// that a program with mistakes still has its names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"

namespace lsp {

struct Token {
    enum Kind { word, number, string, comment, symbol } kind;
    std::size_t offset, length;
};

struct Name {
    enum Kind { variable, array, constant, routine, label, module } kind;
    std::string text;
    std::size_t offset, length; // where it is declared (a label: its first statement)
    int size = 2;               // bytes, of a variable or an array
    int value = 0;              // a constant's
    int arguments = 0;          // a routine's: one more than the highest #k it reads
    bool watched = false;       // a `should` watches it
    std::string type_tag = {};  // the constant `TYPE` gave it, for STRONG
    int address = -1;           // its cell, a routine's or label's code, from the compiler
};

// A use of a name: its declaration, an assignment or a read.
struct Use {
    std::size_t offset, length;
    int name; // index into Analysis::names
    bool declares;
};

struct Diagnostic {
    std::size_t offset, length;
    std::string message; // as the compiler words it
    // What to change (help) or what explains the report (note), each at its own place.
    struct Hint {
        bool help;
        std::string message;
        std::size_t offset, length;
    };
    std::vector<Hint> hints;
};

struct Analysis {
    bool compiled = false; // the compiler produced a program
    std::vector<Token> tokens;
    std::vector<Name> names;
    std::vector<Use> uses; // in source order
    std::vector<Diagnostic> diagnostics;
};

// Reads `text`; with `compile`, also compiles it for diagnostics and addresses. `previous`,
// when given, is an earlier analysis of the same document, whose addresses a text that does
// not compile keeps.
Analysis analyse(std::string_view text, bool compile = true, const Analysis *previous = nullptr);

// The use at a byte offset (touching either end of the name), or null.
const Use *use_at(const Analysis &, std::size_t offset);
// The token at or just before a byte offset, or null.
const Token *token_at(const Analysis &, std::size_t offset);

// Whether `word` is a name the language would read as a new variable's: a letter, then letters,
// digits and apostrophes, and no keyword.
bool is_name(std::string_view word);

} // namespace lsp
