// "don't" and "reinstate", which switch routines off and on, and the one-shot guards "cut"
// and "paste".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const char *XY = "*x = 0 ; *y = 0"; // cells 0x11A and 0x11C; a counter comes next

TEST(SelfMod, Code) {
    struct Case {
        const char *statement;
        const char *code;
    } cases[] = {
        {"don't x", "BB 1A 01 FF 37 5B B0 C3 88 07"},
        {"reinstate x", "BB 1A 01 FF 37 5B B0 90 88 07"},
        {"cut", "BB 1E 01 8B 07 0B C0 74 01 C3 40 89 07"},
        {"paste", "BB 1E 01 8B 07 40 89 07 48 0B C0 75 01 C3 89 07"},
    };
    for (const Case &c : cases) EXPECT_EQ(statement_code(XY, c.statement), c.code) << c.statement;
}

TEST(SelfMod, EachGuardHasItsOwnCounter) {
    std::size_t base = data_of(compile("FIN\n")).size();
    EXPECT_EQ(data_of(compile("cut ; paste ; cut ; FIN\n")).size(), base + 6);
    // The second cut counts in the next cell.
    EXPECT_EQ(statement_code(std::string(XY) + " ; cut", "cut"),
              "BB 20 01 8B 07 0B C0 74 01 C3 40 89 07");
}

// The rest of the behaviour is in tests/programs (dont-*, reinstate-*, cut-*, paste-*). At
// the top level the ret of a guard ends the program, as "go back" does, so the stack is not
// the one the program started with.
TEST(SelfMod, GuardsAtTheTopLevelEndTheProgram) {
    Outcome cases[] = {
        {"*n = 0 ; 10 cut ; n += 1 ; go to 10 ; FIN\n", {{"n", 1}}},
        {"*n = 0 ; paste ; n = 1 ; FIN\n", {{"n", 0}}},
    };
    for (const Outcome &c : cases) {
        Program p = run(c.source);
        EXPECT_EQ(p.compiled.diagnostics, "") << c.source;
        EXPECT_TRUE(p.exited()) << c.source << "\n" << p.result.message;
        for (const auto &[var, value] : c.vars)
            EXPECT_EQ(p.var(var), static_cast<uint16_t>(value)) << c.source << "\n" << var;
    }
    // Balanced, when the guards are inside routines.
    run_clean("*n = 0 ; *f = { cut ; n += 1 } ; *g = { paste ; n += 1 } ; do f ; do f ; do g ; "
              "do g ; FIN\n");
}

} // namespace
