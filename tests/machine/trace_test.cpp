// The trace in-process: what it does to the run once its bound is reached.
#include "harness.h"

#include "machine/trace.h"

#include <cstdio>

using namespace vmtest;

// Past its bound the trace drops the rest, and instructions are no longer handed to it one
// at a time: the machine runs at its own speed again, so a long program traced with a small
// bound still ends as it would untraced.
TEST(Trace, PastItsBoundTheMachineRunsUntraced) {
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    vm::Trace trace(out, vm::kTraceCpu | vm::kTraceDos, 2000);
    vm::Machine m;
    ASSERT_TRUE(m.load_com(assemble(R"(
            mov cx, 5000
        again:
            loop again
            mov ax, 0x4C07
            int 0x21
    )")));
    m.set_trace(&trace);
    vm::Limits limits;
    limits.max_instructions = 100000;
    vm::RunResult r = m.run(limits);
    EXPECT_EQ(r.stop, vm::Stop::Exited);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_TRUE(trace.dropped());
    EXPECT_FALSE(trace.cpu());
    std::fclose(out);
}
