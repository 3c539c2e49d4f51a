// The pacing of --speed against a clock of the test's own.
#include "harness.h"
#include "machine/devices/pacing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono;
using Clock = steady_clock;

TEST(Pacing, KeepsThePaceAndForgivesStalls) {
    Clock::time_point t0{};
    vm::Pacer pacer(1000, t0); // a thousand instructions a second
    EXPECT_TRUE(pacer.active());
    EXPECT_EQ(pacer.slice(), 5u);
    struct Step {
        uint64_t instructions;
        milliseconds now, delay;
    } steps[] = {
        {0, 0ms, 0ms},        {100, 0ms, 100ms},   {100, 100ms, 0ms},
        {500, 200ms, 300ms},  {600, 650ms, 0ms},  // 50 ms behind: made up later
        {700, 650ms, 50ms},   {800, 1000ms, 0ms}, // 200 ms behind: the pace starts again here
        {900, 1000ms, 100ms}, {1000, 1300ms, 0ms},
    };
    for (const Step &s : steps)
        EXPECT_EQ(pacer.delay(s.instructions, t0 + s.now), s.delay)
            << s.instructions << " at " << s.now.count() << " ms";
    for (double ips : {0.0, -1.0, 0.5, 1e13, HUGE_VAL, double(NAN)}) {
        vm::Pacer none(ips, t0);
        EXPECT_FALSE(none.active()) << ips;
        EXPECT_EQ(none.delay(1'000'000, t0), Clock::duration::zero()) << ips;
    }
}

// A paced run's virtual clock counts its instructions at the pace, as the machine it stands
// for would take them: 200,002 instructions at a million a second are 200,002 microseconds.
TEST(Pacing, ThePaceIsTheVirtualClocksToo) {
    vm::Machine m;
    ASSERT_TRUE(m.load_com(vmtest::assemble("mov cx, 50000\nl: dec cx\njnz l\nmov cx, 50000\n"
                                            "m: dec cx\njnz m\nint 0x20")));
    vm::Limits limits;
    limits.instructions_per_second = 1e6;
    vm::RunResult r = m.run(limits);
    ASSERT_EQ(r.stop, vm::Stop::Exited);
    EXPECT_EQ(m.clock_microseconds(), r.instructions);
}
