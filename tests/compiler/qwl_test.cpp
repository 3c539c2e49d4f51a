// The QWL dialect: the code of its commands, and what QWL blocks do to the text screen,
// the cursor and the virtual clock; the repetitions and how a block ends.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace {

std::string line(const vm::Machine &m, int row) {
    std::string text = m.screen_text();
    std::size_t at = 0;
    for (int r = 0; r < row && at != std::string::npos; r++) {
        at = text.find('\n', at);
        if (at != std::string::npos) at++;
    }
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += char('a' + i % 26);
    return s;
}

TEST(Qwl, CommandCode) {
    struct Case {
        const char *commands;
        const char *code;
    } cases[] = {
        {"", ""},
        // pop ax (folded), pop dx, mov dh, al, mov ah, 2, xor bx, bx, int 0x10
        {"GO 10 5", "B8 0A 00 50 B8 05 00 5A 8A F0 B4 02 31 DB CD 10"},
        // pop cx, xor dx, dx, clc, rcr cx, 1, rcr dx, 1, mov ah, 0x86, int 0x15
        {"PAUSE 31", "B8 1F 00 89 C1 31 D2 F8 D1 D9 D1 DA B4 86 CD 15"},
        {"CLREOL", "30 FF B4 03 CD 10 89 D1 30 C9 B8 00 07 B7 07 B2 4F CD 10"},
        {"CLREOD", "30 FF B4 03 CD 10 89 D1 30 C9 B8 00 07 B7 07 BA 4F 18 CD 10"},
        {"CLRSCR", "B8 00 07 B7 07 31 C9 BA 4F 18 CD 10"},
        {"LF", "30 FF B4 03 CD 10 FE CA B4 02 CD 10"},
        {"RT", "30 FF B4 03 CD 10 FE C2 B4 02 CD 10"},
        {"UP", "30 FF B4 03 CD 10 FE CE B4 02 CD 10"},
        {"DN", "30 FF B4 03 CD 10 FE C6 B4 02 CD 10"},
        {"INSLIN", "30 FF B4 03 CD 10 89 D1 B8 01 07 B7 07 BA 4F 18 CD 10"},
        {"DELLIN", "30 FF B4 03 CD 10 FE C6 89 D1 B8 01 06 B7 07 BA 4F 18 CD 10"},
        // PRINT: mov ah, 0x0E before pop si, then the character loop (jz +12, jmp -18)
        {"PRINT 300", "B8 2C 01 50 B4 0E 5E 8A 04 0A C0 74 0C 8B 1E 18 01 30 FF CD 10 46 "
                      "E9 EE FF"},
        // DO: the body, then pop ax, dec ax, push ax, or ax, ax, jz +3, jmp top, pop ax
        {"DO 2 CLRSCR ;", "B8 02 00 50 B8 00 07 B7 07 31 C9 BA 4F 18 CD 10 58 48 50 0B C0 74 03 "
                          "E9 EA FF 58"},
    };
    for (const Case &c : cases) {
        Compilation comp = compile(std::string("QWL { ") + c.commands + " } ; FIN\n");
        ASSERT_TRUE(comp.ok) << c.commands << comp.diagnostics;
        EXPECT_EQ(body(comp), c.code) << c.commands;
        EXPECT_EQ(comp.diagnostics, "") << c.commands;
    }
}

// The column immediate of CENTRE from the length of the token after the word.
TEST(Qwl, CentreColumnImmediate) {
    struct Case {
        int characters;
        const char *load; // mov dx, column after the row's pop ax
    } cases[] = {{10, "BA 23 00"}, {80, "31 D2"}, {79, "31 D2"}, {82, "BA FF FF"}, {0, "BA 28 00"}};
    for (const Case &c : cases) {
        Compilation comp = compile("QWL { CENTRE \"" + letters(c.characters) + "\" 3 } ; FIN\n");
        ASSERT_TRUE(comp.ok) << comp.diagnostics;
        std::string code = body(comp);
        EXPECT_EQ(code.substr(15, 6 + std::string(c.load).size()), "03 00 " + std::string(c.load))
            << c.characters;
    }
}

