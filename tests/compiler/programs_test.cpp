// The programs of tests/programs, each run in the machine and compared with what it is
// expected to print and leave behind.
//
// NAME.vlm is a VELMOR program; NAME.expect beside it says what a run of it must show, one
// fact a line:
//
//   # a comment                 ignored, like empty lines
//   x = 5                       the word in variable x after the run (-1 stands for 65535)
//   prints "25 6\n"             everything the program writes to the console, as a C string
//                               with \n, \t, \", \\ and \xNN; without the line it prints nothing
//   keys "ab\r"                 keys typed before the run, in the machine's escape syntax
//   given NOTES.TXT "abc\n"     a file in the program's directory before the run
//   file SHOUT.TXT "ABC\n"      a file the program leaves there, with all its bytes
//
// Every program must also compile without a diagnostic and exit with the stack as it found
// it. To add a test, add the two files; the table finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const fs::path programs_dir = fs::path(VELMOR_SOURCE_DIR) / "tests" / "programs";

struct Expectation {
    std::vector<std::pair<std::string, int>> vars;
    std::string prints;
    std::string keys;
    std::vector<std::pair<std::string, std::string>> given, files; // name and bytes
};

// The C string that starts at `text`'s first double quote; false when it is malformed.
bool c_string(const std::string &text, std::string &value) {
    std::size_t at = text.find('"');
    if (at == std::string::npos || text.size() < at + 2 || text.back() != '"') return false;
    value.clear();
    for (std::size_t i = at + 1; i + 1 < text.size(); i++) {
        char c = text[i];
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i + 1 >= text.size()) return false;
        switch (text[i]) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'x':
            if (i + 3 >= text.size()) return false;
            value += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default: return false;
        }
    }
    return true;
}

// Reads NAME.expect; a line it cannot read fails the test.
Expectation read_expectation(const fs::path &path) {
    Expectation e;
    std::istringstream in(read_file(path));
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "prints" || first == "keys") {
            std::string &into = first == "prints" ? e.prints : e.keys;
            if (!c_string(line, into)) ADD_FAILURE() << path << ":" << number << ": bad string";
        } else if (first == "given" || first == "file") {
            auto &into = first == "given" ? e.given : e.files;
            std::string bytes;
            if (second.empty() || !c_string(line.substr(line.find(second) + second.size()), bytes))
                ADD_FAILURE() << path << ":" << number << ": bad file";
            into.emplace_back(second, bytes);
        } else if (second == "=") {
            int value = 0;
            words >> value;
            if (!words) ADD_FAILURE() << path << ":" << number << ": bad value";
            e.vars.emplace_back(first, value);
        } else {
            ADD_FAILURE() << path << ":" << number << ": cannot read '" << line << "'";
        }
    }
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
        Expectation e = read_expectation(expect_file);
        std::string source = read_file(programs_dir / (name + ".vlm"));
        std::string dir = temp_dir();
        for (const auto &[file, bytes] : e.given) write_file(fs::path(dir) / file, bytes);
        Program p = run(source, e.keys, dir);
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
