// The programs of tests/programs, each run in the machine and compared with what it is
// expected to print and leave behind.
//
// NAME.vlm is a VELMOR program; NAME.expect beside it says what a run of it must show, in the
// format machine/tools/expect.h describes (velmor-run --expect reads it too). Every program must
// also compile without a diagnostic and exit with the stack as it found it. To add a test, add the
// two files; the table finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "machine/tools/expect.h"

namespace fs = std::filesystem;

namespace {

const fs::path programs_dir = fs::path(VELMOR_SOURCE_DIR) / "tests" / "programs";

// Reads NAME.expect; a line it cannot read fails the test.
vm::Expectation read_expectation(const fs::path &path) {
    std::vector<std::string> errors;
    vm::Expectation e = vm::parse_expectation(read_file(path), errors);
    for (const std::string &error : errors) ADD_FAILURE() << path << ": " << error;
    return e;
}

std::vector<std::string> program_names() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(programs_dir))
        if (entry.path().extension() == ".vlm") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Programs, EachPrintsAndLeavesWhatItsExpectFileSays) {
    std::vector<std::string> names = program_names();
    EXPECT_GE(names.size(), 50u);
    for (const std::string &name : names) {
        SCOPED_TRACE("tests/programs/" + name + ".vlm");
        fs::path expect_file = programs_dir / (name + ".expect");
        ASSERT_TRUE(fs::exists(expect_file)) << "no " << name << ".expect";
        vm::Expectation e = read_expectation(expect_file);
        std::string source = read_file(programs_dir / (name + ".vlm"));
        std::string dir = temp_dir();
        for (const auto &[file, bytes] : e.given) write_file(fs::path(dir) / file, bytes);
        Program p = run_with_arguments(source, e.keys, dir, e.arguments);
        EXPECT_EQ(p.compiled.diagnostics, "");
        ASSERT_TRUE(p.exited()) << p.result.message;
        EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
        EXPECT_EQ(p.machine->console_output(), e.prints);
        for (const auto &[var, value] : e.vars)
            EXPECT_EQ(p.var(var), static_cast<uint16_t>(value)) << var;
        for (const auto &[file, bytes] : e.files)
            EXPECT_EQ(read_file(fs::path(dir) / file), bytes) << file;
    }
}

// An .expect file without its program would be a test that never runs.
TEST(Programs, EveryExpectFileHasItsProgram) {
    for (const auto &entry : fs::directory_iterator(programs_dir)) {
        fs::path program = entry.path();
        if (program.extension() != ".expect") continue;
        EXPECT_TRUE(fs::exists(program.replace_extension(".vlm"))) << entry.path();
    }
}

} // namespace
