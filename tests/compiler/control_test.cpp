// Control flow: "go", the counting and link loops, "while", "if" and "hedge" -- their code,
// their diagnostics and what their programs leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// x at 0x11A and y at 0x11C, the first cells after the program's own.
const char *XY = "*x = 0 ; *y = 0";

// Compares the emitted bytes exactly, so any change in code generation shows here. Addresses and
// distances are stored low byte first, and a jump counts from its own end. In the empty "while",
// E9 03 00 skips the 3-byte jump back, and F0 FF is -16, which returns to the first of the 16
// bytes. With "else", the exit distance grows from 10 to 13 to pass the jump that ends the first
// branch.
TEST(Control, Code) {
    struct Case {
        const char *statement;
        const char *code;
    } cases[] = {
        // top: x; pop ax; or ax, ax; jnz +3; jmp exit; (body); jmp top
        {"while x { }", "BB 1A 01 FF 37 58 0B C0 75 03 E9 03 00 E9 F0 FF"},
        {"if x { y = 1 }", "BB 1A 01 FF 37 58 0B C0 75 03 E9 0A 00 BB 1C 01 53 B8 01 00 5B 89 07"},
        {"if x then { y = 1 }",
         "BB 1A 01 FF 37 58 0B C0 75 03 E9 0A 00 BB 1C 01 53 B8 01 00 5B 89 07"},
        {"if x { y = 1 } else { y = 2 }",
         "BB 1A 01 FF 37 58 0B C0 75 03 E9 0D 00 BB 1C 01 53 B8 01 00 5B 89 07 E9 0A 00 "
         "BB 1C 01 53 B8 02 00 5B 89 07"},
        // reference, store of the start value, limit pushed; the increment and the test
        {"for x = 1 to 3 { }", "BB 1A 01 B8 01 00 BB 1A 01 89 07 B8 03 00 50 58 50 8B 1E 1A 01 "
                               "43 89 1E 1A 01 39 C3 7F 03 E9 EE FF 58"},
        {"for x = 0 link 2 { }", "BB 1A 01 33 C0 BB 1A 01 89 07 8B 1E 1A 01 81 C3 02 00 8B 07 "
                                 "A3 1A 01 0B C0 74 03 E9 EC FF"},
        {"hedge x { }", "BB 1A 01 FF 37 BB 1A 01 58 89 07"},
        {"go to x", "BB 1A 01 FF 37 5B FF E3"},
        {"go back", "C3"},
        {"go check x", "BB 1A 01 89 D8"},
        {"go y = 1", "BB 1C 01 53 B8 01 00 5B 89 07"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(statement_code(XY, c.statement, Prefix::Checked), c.code) << c.statement;
}

// The call of the should routine loads its address into ax, and the routine may change other
// registers. The counting loop therefore saves ax (the limit) and bx (the counter) around the
// call, and the link loop only ax, which it tests next. The jumps back grow by exactly the added
// bytes: from -18 to -27 and from -20 to -27.
TEST(Control, WatchedLoopVariableKeepsItsRegisters) {
    // The should routine sits at 0x11E, after x and y.
    std::string decls = std::string(XY) + " ; should x { }";
    EXPECT_EQ(statement_code(decls, "for x = 1 to 3 { }", Prefix::Checked),
              "BB 1A 01 B8 01 00 BB 1A 01 89 07 B8 1E 01 FF D0 B8 03 00 50 58 50 8B 1E 1A 01 43 "
              "89 1E 1A 01 50 53 B8 1E 01 FF D0 5B 58 39 C3 7F 03 E9 E5 FF 58");
    EXPECT_EQ(statement_code(decls, "for x = 0 link 2 { }", Prefix::Checked),
              "BB 1A 01 33 C0 BB 1A 01 89 07 B8 1E 01 FF D0 8B 1E 1A 01 81 C3 02 00 8B 07 A3 1A 01 "
              "50 B8 1E 01 FF D0 58 0B C0 74 03 E9 E5 FF");
    EXPECT_EQ(statement_code(decls, "hedge x { }", Prefix::Checked),
              "BB 1A 01 FF 37 BB 1A 01 58 89 07 B8 1E 01 FF D0");
    EXPECT_EQ(statement_code(decls, "go check x", Prefix::Checked),
              "BB 1A 01 89 D8 B8 1E 01 FF D0");
}

// The distance back is -13 (F3 FF): the 10 bytes of the assignment and the 3 of the jump itself.
// Forwards it is 10, which is known only once label 20 has been defined, after the jump was
// emitted.
TEST(Control, GoToANumberJumpsToTheLabel) {
    // Backwards: the label is at the assignment, 10 bytes before the jmp.
    EXPECT_EQ(statement_code(XY, "10 y = 1 ; go to 10", Prefix::Checked),
              "BB 1C 01 53 B8 01 00 5B 89 07 E9 F3 FF");
    // Forwards over one assignment.
    EXPECT_EQ(statement_code(XY, "go to 20 ; y = 1 ; 20 x = 2", Prefix::Checked),
              "E9 0A 00 BB 1C 01 53 B8 01 00 5B 89 07 BB 1A 01 53 B8 02 00 5B 89 07");
}

struct Diagnosed {
    const char *source;
    std::vector<std::string> messages; // in order
};

// Each search starts after the previous match, so the messages must come in this order and one
// listed twice must occur twice. Other text may stand between them. After a miss the position
// stays, so that the remaining messages are still checked.
void expect_messages(const Diagnosed &c) {
    Compilation out = compile(c.source);
    std::size_t at = 0;
    for (const std::string &message : c.messages) {
        std::size_t found = out.diagnostics.find(message, at);
        EXPECT_NE(found, std::string::npos) << c.source << "\nmissing: " << message << "\n"
                                            << out.diagnostics;
        if (found != std::string::npos) at = found + message.size();
    }
}

TEST(Control, Diagnostics) {
    Diagnosed cases[] = {
        {"*x = 0 ; go to zz ; FIN\n",
         {"Need to go to number or name", "Expected identifier",
          "What kind of assignment is this supposed to be?"}},
        {"*x = 0 ; for x 1 ; FIN\n", {"Screwed-up 'for' syntax"}},
        {"*x = 0 ; for x = 1 3 ; FIN\n", {"Expected 'to' or 'link'", "Screwed-up 'for' syntax"}},
        {"for zz = 1 to 3 { } ; FIN\n", {"Expected identifier", "Screwed-up 'for' syntax"}},
        {"for = 1 to 3 { } ; FIN\n", {"Expected identifier", "Screwed-up 'for' syntax"}},
        {"*x = 0 ; hedge ( x ) { } ; FIN\n",
         {"Error (token '(', line ", "This isn't supported yet."}},
        {"hedge ( x", {"This isn't supported yet", "Could not find FIN"}},
        {"go to 77 ; FIN\n", {"Undefined line label 77"}},
    };
    for (const Diagnosed &c : cases) expect_messages(c);
}

TEST(Control, GoToANumberSetsTheLineOfLaterDiagnostics) {
    Compilation c = compile("*x = 0 ;\n10 x = 1 ;\n go to 10 ; zz = 1 ; FIN\n");
    EXPECT_NE(c.diagnostics.find("line 10): Expected identifier"), std::string::npos)
        << c.diagnostics;
}

TEST(Control, UndefinedLabelWritesNoImage) {
    Compilation c = compile("*x = 0 ; 10 x = 1 ; go to 10 ; go to 11 ; go to 11 ; FIN\n");
    EXPECT_FALSE(c.ok);
    EXPECT_TRUE(c.image.empty());
    EXPECT_NE(c.diagnostics.find("Undefined line label 11"), std::string::npos);
    EXPECT_EQ(c.diagnostics.find("Undefined line label 10"), std::string::npos);
    // The first and the last occurrence are the same, so two jumps to one missing label give a
    // single report.
    EXPECT_EQ(c.diagnostics.find("Undefined line label 11"),
              c.diagnostics.rfind("Undefined line label 11"));
}

TEST(Control, CountingLoopToTheLargestNumberDoesNotEnd) {
    // The loop leaves only when the counter, after its increment, is greater than the limit as a
    // signed number. No 16-bit value is greater than 32767, and the counter wraps to -32768
    // instead. The values 32760 to 32767 account for 8 rounds, so more than 8 shows that it went
    // on.
    Program p = run("*i = 0 ; *n = 0 ; for i = 32760 to 32767 { n += 1 } ; FIN\n", "", "",
                    vm::Limits{2'000'000, 0, 1u << 20});
    EXPECT_EQ(p.result.stop, vm::Stop::InstructionLimit);
    EXPECT_GT(p.var("n"), 8); // it went on past 32767 into the negative numbers
}

// A statement with a diagnostic that names no variable must still leave a program whose
// stack is balanced.
TEST(Control, MissingVariablePopsNothing) {
    const char *sources[] = {
        "*y = 0 ; go check ; y = 1 ; FIN\n",
        "*y = 0 ; for ; y = 1 ; FIN\n",
        "*y = 0 ; hedge ; y = 1 ; FIN\n",
        "*y = 0 ; hedge ( whatever ) y = 1 ; FIN\n",
    };
    for (const char *source : sources) {
        Program p = run_permissive(source);
        // Without a report the source would not have taken the path this test is about.
        EXPECT_NE(p.compiled.diagnostics, "") << source;
        EXPECT_TRUE(p.exited()) << source << p.result.message;
        // There may be no machine when nothing could be run; the check keeps that a test failure
        // instead of a crash.
        if (p.machine) {
            EXPECT_EQ(p.machine->regs().sp, 0xFFFE) << source;
        }
        EXPECT_EQ(p.var("y"), 1) << source;
    }
}

TEST(Control, GoBackAtTheTopLevelEndsTheProgram) {
    // "go back" is a plain return even outside a routine. n keeps 1 because the assignment after
    // it is never reached.
    Program p = run("*n = 1 ; go back ; n = 2 ; FIN\n");
    EXPECT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.var("n"), 1);
}

} // namespace
