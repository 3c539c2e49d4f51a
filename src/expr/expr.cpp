// What the expression and statement compilers share: token values and the nesting guard.
#include "expr/expr.h"

#include <cstdint>
#include <string>

#include "scanner/scanner.h"

namespace {

int depth;
bool overflowed;

} // namespace

void expr_reset() {
    depth = 0;
    overflowed = false;
}

int digits_value(const char *text) {
    uint32_t v = 0;
    // Unsigned, so a long run wraps instead of overflowing a signed int: "4294967297" gives 1.
    for (; *text >= '0' && *text <= '9'; text++) v = v * 10 + static_cast<uint32_t>(*text - '0');
    return static_cast<int>(v);
}

long digits_bounded(const char *text, long cap) {
    long v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + (*text - '0');
        // Stopping here keeps v small before the next multiplication: with cap 100, "1234" stops
        // at 123 and gives 100.
        if (v > cap) return cap;
    }
    return v;
}

nesting_guard::nesting_guard() {
    depth++;
    if (!overflowed && depth > NESTING_LIMIT) {
        fail("Nesting deeper than " + std::to_string(NESTING_LIMIT) + " levels");
        // Stays set as depth falls again, until expr_reset().
        overflowed = true;
    }
    too_deep = overflowed;
}

// Undoes the constructor's increment, which too-deep guards make as well.
nesting_guard::~nesting_guard() { depth--; }

void diagnose(const char *message) {
    if (!overflowed) error(message);
}
