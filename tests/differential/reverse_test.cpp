// Running backwards against running forwards: for generated programs, the state the debugger
// shows after going back to a point (goto-point, reverse-stepi from the end) must be the
// state a plain run had at that point: the registers and all of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "driver/driver.h"
#include "generator.h"
#include "machine/core/core.h"
#include "machine/tools/debugger.h"
#include "tests/support/support.h"

namespace {

using differential::Program;

// The registers and memory, folded into one number (FNV-1a).
uint64_t state_of(const vm::Machine &m) {
    const vm::Core &c = m.internals();
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    vm::Regs r = c.read_regs();
    for (uint16_t w :
         {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.sp, r.ip, r.cs, r.ds, r.es, r.ss, r.flags}) {
        mix(uint8_t(w));
        mix(uint8_t(w >> 8));
    }
    for (uint32_t i = 0; i < vm::kMemorySize; i++) mix(c.mem[i]);
    return h;
}

// Notes the state at the chosen points of a plain run, and where the program last changed a
// host file (history cannot go back past that).
class Recorder : public vm::Observer {
  public:
    explicit Recorder(std::set<uint64_t> points) : points_(std::move(points)) {}
    void before_instruction(vm::Machine &m) override {
        uint64_t at = m.instructions();
        if (m.internals().host_writes != writes_)
            writes_ = m.internals().host_writes, last_write = at;
        if (points_.count(at) && !states.count(at) && !m.internals().cpu.repeating())
            states[at] = state_of(m);
    }
    std::map<uint64_t, uint64_t> states;
    uint64_t last_write = 0;

  private:
    std::set<uint64_t> points_;
    uint64_t writes_ = 0;
};

// Keys as a person might type them: one at each wait, and one at every fifth poll that
// finds none, the same in every run. Under the debugger they reach the program through its
// journal when it runs a stretch again.
class Typing : public vm::Frontend {
  public:
    void poll(vm::Machine &m) override {
        // Only the program's polls count: those between instructions come with the wall clock.
        if (m.internals().in_service && ++polls_ % 5 == 0) m.feed_key(0x1E, next());
    }
    vm::KeyWait wait_key(const vm::Machine &, std::chrono::steady_clock::time_point,
                         std::vector<vm::Key> &keys) override {
        if (waits_++ > 50) return vm::KeyWait::Exhausted;
        keys.push_back({0x1E, next()});
        return vm::KeyWait::Got;
    }

  private:
    uint8_t next() { return uint8_t('a' + typed_++ % 26); }
    int polls_ = 0, waits_ = 0, typed_ = 0;
};

struct PlainRun {
    uint64_t instructions;
    std::map<uint64_t, uint64_t> states;
    uint64_t last_write;
};

PlainRun plain_run(const std::vector<uint8_t> &image, const Program &p, std::set<uint64_t> points) {
    support::TempDir dir;
    vm::Machine m(dir.path.string());
    m.load_com(image);
    for (auto [scan, ch] : p.keys) m.feed_key(scan, ch);
    Recorder r(std::move(points));
    Typing typing;
    m.set_frontend(&typing);
    m.set_observer(&r);
    vm::RunResult result = m.run({});
    return {result.instructions, r.states, r.last_write};
}

// At each prompt: checks the state the last command left against the plain run's, then
// gives the next command.
class Checker : public vm::CommandSource {
  public:
    Checker(vm::Machine &m, std::vector<std::pair<std::string, uint64_t>> steps,
            const std::map<uint64_t, uint64_t> &states)
        : m_(m), steps_(std::move(steps)), states_(states) {}
    bool read(const char *, std::string &line) override {
        if (next_ > 0 && steps_[next_ - 1].second != UINT64_MAX) {
            uint64_t point = steps_[next_ - 1].second;
            EXPECT_EQ(m_.instructions(), point) << steps_[next_ - 1].first;
            auto it = states_.find(point);
            if (it != states_.end()) {
                EXPECT_EQ(state_of(m_), it->second)
                    << steps_[next_ - 1].first << " (seed " << seed << ")";
                checked++;
            }
        }
        if (next_ == steps_.size()) return false;
        line = steps_[next_++].first;
        return true;
    }
    int checked = 0;
    uint32_t seed = 0;

