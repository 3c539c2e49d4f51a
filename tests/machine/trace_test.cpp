// The trace in-process: how it names the services, and what it does to the run once its
// bound is reached.
#include "harness.h"

#include "machine/cpu/cpu.h"
#include "machine/tools/trace.h"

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
    EXPECT_FALSE(trace.sees_instructions());
    std::fclose(out);
}

// Every way a program ends is traced as an exit, whatever its vector and function.
TEST(Trace, EveryEndOfTheProgramIsAnExit) {
    struct Case {
        const char *code, *line;
    } cases[] = {
        {"int 0x20", "int 20 AH=00 AL=00 exit -> run ended"},
        {"mov ax, 0x0005\n int 0x21", "int 21 AH=00 AL=05 exit -> run ended"},
        {"mov ax, 0x4C07\n int 0x21", "int 21 AH=4C AL=07 exit code 7 -> run ended"},
    };
    for (const Case &c : cases) {
        std::FILE *out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        vm::Trace trace(out, vm::kTraceDos, 0);
        vm::Machine m;
        ASSERT_TRUE(m.load_com(assemble(c.code)));
        m.set_trace(&trace);
        EXPECT_EQ(m.run({}).stop, vm::Stop::Exited) << c.code;
        std::rewind(out);
        char text[200] = {};
        std::string line = std::fgets(text, sizeof text, out) ? text : "";
        // After the CS:IP of the int.
        EXPECT_EQ(line.substr(line.find(' ') + 1), std::string(c.line) + "\n") << c.code;
        std::fclose(out);
    }
}

// The trace and the debugger see every instruction before it runs, with translation asked for
// as the machine asks for it by default: no hot loop runs past them translated, and the run
// ends as one that nothing watches, translated or not.
TEST(Trace, AnObserverSeesEveryInstructionOfAHotLoop) {
    // The instructions run between one look and the next, at most one when each is seen.
    struct Counter : vm::Observer {
        uint64_t seen = 0, last = 0, most_between = 0;
        void before_instruction(vm::Machine &m) override {
            seen++;
            most_between = std::max(most_between, m.instructions() - last);
            last = m.instructions();
        }
    };
    std::vector<uint8_t> image = assemble(R"(
            mov dx, 40
        outer:
            mov cx, 2000
        inner:
            add ax, cx
            xor bx, ax
            loop inner
            dec dx
            jnz outer
            mov ah, 0x4C
            int 0x21
    )");
    auto run = [&](vm::Observer *observer, bool translate) {
        vm::Machine m;
        m.set_translating(translate);
        EXPECT_TRUE(m.load_com(image));
        m.set_observer(observer);
        vm::RunResult r = m.run({});
        EXPECT_EQ(r.stop, vm::Stop::Exited);
        return std::pair(r.instructions, vm::format_registers(m.regs()));
    };
    EXPECT_TRUE(vm::Machine().translating() == vm::cpu::Cpu::can_translate());
    Counter counter;
    auto watched = run(&counter, true);
    EXPECT_GE(counter.seen, watched.first);
    EXPECT_EQ(counter.most_between, 1u);
    EXPECT_EQ(watched, run(nullptr, true));
    EXPECT_EQ(watched, run(nullptr, false));
}
