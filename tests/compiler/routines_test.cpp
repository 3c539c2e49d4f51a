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

} // namespace
