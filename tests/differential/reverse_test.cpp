// Running backwards against running forwards: for generated programs, the state the debugger
// shows after going back to a point (goto-point, reverse-stepi from the end) must be the
// state a plain run had at that point: the registers and all of memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "driver/driver.h"
#include "generator.h"
#include "machine/core.h"
#include "machine/debugger.h"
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
        if (++polls_ % 5 == 0 && m.internals().in_service) m.feed_key(0x1E, next());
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

} // namespace
