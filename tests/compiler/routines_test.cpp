// Routine calls with "do", results with "yield", and "should" watchers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// The last n bytes of the data area.
std::string data_tail(const Compilation &c, std::size_t n) {
    std::vector<uint8_t> data = data_of(c);
    if (data.size() < n) return "(too short)";
    return hex({data.end() - static_cast<long>(n), data.end()});
}

const char *XY = "*x = 0 ; *y = 0"; // cells 0x11A and 0x11C

TEST(Routines, Code) {
    struct Case {
        const char *statement;
        const char *code;
    } cases[] = {
        // pop bx; push bp; mov ax, sp; add ax, 2n; mov bp, ax; call bx; pop bp
        {"do x", "BB 1A 01 FF 37 5B 55 8B C4 05 00 00 8B E8 FF D3 5D"},
        // Each argument goes beneath the routine's address; DISCARD drops the result.
        {"do x(1, 2) DISCARD", "BB 1A 01 FF 37 B8 01 00 5B 50 53 B8 02 00 5B 50 55 8B C4 05 04 "
                               "00 8B E8 FF D3 58 5D 58 58"},
        {"do x until y", "BB 1A 01 FF 37 5B 55 8B C4 05 00 00 8B E8 FF D3 5D BB 1C 01 FF 37 58 "
                         "0B C0 75 03 E9 E2 FF"},
        {"yield 5", "B8 05 00 89 C2 58 52 50 C3"},
        // A should routine leaves nothing at its own position.
        {"should x { y = 1 }", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(statement_code(XY, c.statement), c.code) << c.statement;
}

TEST(Routines, ShouldRoutineAndItsWatcherCall) {
    Compilation c = compile(std::string(XY) + " ; should x { y = 1 } ; x = 2 ; FIN\n");
    ASSERT_TRUE(c.ok) << c.diagnostics;
    // Condition, return when it is 0, body, return; placed at 0x11E.
    EXPECT_EQ(data_tail(c, 22),
              "BB 1A 01 FF 37 58 0B C0 75 01 C3 BB 1C 01 53 B8 01 00 5B 89 07 C3");
    EXPECT_EQ(statement_code(std::string(XY) + " ; should x { y = 1 }", "x = 2"),
              "BB 1A 01 53 B8 02 00 5B 89 07 B8 1E 01 FF D0");
    // A body that ends with a watcher call ends in a jump to the watcher.
    Compilation tail =
        compile(std::string(XY) + " ; should y { } ; should x { go check y } ; FIN\n");
    ASSERT_TRUE(tail.ok) << tail.diagnostics;
    EXPECT_EQ(data_tail(tail, 21),
              "BB 1A 01 FF 37 58 0B C0 75 01 C3 BB 1C 01 89 D8 B8 1E 01 FF E0");
}

TEST(Routines, Diagnostics) {
    struct Case {
        const char *source;
        const char *message;
    } cases[] = {
        {"*f = { } ; do f(1 ; FIN\n", "Error (token ';', line 0): Missing )."},
        {"should zz { } ; FIN\n", "No updatable found in 'should' condition"},
    };
    for (const Case &c : cases)
        EXPECT_NE(compile(c.source).diagnostics.find(c.message), std::string::npos) << c.source;
}

TEST(Routines, DoAndYield) {
    Outcome cases[] = {
        {"*a = 0 ; *b = 0 ; *f = { a = #0 ; b = #1 } ; do f(1, 2) ; FIN\n", {{"a", 1}, {"b", 2}}},
        // "do" and the call primary build the same frame.
        {"*s = 0 ; *r = 0 ; *g = { s = #0 * 10 + #1 } ; *f = { yield #0 * 10 + #1 } ; "
         "do g(3, 4) ; r = call f(3, 4) ; FIN\n",
         {{"s", 34}, {"r", 34}}},
        {"*f = { yield 7 } ; do f DISCARD ; do f(1, 2, 3) DISCARD ; FIN\n", {}},
        // A routine keeps its frame across the calls it makes.
        {"*t = 0 ; *u = 0 ; *v = 0 ; *g = { t = #0 } ; *f = { do g(#0 + 1) ; u = #0 ; v = #1 } ; "
         "do f(5, 6) ; FIN\n",
         {{"t", 6}, {"u", 5}, {"v", 6}}},
        {"*n = 0 ; do { n += 1 } until n = 5 ; FIN\n", {{"n", 5}}},
        {"*n = 9 ; do { n += 1 } until n > 0 ; FIN\n", {{"n", 10}}},
        // The arguments are evaluated again on every pass.
        {"*k = 0 ; *s = 0 ; *f = { s += #0 } ; do f(k++) until k = 3 ; FIN\n",
         {{"k", 3}, {"s", 3}}},
        {"*k = 0 ; *f = { yield #0 } ; do f(k++) DISCARD until k = 4 ; FIN\n", {{"k", 4}}},
        {"*r = 0 ; *f = { yield 1 ; r = 5 } ; do f DISCARD ; FIN\n", {{"r", 0}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
}

// bp after a program, so that a statement can be compared with its absence.
uint16_t bp_at_exit(const std::string &source) {
    Program p = run_clean(source);
    return p.machine ? p.machine->regs().bp : 0;
}

TEST(Routines, DoLeavesBpAsItWas) {
    uint16_t before = bp_at_exit("*f = { yield 1 } ; *g = { } ; FIN\n");
    EXPECT_EQ(bp_at_exit("*f = { yield 1 } ; *g = { } ; do g ; do g(1, 2) ; FIN\n"), before);
    EXPECT_EQ(bp_at_exit("*f = { yield 1 } ; *g = { } ; do f DISCARD ; do f(4) DISCARD ; FIN\n"),
              before);
}

TEST(Routines, Watchers) {
    Outcome cases[] = {
        // A nonzero condition runs the body on every store; a zero one does not.
        {"*x = 0 ; *w = 0 ; should x > 0 { w += 1 } ; x = 1 ; x = 2 ; x = 0 ; x += 3 ; FIN\n",
         {{"w", 3}}},
        {"*x = 0 ; *w = 0 ; x = 1 ; should x > 0 { w += 1 } ; FIN\n", {{"w", 0}}},
        {"*x = 0 ; *w = 0 ; should x > 0 then w += 1 ; x = 4 ; FIN\n", {{"w", 1}}},
        // A second should replaces the first for later stores only; p was compiled between.
        {"*x = 0 ; *w = 0 ; *v = 0 ; should x > 0 { w += 1 } ; *p = { x = 1 } ; "
         "should x > 0 { v += 1 } ; x = 2 ; do p ; FIN\n",
         {{"w", 1}, {"v", 1}}},
        // Inside its body a store to the variable runs the routine attached before.
        {"*x = 0 ; *w = 0 ; *v = 0 ; should x > 0 { w += 1 } ; "
         "should x > 0 { v += 1 ; x = 5 } ; x = 1 ; FIN\n",
         {{"x", 5}, {"w", 1}, {"v", 1}}},
        {"*x = 0 ; *w = 0 ; should x > 0 { w += 1 ; x = 0 } ; x = 1 ; FIN\n", {{"x", 0}, {"w", 1}}},
        // Nested: each routine goes to its own variable.
        {"*x = 0 ; *y = 0 ; *w = 0 ; *v = 0 ; should x > 0 { should y > 0 { v += 1 } ; w += 1 } ; "
         "y = 1 ; x = 1 ; y = 2 ; FIN\n",
         {{"w", 1}, {"v", 2}}},
        {"*w = 0 ; should * q > 0 { w += 1 } ; q = 3 ; FIN\n", {{"q", 3}, {"w", 1}}},
        // Loop, hedge and ++ stores run it too.
        {"*x = 0 ; *w = 0 ; *r = 0 ; should x > 0 { w += 1 } ; r = x++ ; FIN\n",
         {{"x", 1}, {"w", 1}}},
    };
    expect_outcomes(std::begin(cases), std::end(cases));
}

} // namespace
