// Statements of the dispatch's own group: assignments and declarations, CONST, FORGET,
// user stacks, line labels; the diagnostics and the run-time stack balance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/emit.h"
#include "harness.h"
#include "parse/parse.h"
#include "symbols/symbols.h"

namespace {

// Builds the exact text error() adds, so a test can compare the whole diagnostics string, with the
// order and number of reports included. `token` is the one current when the report is made, often
// the one after the mistake: `CONST x; FIN` is reported at ";". At the end of input it is empty
// and shows as ''.
std::string err(const std::string &token, int line, const std::string &message) {
    return "Error (token '" + token + "', line " + std::to_string(line) + "): " + message + ".\n";
}

// In the table below, a case that ends in this report never compiles: the statement list stopped
// at a token it could not use and so did not reach FIN.
const std::string no_fin = "Could not find FIN";
const std::string expected_identifier = "Expected identifier";
const std::string what_kind = "What kind of assignment is this supposed to be?";

// `diagnostics` is the complete expected text, not a part of it, and `compiles` is the outcome of
// compile_permissive(), where a report alone need not stop the image.
struct DiagnosticCase {
    std::string source;
    std::string diagnostics;
    bool compiles;
};

TEST(Assignment, Diagnostics) {
    // What follows the mistake decides the outcome. In `10 ; FIN` the reports leave ";" current,
    // the list goes on from there and finds FIN, so it compiles. In `x = 1 FIN` the undeclared x
    // stays current through all three reports and the compilation fails. The dimension 99999999999
    // fails without a missing FIN, because the data area cannot hold it.
    const std::vector<DiagnosticCase> cases = {
        {"x = 1 FIN\n",
         err("x", 0, expected_identifier) + err("x", 0, what_kind) + err("x", 0, no_fin), false},
        {"10 ; FIN\n", err(";", 10, expected_identifier) + err(";", 10, what_kind), true},
        {"10 x = 1 FIN\n",
         err("x", 10, expected_identifier) + err("x", 10, what_kind) + err("x", 10, no_fin), false},
        {"*a * ; FIN\n",
         err(";", 0, "Need literal integer for array dimension") + err(";", 0, what_kind), true},
        {"*a * 1 = 0; FIN\n", err("1", 0, "Array dimension must be at least 2"), true},
        {"*a * 0 = 0; FIN\n", err("0", 0, "Array dimension must be at least 2"), true},
        {"*a * 99999999999 = 0; FIN\n",
         err("99999999999", 0, "Data area full (the program needs more than 16384 bytes)"), false},
        {"CONST t = 1, u = 2; *a = 0; *b = 0; a TYPE = t; b TYPE = u; a STRONG = b; FIN\n",
         err(";", 0, "Type mismatch"), true},
        {"CONST x; FIN\n", err(";", 0, "Malformed CONST"), true},
        {"*y = 0; *a = 0; *r = a.y; FIN\n", err(";", 0, "Unrecognized member"), true},
        {"*a = 0; *r = a.q; FIN\n", err("q", 0, "Unrecognized member") + err("q", 0, no_fin),
         false},
        {"*a = 0; *r = a[1; FIN\n", err(";", 0, "Missing ]"), true},
        {"*r = (1; FIN\n", err(";", 0, "Missing )"), true},
        {"*r = ^5; FIN\n", err("5", 0, "Identifier should follow ^"), true},
        {"*r = ); FIN\n", err(")", 0, "Unrecognized primitive") + err(")", 0, no_fin), false},
        {"*r = Ypush 1; FIN\n",
         err("1", 0, "Usage is Ypush(boolexpr[,boolexpr]) in function") + err("1", 0, no_fin),
         false},
        {"*r = Ypush(1, 2; FIN\n", err(";", 0, "Usage is Ypush(boolexpr[,boolexpr]) in function"),
         true},
        {"*r = Ypop(1); FIN\n", err("1", 0, "Usage is Ypop() in function") + err("1", 0, no_fin),
         false},
        {"*f = { *x = 1 ; FIN\n", err("FIN", 0, "Missing }"), true},
        {"*f = { }; *r = call f(1; FIN\n", err(";", 0, "Missing )"), true},
        {"*f = { }; *r = call f(); FIN\n", err(")", 0, "Unrecognized primitive"), true},
        {"*r = #(1; FIN\n", err(";", 0, "Missing )"), true},
        {"*r = INLINE { 1 2", err("", 0, "INLINE code not closed by }") + err("", 0, no_fin),
         false},
        {"= 5; FIN\n", err("=", 0, expected_identifier), true},
        {"TYPE = x; FIN\n",
         err("TYPE", 0, expected_identifier) + err("x", 0, expected_identifier) +
             err("x", 0, no_fin),
         false},
        {"FORGET q; FIN\n", err("q", 0, expected_identifier) + err("q", 0, no_fin), false},
        {"PUSH q = 1; FIN\n", err("q", 0, expected_identifier) + err("q", 0, no_fin), false},
        {"*", err("", 0, expected_identifier) + err("", 0, what_kind) + err("", 0, no_fin), false},
    };
    for (const DiagnosticCase &c : cases) {
        SCOPED_TRACE(c.source);
        Compilation result = compile_permissive(c.source);
        EXPECT_EQ(result.diagnostics, c.diagnostics);
        EXPECT_EQ(result.ok, c.compiles);
        // A plain compile() accepts only a source without reports. Every case here has at least
        // one, so it must refuse them all, even those the permissive one accepts.
        EXPECT_EQ(compile(c.source).ok, c.compiles && c.diagnostics.empty());
    }
}

TEST(Assignment, Declarations) {
    // An index counts bytes, not words: a[8] is the word at a + 8, the last one inside the 10
    // bytes of the array.
    Program p = run("*a * 10 = 1; *b = 2; *c = 3; *c = 4; a[8] = 7; FIN\n");
    ASSERT_TRUE(p.exited());
    EXPECT_EQ(p.cell("b"), p.cell("a") + 10); // the array takes 10 bytes
    EXPECT_EQ(p.cell("c"), p.cell("b") + 2);
    EXPECT_EQ(p.var("c"), 4); // the second "*c" names the same variable
    EXPECT_EQ(p.machine->word(static_cast<uint16_t>(p.cell("a") + 8)), 7);
    // 2 is the smallest dimension accepted, and such an array takes no more room than a plain
    // variable.
    Program q = run("*a * 2 = 1; *b = 2; FIN\n");
    EXPECT_EQ(q.cell("b"), q.cell("a") + 2);
    Program r = run_permissive("*a * 1 = 1; *b = 2; FIN\n");
    EXPECT_EQ(r.cell("b"), r.cell("a") + 2); // reported, nothing allocated
    EXPECT_EQ(r.var("a"), 1);
}

TEST(Assignment, StrongAssignmentOfAnotherTypeIsReported) {
    // TYPE copies the constant's value as a tag, so a gets 5 and c gets 6, and STRONG compares the
    // tags, not the values stored in the variables.
    Compilation c = compile("CONST t = 5, u = 6; *a = 0; *c = 8; a TYPE = t; c TYPE = u; "
                            "a STRONG = c; FIN\n");
    EXPECT_NE(c.diagnostics.find("Type mismatch"), std::string::npos);
}

TEST(Assignment, ConstantsAreDefinedOnce) {
    // A member name adds its constant to the variable's address: k gives a + 4, m gives a + 7 and
    // z gives a + 0. The three words do not overlap, so each store can be read back by itself. Had
    // the second CONST replaced k, the 1 would be at a + 9.
    Program p = run("CONST k = 4, j, m = 7, z = q; *k2 = 0; CONST k = 9; *a * 12 = 0; a.k = 1; "
                    "a.m = 2; a.z = 3; FIN\n");
    ASSERT_TRUE(p.exited());
    uint16_t a = static_cast<uint16_t>(p.cell("a"));
    EXPECT_EQ(p.machine->word(a + 4), 1); // k stays 4
    EXPECT_EQ(p.machine->word(a + 7), 2);
    EXPECT_EQ(p.machine->word(a + 0), 3); // a value that is no number is 0
}

TEST(Assignment, LineLabelsKeepTheirDataCell) {
    Compilation c = compile("*a = 0; 10 a = 1; 20 a = 2; 10 a = 3; FIN\n");
    ASSERT_TRUE(c.ok);
    // The symbol table still holds the records of the compilation just done; the next one uses
    // them again, so look a label up before compiling anything else.
    symbol_record *ten = line_number(10);
    ASSERT_GE(ten->label, 0);
    EXPECT_NE(caddr(ten->cell), 0); // still its 2-byte data cell
    // The last definition wins: the position of the third assignment.
    std::vector<uint8_t> code = code_of(c);
    // Prologue 6 bytes, "*a = 0" 9, each later assignment 10.
    EXPECT_EQ(anchor_pointer(ten->label) - code_area, 6 + 9 + 2 * 10);
    // 0xBB is the first byte of `mov bx, imm16`, with which an assignment starts, so the label
    // points at an instruction's start and not into its middle.
    EXPECT_EQ(code[static_cast<std::size_t>(6 + 9 + 2 * 10)], 0xBB);
}

TEST(Assignment, LineLabelInsideARoutineFollowsItIntoTheDataArea) {
    Compilation c = compile("*f = { *a = 0; 30 a = 1 }; FIN\n");
    ASSERT_TRUE(c.ok);
    symbol_record *label = line_number(30);
    // The offset is a run-time address. Taking 0x106 from it gives the index in the data bytes.
    // The 21 bytes of the routine are 1 for the nop, 9 and 10 for the two assignments and 1 for
    // the return.
    int at = anchor_offset(label->label);
    // The routine (21 bytes) is the last object of the data area; the label is 10 bytes
    // into it, after the nop and "*a = 0" (mov bx, push bx, xor ax, ax, pop bx, mov [bx], ax).
    std::vector<uint8_t> data = data_of(c);
    EXPECT_EQ(at - 0x106, static_cast<int>(data.size()) - 21 + 10);
    EXPECT_EQ(data[static_cast<std::size_t>(at - 0x106)], 0xBB);
}

// A dropped "go" and a mistaken "out" leave their token to the tests after them.
TEST(Assignment, DispatchContinuations) {
    // The exact comparison of the diagnostics also proves that "go" is dropped without a report,
    // while "out" makes one, at the token after it. Both assignments must still run: x becomes 5
    // and y becomes 1 + 3 = 4.
    Program p = run_permissive("*x = 0; go x = 5; *y = 1; out y += 3; FIN\n");
    ASSERT_TRUE(p.exited());
    EXPECT_EQ(p.var("x"), 5);
    EXPECT_EQ(p.var("y"), 4);
    EXPECT_EQ(p.compiled.diagnostics, err("y", 0, "You made a mistake when you said 'out'"));
}

// Every statement form inside a routine called many times: a word left behind or taken
// would break the routine's return.
TEST(Assignment, StackBalance) {
    // Several of these statements are mistakes on purpose, such as `x = x[1` and `= 5`, since code
    // emitted before a report must balance the stack too. That is why the source is compiled
    // permissively. `*x = 6` comes last so that x has a known value at the end.
    const std::string body =
        "x = 1; x += 2; x -= 1; x BYTE = 5; x BYTE += 1; x BYTE -= 1; *z * 4 = 3; z[2] = 1; "
        "x TYPE = t; y TYPE = t; x STRONG = y; x STRONG = q; y TYPE = u; x STRONG = y; "
        "CONST k = 2; *g = 0; FORGET g; PUSH s = 5; PUSH s; POP x; POP x = s; PUSH s = x; "
        "POP x = s; 40 x = x++ + x-- + ^x; x = Ypush(1) + Ypop(); "
        "x = call { yield #0 } (x); x = call INLINE { 90 184 1 0 80 82 }; x = * 0; "
        "x; x = x[1; x = (1; x = ^7; "
        "= 5; += 5; -= 5; TYPE = x; TYPE; STRONG = x; STRONG; BYTE = 5; BYTE; *x = 6";
    std::string source =
        "CONST t = 1, u = 2; *x = 0; *y = 0; *q = 0; *s * 40 = 2; *n = 0; *f = { " + body +
        "; n += 1 }; ";
    // Fifty separate calls rather than a loop, so that the result does not depend on the code of a
    // loop statement.
    for (int i = 0; i < 50; i++) source += "do f; ";
    source += "FIN\n";
    // Compiled once by itself first, so that a source that fails to compile shows its diagnostics
    // before anything is run.
    Compilation c = compile_permissive(source);
    ASSERT_TRUE(c.ok) << c.diagnostics;
    Program p = run_permissive(source);
    ASSERT_TRUE(p.exited()) << p.result.message;
    // `n += 1` is the routine's last statement, so 50 means that every call ran the body to its
    // end and came back to the next call.
    EXPECT_EQ(p.var("n"), 50);
    EXPECT_EQ(p.var("x"), 6);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

} // namespace