  private:
    vm::Machine &m_;
    std::vector<std::pair<std::string, uint64_t>> steps_;
    const std::map<uint64_t, uint64_t> &states_;
    size_t next_ = 0;
};

TEST(Reverse, GoingBackGivesTheStateOfTheForwardRun) {
    const uint64_t interval = 97, budget_mib = 64;
    int checked = 0, programs = 0;
    for (uint32_t seed = 0; programs < 40 && seed < 400; seed += 2) {
        Program p = differential::generate(seed);
        Compilation c = compile_source(differential::source(p));
        if (!c.ok || !c.diagnostics.empty()) continue;
        PlainRun whole = plain_run(c.image, p, {});
        uint64_t end = whole.instructions;
        if (end < 100) continue;
        programs++;
        // Points spread over the run, some across snapshot intervals, some at its end.
        std::mt19937 rng(seed);
        std::set<uint64_t> points = {end - 1, end > 20'004 ? end - 20'001 : end / 2};
        for (int i = 0; i < 8; i++) points.insert(4 + rng() % (end - 4));
        std::set<uint64_t> with_before = points;
        for (uint64_t at : points) with_before.insert(at - 3);
        PlainRun forward = plain_run(c.image, p, with_before);
        // From the end, in a shuffled order: back and forward, and three instructions back
        // from each.
        std::vector<std::pair<std::string, uint64_t>> steps = {{"continue", UINT64_MAX}};
        std::vector<uint64_t> order(points.begin(), points.end());
        std::shuffle(order.begin(), order.end(), rng);
        for (uint64_t at : order) {
            // Points up to the count of a host write are before it (see History).
            if (at - 3 <= forward.last_write) continue;
            steps.push_back({"goto-point " + std::to_string(at), at});
            steps.push_back({"reverse-stepi 3", at - 3});
        }
        support::TempDir dir;
        vm::Machine m(dir.path.string());
        m.load_com(c.image);
        for (auto [scan, ch] : p.keys) m.feed_key(scan, ch);
        std::FILE *out = std::tmpfile();
        Checker check(m, steps, forward.states);
        check.seed = seed;
        Typing typing;
        m.set_frontend(&typing);
        vm::Debugger d(m, nullptr, check, out);
        // Snapshots close together, so that most points are reached from one of many, and a
        // budget small enough that the oldest go.
        d.set_history_budget(uint64_t(budget_mib) << 20, interval);
        m.set_observer(&d);
        vm::RunResult r = m.run({});
        d.finished(r);
        std::fclose(out);
        checked += check.checked;
    }
    EXPECT_GE(programs, 20);
    EXPECT_GE(checked, 200);
    std::printf("%d programs, %d points checked\n", programs, checked);
}

// The debugger without a terminal, as a debug adapter or a web page drives it: commands in,
// lines to a sink, and what it holds read between commands.
TEST(Reverse, TheDebuggerServesAFrontEndOfItsOwn) {
    const char source[] = "*n = 0;\n*total = 0;\nwhile n < 5 {\n  n += 1;\n  total += n\n};\n"
                          "FIN\n";
    Compilation c = compile_source(source);
    ASSERT_TRUE(c.ok);
    std::string error;
    std::optional<vm::ProgramMap> map = vm::ProgramMap::parse(map_text(c, source, "p.vlm"), error);
    ASSERT_TRUE(map) << error;

    struct Step {
        const char *command;
        std::function<void(vm::Debugger &)> check; // of what the command left
    };
    vm::Debugger *debugger = nullptr;
    std::vector<std::string> lines;
    uint64_t watched_at = 0;
    std::vector<Step> steps = {
        {"break 5 if total > 5", [](vm::Debugger &d) { EXPECT_EQ(d.breakpoints().size(), 1u); }},
        {"continue",
         [](vm::Debugger &d) {
             EXPECT_EQ(d.last_stop().reason, "breakpoint 1, line 5");
             std::string error;
             auto v = d.evaluate("n * 10 + total", error);
             ASSERT_TRUE(v) << error;
             EXPECT_EQ(v->value, 46); // n = 4, total = 6
         }},
        {"watch total",
         [&](vm::Debugger &d) {
             EXPECT_EQ(d.watches().size(), 1u);
             watched_at = d.point();
         }},
        {"reverse-continue",
         [&](vm::Debugger &d) {
             EXPECT_EQ(d.last_stop().reason, "watch 2: total changed from 3 to 6");
             EXPECT_LT(d.point(), watched_at);
             EXPECT_EQ(d.oldest_point(), 0u);
             std::string error;
             EXPECT_EQ(d.evaluate("total", error)->value, 3);
         }},
        {"display n", [](vm::Debugger &d) { EXPECT_EQ(d.displays().size(), 1u); }},
        {"goto-point 0", [](vm::Debugger &d) { EXPECT_EQ(d.point(), 0u); }},
    };
    class Driver : public vm::CommandSource {
      public:
        Driver(std::vector<Step> &steps, vm::Debugger *&d) : steps_(steps), d_(d) {}
        bool read(const char *, std::string &line) override {
            if (next_ > 0) steps_[next_ - 1].check(*d_);
            if (next_ == steps_.size()) return false;
            line = steps_[next_++].command;
            return true;
        }

      private:
        std::vector<Step> &steps_;
        vm::Debugger *&d_;
        size_t next_ = 0;
    } driver(steps, debugger);

    support::TempDir dir;
    vm::Machine m(dir.path.string());
    m.load_com(c.image);
    vm::Debugger d(m, &*map, driver, stdout);
    debugger = &d;
    d.set_sink([&](const std::string &line) { lines.push_back(line); });
    m.set_observer(&d);
    vm::RunResult r = m.run({});
    d.finished(r);
    // Every line went to the sink, one at a time.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "program loaded; map read; stopped before its first instruction");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1: n = 0"), lines.end());
    for (const std::string &l : lines) EXPECT_EQ(l.find('\n'), std::string::npos) << l;
}

// A file read again gives what it gave the first time, though the host file changed since.
TEST(Reverse, AFileReadAgainGivesWhatItGaveBefore) {
    const char source[] = "*f = 0;\n*c = 0;\n*sum = 0;\nopen(f) = \"IN.TXT\";\n"
                          "in file(f) c;\nsum += c;\nin file(f) c;\nsum += c;\nFIN\n";
    Compilation c = compile_source(source);
    ASSERT_TRUE(c.ok) << c.diagnostics;
    std::string error;
    std::optional<vm::ProgramMap> map = vm::ProgramMap::parse(map_text(c, source, "p.vlm"), error);
    ASSERT_TRUE(map) << error;
    support::TempDir dir;
    dir.write("IN.TXT", "AB");
    std::vector<uint16_t> sums;
    struct Driver : vm::CommandSource {
        std::vector<std::string> commands = {"continue", "goto-point 0", "continue"};
        std::function<void()> at_prompt;
        size_t next = 0;
        bool read(const char *, std::string &line) override {
            at_prompt();
            if (next == commands.size()) return false;
            line = commands[next++];
            return true;
        }
    } driver;
    vm::Machine m(dir.path.string());
    m.load_com(c.image);
    std::FILE *out = std::tmpfile();
    vm::Debugger d(m, &*map, driver, out);
    driver.at_prompt = [&] {
        if (driver.next != 1 && driver.next != 3) return; // after each run to the end
        std::string error;
        sums.push_back(d.evaluate("sum", error)->value);
        dir.write("IN.TXT", "YZ"); // another process writes the file meanwhile
    };
    m.set_observer(&d);
    vm::RunResult r = m.run({});
    d.finished(r);
    std::fclose(out);
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0], 'A' + 'B');
    EXPECT_EQ(sums[1], 'A' + 'B'); // read again from the history, not from the changed file
}

} // namespace
