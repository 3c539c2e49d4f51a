// Generated programs against DOSBox: each seed gives a program (see generator.h) that runs in
// DOSBox (all of a batch in one boot) and in the machine; the screen, cursor, mode, frame,
// palette, border and files must agree. A disagreement is shrunk to the fewest steps that
// still disagree and reported with its seed, so that it can be replayed with
//   VELMOR_DIFFERENTIAL_FIRST=SEED VELMOR_DIFFERENTIAL_COUNT=1 build/tests/differential_tests
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "driver/driver.h"
#include "generator.h"
#include "tests/dosbox/crosscheck.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using differential::Program;

namespace {

uint32_t setting(const char *name, uint32_t fallback) {
    const char *v = std::getenv(name);
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 10)) : fallback;
}

// The program's image: compiled in-process, or assembled with nasm. Empty when the
// generated program does not build, which is the generator's fault.
std::vector<uint8_t> build(const Program &p, std::string *log) {
    std::string text = differential::source(p);
    if (p.kind == differential::Kind::Velmor) {
        Compilation c = compile_source(text);
        if (!c.ok || !c.diagnostics.empty()) {
            *log = c.diagnostics;
            return {};
        }
        return c.image;
    }
    support::TempDir dir;
    fs::path src = dir.path / "p.asm", out = dir.path / "p.com";
    support::write_file(src, text);
    if (support::shell("nasm -f bin -o " + support::quoted(out.string()) + " " +
                           support::quoted(src.string()) + " 2>&1",
                       log) != 0)
        return {};
    std::string image = support::read_file(out);
    return {image.begin(), image.end()};
}

dosbox::Case case_of(const Program &p, std::string *log) {
    return {"seed " + std::to_string(p.seed), build(p, log), p.keys};
}

// DOSBox's outcomes, in as few boots as possible: a program that DOSBox does not finish
// stops the boot, and the programs after it run in the next one.
std::vector<dosbox::Outcome> dosbox_outcomes(const std::vector<dosbox::Case> &cases) {
    std::vector<dosbox::Outcome> out;
    while (out.size() < cases.size()) {
        std::vector<dosbox::Case> rest(cases.begin() + long(out.size()), cases.end());
        std::vector<dosbox::Outcome> got = dosbox::run_in_dosbox(rest, 20 + int(rest.size()) / 2);
        size_t done = 0;
        while (done < got.size() && got[done].failure.empty()) done++;
        out.insert(out.end(), got.begin(), got.begin() + long(std::min(done + 1, got.size())));
    }
    return out;
}

// The first difference of each program ("" where they agree), all in one DOSBox boot. Unless
// DOSBox is to run all of them, programs that the machine does not finish (a shrunk one may
// wait for a key that is no longer given) are left out of it: each would hold the boot up
// until its time runs out. Their difference is the machine's failure.
std::vector<std::string> differences(const std::vector<Program> &programs, bool all) {
    std::vector<dosbox::Case> cases;
    std::vector<dosbox::Outcome> got;
    std::vector<size_t> in_dosbox;
    for (const Program &p : programs) {
        std::string log;
        cases.push_back(case_of(p, &log));
        got.push_back(dosbox::run_in_machine(cases.back()));
        if (all || got.back().failure.empty()) in_dosbox.push_back(cases.size() - 1);
    }
    std::vector<dosbox::Case> run;
    for (size_t i : in_dosbox) run.push_back(cases[i]);
    std::vector<dosbox::Outcome> wanted(cases.size());
    std::vector<dosbox::Outcome> ran = dosbox_outcomes(run);
    for (size_t k = 0; k < in_dosbox.size(); k++) wanted[in_dosbox[k]] = ran[k];
    std::vector<std::string> out;
    for (size_t i = 0; i < cases.size(); i++) out.push_back(dosbox::difference(wanted[i], got[i]));
    return out;
}

// What a difference is about, without its figures: "pixel ", "file LOG.BIN byte ", "DOSBox: "
// and so on. A shrunk program must keep the kind of its difference, or it would drift to
// another fault (a key left out can turn a program into one that reads what the generator
// never asks for).
std::string kind_of(const std::string &difference) {
    return difference.substr(0, difference.find_first_of("0123456789\n"));
}

