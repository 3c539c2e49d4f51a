// The nesting guard of the recursive entry points.
#include "parse/parse.h"

#include <cstdint>
#include <string>

#include "scan/scanner.h"

int nesting_depth;
bool nesting_overflowed;

// A flag left set by an earlier compilation would make each nesting_guard too deep and silence
// diagnose().
void nesting_reset() {
    nesting_depth = 0;
    nesting_overflowed = false;
}

bool nesting_overflow() {
    if (!nesting_overflowed) {
        fail("Nesting deeper than " + std::to_string(NESTING_LIMIT) + " levels");
        nesting_overflowed = true;
    }
    // Becomes too_deep in the guard, first at depth 1001.
    return true;
}

void diagnose(const char *message) {
    if (!nesting_overflowed) error(message);
}

bool missing(const char *text) {
    // The temporary string outlives the call, so the pointer stays valid throughout diagnose().
    diagnose(("Missing " + std::string(text)).c_str());
    return false;
}
