// The nesting guard of the recursive entry points.
#include "parse/parse.h"

#include <cstdint>
#include <string>

#include "scan/scanner.h"

namespace {

int depth;
bool overflowed;

} // namespace

void nesting_reset() {
    depth = 0;
    overflowed = false;
}

nesting_guard::nesting_guard() {
    depth++;
    if (!overflowed && depth > NESTING_LIMIT) {
        fail("Nesting deeper than " + std::to_string(NESTING_LIMIT) + " levels");
        overflowed = true;
    }
    too_deep = overflowed;
}

nesting_guard::~nesting_guard() { depth--; }

void diagnose(const char *message) {
    if (!overflowed) error(message);
}

bool require(const char *text) {
    if (accept(text)) return true;
    diagnose(("Missing " + std::string(text)).c_str());
    return false;
}
