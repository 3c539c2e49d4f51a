// Control flow: "go", the counting and link loops, "while", "if" and "hedge" -- their code,
// their diagnostics and what their programs leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// x at 0x11A and y at 0x11C, the first cells after the program's own.
const char *XY = "*x = 0 ; *y = 0";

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
    EXPECT_EQ(c.diagnostics.find("Undefined line label 11"),
              c.diagnostics.rfind("Undefined line label 11"));
}

TEST(Control, Loops) {
    Outcome cases[] = {
        {"*i = 0 ; *n = 0 ; for i = 1 to 3 { n += 1 } ; FIN\n", {{"i", 4}, {"n", 3}}},
        {"*i = 0 ; *n = 0 ; for i = 5 to 3 { n += 1 } ; FIN\n", {{"i", 6}, {"n", 1}}},
        {"*i = 0 ; *n = 0 ; for i = 1 to 10 { n += 1 ; i = 10 } ; FIN\n", {{"i", 11}, {"n", 1}}},
        // The limit is evaluated once.
        {"*i = 0 ; *k = 3 ; *n = 0 ; for i = 1 to k { n += 1 ; k = 9 } ; FIN\n", {{"n", 3}}},
        // Nested loops each keep their own limit on the stack.
        {"*i = 0 ; *j = 0 ; *n = 0 ; for i = 1 to 3 { for j = 1 to 4 { n += 1 } } ; FIN\n",
         {{"n", 12}, {"i", 4}, {"j", 5}}},
        // Three nodes a -> b -> c, linked through their word at offset 2.
        {"*a * 4 = 0 ; *b * 4 = 0 ; *c * 4 = 0 ; *p = 0 ; *n = 0 ; a.2 = ^b ; b.2 = ^c ; "
         "for p = ^a link 2 { n += 1 } ; FIN\n",
         {{"p", 0}, {"n", 3}}},
        // From 0 the body still runs once; the next value is the word at the offset, here
        // x's cell (282 = 0x11A) holding 2, then the word at 284, y's cell, holding 0.
        {"*x = 2 ; *y = 0 ; *p = 0 ; *n = 0 ; for p = 0 link 282 { n += 1 } ; FIN\n",
         {{"p", 0}, {"n", 2}}},
        {"*n = 3 ; *k = 0 ; while n > 0 { n -= 1 ; k += 1 } ; FIN\n", {{"n", 0}, {"k", 3}}},
        {"*n = 0 ; *k = 0 ; while n { k += 1 } ; FIN\n", {{"k", 0}}},
        {"*n = 5 ; *a = 0 ; *b = 0 ; if n > 3 { a = 1 } else { a = 2 } ; "
         "if n < 3 then b = 1 else b = 2 ; FIN\n",
         {{"a", 1}, {"b", 2}}},
        {"*n = 0 ; *a = 7 ; if n { a = 1 } ; FIN\n", {{"a", 7}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
}

TEST(Control, CountingLoopToTheLargestNumberDoesNotEnd) {
    Program p = run("*i = 0 ; *n = 0 ; for i = 32760 to 32767 { n += 1 } ; FIN\n", "", "",
                    vm::Limits{2'000'000, 0, 1u << 20});
    EXPECT_EQ(p.result.stop, vm::Stop::InstructionLimit);
    EXPECT_GT(p.var("n"), 8); // it went on past 32767 into the negative numbers
}

TEST(Control, WatchedLoopVariable) {
    Outcome cases[] = {
        // After the start value and after each of the three increments.
        {"*i = 0 ; *w = 0 ; *n = 0 ; should i > 0 { w += 1 } ; for i = 1 to 3 { n += 1 } ; "
         "FIN\n",
         {{"w", 4}, {"n", 3}}},
        // The watcher sees the new value; ax and bx survive it.
        {"*a * 4 = 0 ; *b * 4 = 0 ; *p = 0 ; *w = 0 ; *n = 0 ; a.2 = ^b ; "
         "should p = 0 { w += 1 } ; for p = ^a link 2 { n += 1 } ; FIN\n",
         {{"w", 1}, {"n", 2}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
}

TEST(Control, Hedge) {
    Outcome cases[] = {
        {"*x = 5 ; *y = 0 ; hedge x { x = 9 ; y = x } ; FIN\n", {{"x", 5}, {"y", 9}}},
        // The restore runs the should routine too, after the store in the body.
        {"*x = 5 ; *w = 0 ; should x > 0 { w += 1 } ; hedge x { x = 9 } ; FIN\n",
         {{"x", 5}, {"w", 2}}},
        {"*x = 1 ; *y = 2 ; *r * 4 = 0 ; hedge x { hedge y { CONST k = 2 ; r.k = 3 ; x = 7 ; "
         "y = 8 } ; y = 9 } ; FIN\n",
         {{"x", 1}, {"y", 9}}},
        // Saved through the reference, selectors included, and written back to the cell.
        {"*x = 4 ; *r * 4 = 0 ; r.2 = 6 ; hedge r.2 { r.2 = 1 } ; FIN\n", {{"r", 6}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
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
        Program p = run(source);
        EXPECT_NE(p.compiled.diagnostics, "") << source;
        EXPECT_TRUE(p.exited()) << source << p.result.message;
        if (p.machine) {
            EXPECT_EQ(p.machine->regs().sp, 0xFFFE) << source;
        }
        EXPECT_EQ(p.var("y"), 1) << source;
    }
}

TEST(Control, GoTo) {
    Outcome cases[] = {
        // Backwards.
        {"*n = 0 ; 10 n += 1 ; if n < 5 then go to 10 ; FIN\n", {{"n", 5}}},
        // Forwards.
        {"*n = 0 ; *k = 0 ; go to 20 ; n = 99 ; 20 k = 1 ; FIN\n", {{"n", 0}, {"k", 1}}},
        // The last definition wins, also for jumps compiled before it.
        {"*a = 0 ; *b = 0 ; go to 10 ; 10 a = 1 ; 10 b = 1 ; FIN\n", {{"a", 0}, {"b", 1}}},
        // Inside a routine literal, which is moved into the data area.
        {"*n = 0 ; *f = { 30 n += 1 ; if n < 4 then go to 30 } ; do f ; FIN\n", {{"n", 4}}},
        {"*n = 0 ; *k = 0 ; *f = { go to 31 ; n = 9 ; 31 k = 1 } ; do f ; FIN\n",
         {{"n", 0}, {"k", 1}}},
        // Inside a should body.
        {"*x = 0 ; *n = 0 ; should x > 0 { 40 n += 1 ; if n < 3 then go to 40 } ; x = 1 ; FIN\n",
         {{"n", 3}}},
        // From the main code to a label after a routine literal and a should body.
        {"*n = 0 ; *x = 0 ; go to 50 ; *f = { n = 7 } ; should x > 0 { n = 8 } ; n = 9 ; "
         "50 x = 1 ; FIN\n",
         {{"n", 8}}},
        // A label in front of a statement that begins with a routine: the label stays on
        // the statement.
        {"*n = 0 ; *k = 0 ; 60 do { n += 1 } until n > 2 ; k += 1 ; if k < 3 then go to 60 ; "
         "FIN\n",
         {{"n", 5}, {"k", 3}}},
        {"*x = 0 ; *w = 0 ; *k = 0 ; 61 should x > 0 { w += 1 } ; k += 1 ; "
         "if k < 3 then go to 61 ; FIN\n",
         {{"k", 3}, {"w", 0}}},
        // A label defined again inside the routine: the later definition wins.
        {"*n = 0 ; *g = 0 ; 62 do { 62 n += 1 } ; g = { go to 62 } ; do g ; FIN\n", {{"n", 2}}},
        {"*x = 0 ; *n = 0 ; *g = 0 ; 63 should x > 0 { 63 n += 1 } ; g = { go to 63 } ; "
         "do g ; FIN\n",
         {{"n", 1}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
}

TEST(Control, GoBackAndGoToARoutine) {
    Outcome cases[] = {
        {"*n = 0 ; *f = { n = 1 ; go back ; n = 2 } ; do f ; FIN\n", {{"n", 1}}},
        // A jump, not a call: f's ret returns to g's caller.
        {"*n = 0 ; *k = 0 ; *f = { n += 1 } ; *g = { go to f ; k = 5 } ; do g ; do g ; FIN\n",
         {{"n", 2}, {"k", 0}}},
        {"*n = 0 ; *f = { n += 1 } ; *g = { yield 4 } ; *r = 0 ; *h = { go to g } ; "
         "r = call h ; FIN\n",
         {{"r", 4}}},
        // The label stays in front of the ret, although a watcher call comes before it.
        {"*x = 0 ; *w = 0 ; *n = 1 ; should x > 0 { w += 1 } ; "
         "*f = { if n > 0 then go to 10 ; x = 1 ; 10 go back ; n = 99 } ; do f ; FIN\n",
         {{"n", 1}, {"w", 0}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
}

TEST(Control, GoBackAtTheTopLevelEndsTheProgram) {
    Program p = run("*n = 1 ; go back ; n = 2 ; FIN\n");
    EXPECT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.var("n"), 1);
}

TEST(Control, GoCheckRunsTheRoutineAttachedSoFar) {
    Outcome cases[] = {
        {"*x = 1 ; *w = 0 ; should x > 0 { w += 1 } ; go check x ; go check x ; FIN\n", {{"w", 2}}},
        {"*x = 1 ; *w = 0 ; go check x ; should x > 0 { w += 1 } ; FIN\n", {{"w", 0}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
}

} // namespace
