// Sources that try to break the compiler: each gets a defined outcome and a sound image, or
// none; the suite also runs under the sanitizers, which catch any stray read or write.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fuzz/invariants.h"
#include "harness.h"

namespace {

// The standard fixes the output of mt19937 for a given seed, so a failure comes back with the same
// bytes on every platform. The bytes may include zeros; the string keeps its full length and must
// not be passed on as a C string.
std::string random_bytes(unsigned seed, std::size_t n) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char &c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// `compiles` is the outcome of the permissive compilation. `diagnostic` needs only to occur
// somewhere, so further reports do not fail a case.
struct BadInput {
    const char *what;
    std::string source;
    bool compiles;
    const char *diagnostic; // a text the diagnostics must contain, or empty
};

TEST(BadInput, EachHasADefinedOutcome) {
    // Far more levels than a recursive parser could follow on an ordinary stack, so the compiler
    // has to stop at its own nesting limit and report it.
    const int deep = 200000;
    // The sizes are chosen to pass a limit. 300 characters do not fit the token buffer, which
    // keeps 255 and a terminator. 16000 + 1000 bytes, or 100 strings of 200, exceed the 16384
    // bytes of the data area. An overlong token is only reported, while a full area ends in
    // failure.
    const BadInput cases[] = {
        {"long name", "*" + std::string(300, 'a') + " = 1 FIN\n", true,
         "Token longer than 255 characters"},
        {"long number", "*x = " + std::string(300, '9') + " FIN\n", true,
         "Token longer than 255 characters"},
        {"long string", "*s = \"" + std::string(100000, 'q') + "\" FIN\n", true,
         "Token longer than 255 characters"},
        {"unterminated string", "*s = \"abc FIN\n", false, "Could not find FIN"},
        {"unterminated comment", "*x = 1 ; NB FIN", false, "Could not find FIN"},
        {"binary bytes", random_bytes(1, 5000), false, ""},
        {"binary bytes after FIN", "FIN\n" + random_bytes(2, 5000), true, ""},
        {"deep parentheses", "*x = " + repeat("(", deep) + "1" + repeat(")", deep) + " FIN\n",
         false, "Nesting deeper than"},
        {"deep blocks", "*x = 1 ; " + repeat("while x { ", deep) + repeat("} ", deep) + "FIN\n",
         false, "Nesting deeper than"},
        {"deep if", "*x = 1 ; " + repeat("if x { ", deep) + "FIN\n", false, "Nesting deeper than"},
        {"deep modules", repeat("MODULE { ", deep) + "FIN\n", false, "Nesting deeper than"},
        {"deep routine literals",
         "*x = " + repeat("{ *y = ", deep) + "1" + repeat(" }", deep) + " FIN\n", false,
         "Nesting deeper than"},
        {"full code area", "*x = 1 ; " + repeat("x = x + 1 ; ", 2000) + "FIN\n", false,
         "Code area full"},
        {"full data area", "*a * 16000 ; *b * 1000 FIN\n", false, "Data area full"},
        {"full data area with strings",
         "*x = 0 ; " + repeat("x = \"" + std::string(200, 's') + "\" ; ", 100) + "FIN\n", false,
         "Data area full"},
        {"huge dimension", "*a * 99999999999999999999 FIN\n", false, "Data area full"},
        {"dimension 1", "*a * 1 FIN\n", true, "dimension"},
        {"dimension 0", "*a * 0 FIN\n", true, "dimension"},
        {"many long names", repeat("*" + std::string(250, 'n') + " = 1 ; ", 50) + "FIN\n", true,
         ""},
        {"long constant name", "CONST " + std::string(200, 'k') + " = 5 ; *x = 1 FIN\n", true, ""},
        {"inline to the end", "*x = INLINE { 1 2 3", false, ""},
    };
    for (const BadInput &c : cases) {
        Compilation result = compile_permissive(c.source);
        EXPECT_EQ(result.ok, c.compiles) << c.what << "\n" << result.diagnostics.substr(0, 500);
        // Takes the reports actually made, not the expected text, because a case with an empty
        // `diagnostic` may or may not have some.
        EXPECT_EQ(compile(c.source).ok, c.compiles && result.diagnostics.empty()) << c.what;
        // Asked of failed compilations too: they must not leave a faulty image behind.
        EXPECT_EQ(image_fault(result), "") << c.what;
        if (*c.diagnostic) {
            // Only the first 500 characters are printed, since a report can repeat a long token
            // and a source can cause thousands of them.
            EXPECT_NE(result.diagnostics.find(c.diagnostic), std::string::npos)
                << c.what << "\n"
                << result.diagnostics.substr(0, 500);
        }
    }
}

} // namespace
