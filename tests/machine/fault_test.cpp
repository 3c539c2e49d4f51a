// Machine stops: CPU faults, services the machine lacks and the limits.
#include "harness.h"

using namespace vmtest;

TEST(Stops, FaultsAndUnsupportedServicesNameTheirPlace) {
    struct Case {
        const char *source;
        vm::Stop stop;
        const char *message;
        int status;
    } cases[] = {
        {"xor ax, ax\nxor cx, cx\ndiv cx", vm::Stop::CpuFault, "divide error at 1000:0104", 127},
        {"nop\nmov al, 9\naam 0", vm::Stop::CpuFault, "divide error at 1000:0103", 127},
        {"nop\nhlt", vm::Stop::CpuFault, "hlt at 1000:0101", 127},
        {"mov ah, 0x30\nint 0x21", vm::Stop::Unsupported,
         "unsupported service int 0x21 AH=0x30 at 1000:0102", 126},
        {"mov ah, 0x55\nint 0x10", vm::Stop::Unsupported,
         "unsupported service int 0x10 AH=0x55 at 1000:0102", 126},
        {"int 0x1A", vm::Stop::Unsupported, "unsupported service int 0x1A AH=0x00 at 1000:0100",
         126},
        {"mov ah, 0x00\nint 0x15", vm::Stop::Unsupported,
         "unsupported service int 0x15 AH=0x00 at 1000:0102", 126},
        {"nop\nint3", vm::Stop::Unsupported, "unsupported service int 0x03 AH=0x00 at 1000:0101",
         126},
        {"l: jmp l", vm::Stop::InstructionLimit, "instruction limit of 100000 reached at 1000:0100",
         125},
    };
    for (const Case &c : cases) {
        Program r(c.source, "", 100000);
        EXPECT_EQ(r.result.stop, c.stop) << c.source << ": " << r.result.message;
        EXPECT_EQ(r.result.message.rfind(c.message, 0), 0u) << c.source << ": " << r.result.message;
        EXPECT_EQ(vm::exit_status(r.result), c.status) << c.source;
    }
}

TEST(Stops, AMachineRunsAgainAfterAFault) {
    vmtest::TempDir dir;
    vm::Machine m(dir.path.string());
    ASSERT_TRUE(m.load_com(assemble("xor ax, ax\ndiv al")));
    EXPECT_EQ(m.run().stop, vm::Stop::CpuFault);
    ASSERT_TRUE(m.load_com(assemble("mov ax, 0x4C05\nint 0x21")));
    vm::RunResult r = m.run();
    EXPECT_EQ(r.stop, vm::Stop::Exited) << r.message;
    EXPECT_EQ(r.exit_code, 5);
}

TEST(Stops, InstructionLimitCountsInstructions) {
    // 3 instructions, then a loop of 2 a turn, 1000 turns, then the exit's 2.
    Program r("mov cx, 1000\nxor ax, ax\nnop\nl: inc ax\nloop l\nmov ah, 0x4C\nint 0x21");
    ASSERT_EQ(r.result.stop, vm::Stop::Exited);
    EXPECT_EQ(r.result.instructions, 2005u);
}

// A limit stops after exactly that many instructions, each iteration of a repeated string
// instruction counting as one; the message names the next instruction.
TEST(Stops, InstructionLimitIsExact) {
    struct Case {
        const char *source;
        uint64_t limit;
        const char *message;
        uint16_t cx;
    } cases[] = {
        {"l: inc ax\njmp l", 100, "instruction limit of 100 reached at 1000:0100", 0},
        {"l: inc ax\njmp l", 101, "instruction limit of 101 reached at 1000:0101", 0},
        // mov cx, mov di, then 10 of the 50 stores; IP stays on the rep prefix.
        {"mov cx, 50\nmov di, 0x400\nrep stosb\nint 0x20", 12,
         "instruction limit of 12 reached at 1000:0106", 40},
    };
    for (const Case &c : cases) {
        Program r(c.source, "", c.limit);
        EXPECT_EQ(r.result.stop, vm::Stop::InstructionLimit) << c.source;
        EXPECT_EQ(r.result.instructions, c.limit) << c.source;
        EXPECT_EQ(r.result.message, c.message) << c.source;
        if (c.cx) {
            EXPECT_EQ(r.m().regs().cx, c.cx) << c.source;
        }
    }
    Program whole("mov cx, 50\nmov di, 0x400\nrep stosb\nint 0x20");
    EXPECT_EQ(whole.result.stop, vm::Stop::Exited);
    EXPECT_EQ(whole.result.instructions, 53u); // the int 0x20 is the last
}

// Runs a program with no instruction limit, stopped by the wall clock alone.
static vm::RunResult run_for_seconds(const char *source, double seconds) {
    vmtest::TempDir dir;
    vm::Machine m(dir.path.string());
    EXPECT_TRUE(m.load_com(assemble(source)));
    vm::Limits limits;
    limits.max_instructions = 0;
    limits.max_seconds = seconds;
    return m.run(limits);
}

TEST(Stops, WallClockLimit) {
    vm::RunResult r = run_for_seconds("l: jmp l", 0.2);
    EXPECT_EQ(r.stop, vm::Stop::TimeLimit);
    EXPECT_EQ(vm::exit_status(r), 124);
    EXPECT_NE(r.message.find("wall-clock limit"), std::string::npos);
}

// The wall-clock limit holds for programs whose slices run slowly: long console writes and code
// that rewrites itself (translated anew each time). Neither may run on for seconds past it.
TEST(Stops, WallClockLimitHoldsForSlowCode) {
    struct Case {
        const char *name;
        const char *source;
    } cases[] = {
        {"64 KiB console writes", "mov si, 300\nl: mov ah, 0x40\nmov bx, 1\nmov cx, 0xFFFF\n"
                                  "xor dx, dx\nint 0x21\ndec si\njnz l\nint 0x20"},
        {"self-modifying loop", "l: inc byte [p+1]\np: mov al, 0\njmp l"},
    };
    for (const Case &c : cases) {
        auto start = std::chrono::steady_clock::now();
        vm::RunResult r = run_for_seconds(c.source, 0.2);
        double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.stop, vm::Stop::TimeLimit) << c.name << ": " << r.message;
        EXPECT_LT(took, 1.5) << c.name;
    }
}

// Code that rewrites itself runs on at full speed until a limit stops it.
TEST(Stops, SelfModifyingCodeRunsOnWithoutCrashing) {
    vm::RunResult r = run_for_seconds("l: inc byte [p+1]\np: mov al, 0\njmp l", 1);
    EXPECT_EQ(r.stop, vm::Stop::TimeLimit) << r.message;
}