TEST(Qwl, CursorAndPrint) {
    Program p = run("QWL { GO 10 5 PRINT \"hi\" } ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(line(*p.machine, 5), std::string(10, ' ') + "hi");
    EXPECT_EQ(p.machine->cursor(), (std::pair<int, int>{5, 12}));
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

TEST(Qwl, CentreColumns) {
    struct Case {
        int characters, column;
    } cases[] = {{10, 35}, {80, 0}, {79, 0}, {1, 39}};
    for (const Case &c : cases) {
        std::string text = letters(c.characters);
        Program p = run("QWL { CENTRE \"" + text + "\" 3 } ; FIN\n");
        ASSERT_TRUE(p.exited()) << p.result.message;
        EXPECT_EQ(line(*p.machine, 3), std::string(size_t(c.column), ' ') + text) << c.characters;
    }
}

// LF at column 0 hands DL = 255 to the BIOS; nothing stops the cursor at the edge.
TEST(Qwl, LeftOfColumnZero) {
    Program p = run("QWL { GO 0 3 LF } ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->regs().dx, 0x03FF);
}

TEST(Qwl, CursorSteps) {
    Program p = run("QWL { GO 10 5 RT RT DN UP UP LF } ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->cursor(), (std::pair<int, int>{4, 11}));
}

// Rows 0 to 5 filled with their digit, the cursor at row 2, column 1, then one command.
TEST(Qwl, BlankingAndScrolling) {
    struct Case {
        const char *command;
        const char *rows[7];
    } cases[] = {
        {"CLREOL", {"000", "111", "", "333", "444", "555", ""}},
        {"CLREOD", {"000", "111", "", "", "", "", ""}},
        {"CLRSCR", {"", "", "", "", "", "", ""}},
        // The window starts at the cursor's column: column 0 stays where it is.
        {"INSLIN", {"000", "111", "2", "322", "433", "544", " 55"}},
        {"DELLIN", {"000", "111", "222", "344", "455", "5", ""}},
    };
    for (const Case &c : cases) {
        std::string src = "QWL { ";
        for (int r = 0; r < 6; r++)
            src +=
                "GO 0 " + std::to_string(r) + " PRINT \"" + std::string(3, char('0' + r)) + "\" ";
        src += std::string("GO 1 2 ") + c.command + " } ; FIN\n";
        Program p = run(src);
        ASSERT_TRUE(p.exited()) << p.result.message;
        for (int r = 0; r < 7; r++) EXPECT_EQ(line(*p.machine, r), c.rows[r]) << c.command << r;
        EXPECT_EQ(p.machine->cursor(), (std::pair<int, int>{2, 1})) << c.command;
    }
}

TEST(Qwl, PauseWaitsOnTheVirtualClock) {
    struct Case {
        int count;
        uint64_t microseconds;
    } cases[] = {{0, 0}, {1, 32768}, {31, 1015808}, {65535, 65535ull * 32768}};
    for (const Case &c : cases) {
        Program p = run("QWL { PAUSE " + std::to_string(c.count) + " } ; FIN\n");
        ASSERT_TRUE(p.exited()) << p.result.message;
        EXPECT_EQ(p.machine->virtual_microseconds(), c.microseconds) << c.count;
    }
}

TEST(Qwl, Repetitions) {
    struct Case {
        const char *commands;
        std::size_t printed;
    } cases[] = {
        {"DO 3 PRINT \"x\" ;", 3},        {"DO 1 PRINT \"x\" ;", 1},
        {"DO 2 DO 3 PRINT \"x\" ; ;", 6}, {"DO 2 PRINT \"x\" DO 2 PRINT \"x\" ; PRINT \"x\" ;", 8},
        {"DO 0 PRINT \"x\" ;", 65536},
    };
    for (const Case &c : cases) {
        Program p = run(std::string("QWL { ") + c.commands + " } ; FIN\n");
        ASSERT_TRUE(p.exited()) << c.commands << ": " << p.result.message;
        EXPECT_EQ(p.machine->console_output(), std::string(c.printed, 'x')) << c.commands;
        EXPECT_EQ(p.machine->regs().sp, 0xFFFE) << c.commands;
    }
}

// Without its ";" a DO runs its body once and drops its count, so the stack stays balanced.
TEST(Qwl, DoWithoutSemicolon) {
    Program p = run_permissive("QWL { DO 3 PRINT \"x\" } ; FIN\n");
    EXPECT_EQ(count(p.compiled.diagnostics, "(QWL) DO block should end with ;"), 1)
        << p.compiled.diagnostics;
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->console_output(), "x");
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

TEST(Qwl, InsAndDelAreReportedAndTheBlockGoesOn) {
    Program p = run_permissive("QWL { INS GO 4 2 DEL PRINT \"ok\" } ; FIN\n");
    EXPECT_EQ(count(p.compiled.diagnostics, "QWL INS instruction not supported"), 1);
    EXPECT_EQ(count(p.compiled.diagnostics, "QWL DEL instruction not supported"), 1);
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(line(*p.machine, 2), "    ok");
}

// A word that is not a command ends the block; so does the end of the input.
TEST(Qwl, BlockEnds) {
    struct Case {
        const char *source;
        const char *message;
        bool ok;
    } cases[] = {
        {"QWL GO 1 1 } ; FIN\n", "Missing {", false},
        {"QWL { GO 1 1 go } ; FIN\n", "Missing }", false},
        {"QWL { print } ; FIN\n", "Missing }", false},
        {"QWL { GO 1 1", "Missing }", false},
        {"QWL { DO 2 GO 1 1", "(QWL) DO block should end with ;", false},
        {"QWL\n", "Missing {", false},
    };
    for (const Case &c : cases) {
        Compilation comp = compile(c.source);
        EXPECT_EQ(comp.ok, c.ok) << c.source;
        EXPECT_NE(comp.diagnostics.find(c.message), std::string::npos)
            << c.source << comp.diagnostics;
    }
}

// Deeply nested repetitions fail the compilation instead of exhausting the compiler's stack.
TEST(Qwl, DeepNestingFails) {
    std::string src = "QWL { ";
    for (int i = 0; i < 100000; i++) src += "DO 1 ";
    src += "} ; FIN\n";
    Compilation comp = compile(src);
    EXPECT_FALSE(comp.ok);
    EXPECT_NE(comp.diagnostics.find("Nesting deeper than"), std::string::npos);
    EXPECT_LT(comp.diagnostics.size(), 2000u);
}

} // namespace
