// Whole programs: the typical compilation, byte for byte, and what it does when run.
#include <gtest/gtest.h>

#include "harness.h"

#include <algorithm>

namespace {

const char *typical = "*n = 3 ; while n > 0 { n -= 1 } ; print \"done\", EoL ; FIN\n";

TEST(Program, TypicalCompilationByteForByte) {
    Compilation c = compile(typical);
    ASSERT_TRUE(c.ok) << c.diagnostics;
    EXPECT_EQ(c.diagnostics, "");
    std::vector<uint8_t> header(c.image.begin(), c.image.begin() + 6);
    EXPECT_EQ(hex(header), "E9 1E 00 90 87 01");
    // The three program cells, n at 0x11A, then "done".
    EXPECT_EQ(hex(data_of(c)), hex(std::vector<uint8_t>(22, 0)) + " 64 6F 6E 65 00");
    EXPECT_EQ(hex(code_of(c)),
              "B8 0E 00 A3 18 01 "                                     // pen colour 14
              "BB 1A 01 53 B8 03 00 5B 89 07 "                         // *n = 3
              "BB 1A 01 FF 37 33 C0 89 C2 58 31 C9 39 D0 7E 01 41 "    // n > 0
              "89 C8 0B C0 75 03 E9 0D 00 "                            // the test and the exit
              "BB 1A 01 53 B8 01 00 5B 29 07 "                         // n -= 1
              "E9 D9 FF "                                              // back to the test
              "B8 1C 01 50 5E B4 0E 8A 04 0A C0 74 0C 8B 1E 18 01 30 " // "done"
              "FF CD 10 46 E9 EE FF "
              "8B 1E 18 01 30 FF B4 0E B0 0D CD 10 B0 0A CD 10 " // EoL
              "32 C0 B4 4C CD 21");                              // back to DOS
}

TEST(Program, TypicalCompilationRuns) {
    Program p = run(typical);
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.var("n"), 0);
    EXPECT_EQ(p.machine->console_output(), "done\n");
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

TEST(Program, EachDiagnosticLineHasTheOffsetOfItsToken) {
    const std::string source = "*a = 1;\nb = 2;\n*c = 3\nFIN\n";
    Compilation c = compile(source);
    size_t lines = size_t(std::count(c.diagnostics.begin(), c.diagnostics.end(), '\n'));
    ASSERT_GT(lines, 0u) << c.diagnostics;
    ASSERT_EQ(c.diagnostic_offsets.size(), lines) << c.diagnostics;
    // The first complaint is about the undeclared b, on the second source line.
    EXPECT_NE(c.diagnostics.find("token 'b'"), std::string::npos) << c.diagnostics;
    EXPECT_EQ(c.diagnostic_offsets[0], source.find('b'));
    EXPECT_TRUE(compile("FIN\n").diagnostic_offsets.empty());
}

} // namespace
