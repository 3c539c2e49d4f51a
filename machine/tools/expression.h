// VELMOR expressions as the debugger evaluates them: over the machine's memory and registers,
// with the program's map for names, never by running code of the program. The operators and
// selectors mean what they mean in the program: `a / b` divides b by a, `*.` and `/.` are
// 8.8 fixed point, comparisons are signed and give 1 or 0, `[I]` is a byte offset, `^` after a
// place follows the pointer stored there and `^` before a name is its address.
//
// Beyond the language, for a person at a prompt: a constant's name stands for its value,
// numbers may be written -2, 0x1F, 1Fh or 'c', and $ax .. $flags name the registers.
#pragma once

#include "common/program_map.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vm {

struct Core;

// A value, and where it lives when it is a place (a variable, an element, an argument, what a
// pointer points at): such a value can be stored to and watched.
struct ExpressionValue {
    uint16_t value = 0;
    bool place = false;
    uint16_t segment = 0, address = 0;
    // The bytes that belong to the place from its address on, as the map tells: a word
    // access needs 2. What a pointer points at counts as a word.
    uint32_t room = 2;
    const MapVariable *variable = nullptr; // the whole variable, no selector applied
};

// What an expression reads besides memory: the map's names and the frame #K is counted in
// (its bp; none outside a routine whose frame is recognised).
struct ExpressionScope {
    const Core &core;
    const ProgramMap *map = nullptr;
    std::optional<uint16_t> frame_bp;
};

// A number as the prompt writes it: decimal, or 0x1F and 1Fh in hexadecimal (at most 10 digits).
bool parse_number(const std::string &text, long &out);

class Expression {
  public:
    struct Node;
    // Parses EXPR, looking its names up in the map (which may be null: then only numbers,
    // registers and arguments). std::nullopt with what is wrong in error.
    static std::optional<Expression> parse(const std::string &text, const ProgramMap *map,
                                           std::string &error);
    // The value now; std::nullopt with what is wrong (a division by zero, an argument outside
    // any routine) in error.
    std::optional<ExpressionValue> evaluate(const ExpressionScope &, std::string &error) const;
    const std::string &text() const { return text_; }
    bool uses_arguments() const { return uses_arguments_; } // it needs ExpressionScope::frame_bp

  private:
    std::string text_;
    bool uses_arguments_ = false;
    std::shared_ptr<const Node> root_;
};

} // namespace vm