// Delta debugging: drops runs of steps, halves first, while the program still disagrees
// with DOSBox in the same way. Each round tries every candidate in one DOSBox boot.
Program shrink(Program p, const std::string &kind) {
    for (;;) {
        std::vector<Program> candidates;
        size_t n = p.steps.size();
        for (size_t chunk = n / 2; chunk >= 1; chunk /= 2) {
            for (size_t at = 0; at < n; at += chunk) {
                Program c = p;
                c.steps.erase(c.steps.begin() + long(at),
                              c.steps.begin() + long(std::min(n, at + chunk)));
                candidates.push_back(c);
            }
        }
        for (size_t k = p.keys.size(); k > 0; k--) { // keys left over at the end
            Program c = p;
            c.keys.resize(k - 1);
            candidates.push_back(c);
        }
        if (candidates.empty()) return p;
        std::vector<std::string> d = differences(candidates, kind.rfind("DOSBox: ", 0) == 0);
        std::optional<size_t> best;
        for (size_t i = 0; i < candidates.size(); i++) {
            if (d[i].empty() || kind_of(d[i]) != kind) continue;
            auto size = [&](size_t k) {
                return candidates[k].steps.size() + candidates[k].keys.size();
            };
            if (!best || size(i) < size(*best)) best = i;
        }
        if (!best) return p;
        p = candidates[*best];
    }
}

std::string keys_of(const Program &p) {
    std::string s;
    char buf[16];
    for (auto [scan, ch] : p.keys) {
        std::snprintf(buf, sizeof buf, " %02X:%02X", scan, ch);
        s += buf;
    }
    return s.empty() ? " none" : s;
}

TEST(Differential, GeneratedProgramsAgreeWithDosBox) {
    if (!dosbox::available()) GTEST_SKIP() << "dosbox or nasm is not installed";
    const uint32_t first = setting("VELMOR_DIFFERENTIAL_FIRST", 0);
    const uint32_t count = setting("VELMOR_DIFFERENTIAL_COUNT", 500);
    const bool shrinking = setting("VELMOR_DIFFERENTIAL_SHRINK", 1) != 0;
    const uint32_t batch = 100;
    uint32_t disagreements = 0, unsteady = 0;
    if (setting("VELMOR_DIFFERENTIAL_PRINT", 0)) { // the programs only, to read or replay
        for (uint32_t seed = first; seed < first + count; seed++) {
            Program p = differential::generate(seed);
            std::printf("keys%s\n%s", keys_of(p).c_str(), differential::source(p).c_str());
        }
        return;
    }
    for (uint32_t start = first; start < first + count; start += batch) {
        std::vector<Program> programs;
        std::vector<dosbox::Case> cases;
        for (uint32_t seed = start; seed < std::min(first + count, start + batch); seed++) {
            programs.push_back(differential::generate(seed));
            std::string log;
            cases.push_back(case_of(programs.back(), &log));
            if (!cases.back().image.empty()) continue;
            ADD_FAILURE() << "seed " << seed << " does not build:\n"
                          << log << differential::source(programs.back());
            programs.pop_back();
            cases.pop_back();
        }
        std::vector<dosbox::Outcome> wanted = dosbox_outcomes(cases);
        for (size_t i = 0; i < cases.size(); i++) {
            std::string d = dosbox::difference(wanted[i], dosbox::run_in_machine(cases[i]));
            if (d.empty()) continue;
            // DOSBox runs with cycles=max, at the host's pace, after the other programs of the
            // boot: a result that depends on either is not the machine's to match. So only a
            // program that disagrees again, alone in a fresh boot, counts.
            if (differences({programs[i]}, true)[0].empty()) {
                unsteady++;
                std::fprintf(stderr, "seed %u disagreed in its boot but not alone: %s\n",
                             programs[i].seed, d.substr(0, d.find('\n')).c_str());
                continue;
            }
            disagreements++;
            std::fprintf(stderr, "seed %u disagrees with DOSBox: %s\n", programs[i].seed,
                         d.substr(0, d.find('\n')).c_str());
            if (!shrinking) {
                ADD_FAILURE() << "seed " << programs[i].seed << " disagrees with DOSBox: " << d
                              << "\nkeys" << keys_of(programs[i]) << ":\n"
                              << differential::source(programs[i]);
                continue;
            }
            // A program that DOSBox does not finish is the generator's fault; shrunk too.
            Program small = shrink(programs[i], kind_of(d));
            std::string again = differences({small}, true)[0];
            ADD_FAILURE() << "seed " << programs[i].seed << " disagrees with DOSBox: " << d
                          << "\nshrunk to " << small.steps.size() << " of "
                          << programs[i].steps.size() << " steps, keys" << keys_of(small) << ":\n"
                          << differential::source(small) << "which gives: " << again;
        }
    }
    std::printf("%u generated programs from seed %u, %u disagreements\n", count, first,
                disagreements);
    if (unsteady)
        std::printf("%u more disagreed in their boot but agreed alone in a fresh one\n", unsteady);
}

} // namespace
