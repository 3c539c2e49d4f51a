// velmor-run --expect: a program run as the test its expectation file describes, and the
// differences it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

const fs::path source_dir = VELMOR_SOURCE_DIR;

// A program that copies the file named by its first argument to OUT.TXT in upper case, counts
// the bytes, and waits for a key when there was nothing to copy.
const char kUpper[] = R"(NB upper.vlm
*endtail = INLINE { 138 30 128 0 183 0 198 135 129 0 0 };
*from = 0;
*to = 0;
*c = 0;
*count = 0;
*going = 1;
do endtail;
open(from) = 130;
create(to) = "OUT.TXT";
while going {
    in file(from) c;
    if eof then going = 0 else {
        if (c & 255) > 96 & (c & 255) < 123 then c -= 32;
        out file(to) c;
        count += 1
    }
};
close(from) = 1;
close(to) = 1;
if count = 0 then in tty c;
print stu count, " bytes", EoL
FIN
)";

struct Checked {
    int status;
    std::string out; // standard output, then standard error
};

Checked expect(const fs::path &dir, const std::string &expectation, const std::string &options) {
    write_file(dir / "upper.expect", expectation);
    Checked r;
    r.status = support::shell("cd " + support::quoted(dir.string()) + " && " + VELMOR_RUN_BIN +
                                  " --expect upper.expect " + options + " upper.com 2>&1",
                              &r.out);
    return r;
}

// An expectation, the options beside it, and the status and the start of the output they give.
struct Case {
    std::string expectation, options;
    int status;
    std::string out;
};

void expect_each(const fs::path &dir, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        Checked r = expect(dir, c.expectation, c.options);
        EXPECT_EQ(r.status, c.status) << c.expectation;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.expectation;
    }
}

class Expect : public testing::Test {
  protected:
    void SetUp() override {
        dir = temp_dir();
        write_file(dir / "upper.vlm", kUpper);
        ASSERT_EQ(support::shell("cd " + support::quoted(dir.string()) + " && " + VELMOR_BIN +
                                 " -q upper.vlm upper.com -m upper.map"),
                  0);
    }
    fs::path dir;
};

const char kPasses[] = R"(# the keys are not needed, but typing them does no harm
keys "x"
arguments "IN.TXT"
given IN.TXT "Hello\n"
prints "6 bytes\n"
file OUT.TXT "HELLO\n"
count = 6
going = 0
)";

TEST_F(Expect, ARunAsExpectedPrintsNothing) {
    Checked r = expect(dir, kPasses, "--map upper.map");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The run had a directory of its own: none of its files are here.
    EXPECT_FALSE(fs::exists(dir / "OUT.TXT"));
    EXPECT_FALSE(fs::exists(dir / "IN.TXT"));
}

TEST_F(Expect, WhatDiffersIsShownAndFailsTheRun) {
    const std::vector<Case> cases = {
        // A variable as expected is no difference.
        {"arguments \"IN.TXT\"\ngiven IN.TXT \"ab\\ncd\\n\"\nprints \"5 bytes\\n\"\n"
         "file OUT.TXT \"AB\\nCD\\nEF\\n\"\ncount = 6\n",
         "--map upper.map", 1,
         "upper.com differs from upper.expect:\n"
         "prints (- expected, + printed):\n- 5 bytes\\n\n+ 6 bytes\\n\n"
         "file OUT.TXT (- expected, + left):\n  AB\\n\n  CD\\n\n- EF\\n\n"},
        {"arguments \"IN.TXT\"\ngiven IN.TXT \"ab\\ncd\\n\"\nprints \"6 bytes\\n\"\n"
         "file OUT.TXT \"AB\\nXY\\n\"\nfile GONE.TXT \"\"\ncount = 5\n",
         "--map upper.map", 1,
         "upper.com differs from upper.expect:\ncount = 6, expected 5\n"
         "file OUT.TXT (- expected, + left):\n  AB\\n\n- XY\\n\n+ CD\\n\n"
         "file GONE.TXT: not there\n"},
        // No argument: the program waits for a key that never comes.
        {"prints \"0 bytes\\n\"\n", "", 1,
         "upper.com differs from upper.expect:\nthe program did not exit: waiting for a key, "
         "none left to feed, at 1000:"},
    };
    expect_each(dir, cases);
    // The whole of it, where nothing depends on the machine's addresses.
    EXPECT_EQ(expect(dir, cases[1].expectation, "--map upper.map").out, cases[1].out);
}

TEST_F(Expect, BadExpectationsAndOptionsAreRefused) {
    expect_each(
        dir,
        {
            {"x = 1\n", "", 121,
             "velmor-run: upper.expect names variables: give the program's map with "
             "--map\n"},
            {"prints 5\nsome words\ngiven ../NOTES.TXT \"x\"\nfile\nn = 70000\n", "", 121,
             "velmor-run: upper.expect: line 1: prints needs a string in double quotes\n"
             "velmor-run: upper.expect: line 2: cannot read 'some words'\n"
             "velmor-run: upper.expect: line 3: '../NOTES.TXT' is no file name of the program's "
             "directory\n"
             "velmor-run: upper.expect: line 4: file needs a file name and its bytes in double "
             "quotes\n"
             "velmor-run: upper.expect: line 5: the value of n must be a number from -32768 to "
             "65535\n"},
            {"", "--keys x", 121,
             "velmor-run: --expect gives the keys, the files and the arguments: leave out --keys, "
             "--dir and the arguments\n"},
            {"", "--dir .", 121,
             "velmor-run: --expect gives the keys, the files and the arguments: leave out --keys, "
             "--dir and the arguments\n"},
        });
}

// The example's own test, as docs/usage.md shows it.
TEST(ExpectExample, WordCountPassesItsExpectation) {
    fs::path dir = temp_dir();
    std::string out;
    EXPECT_EQ(support::shell("cd " + support::quoted(dir.string()) + " && " + VELMOR_BIN + " -q " +
                                 (source_dir / "examples/wc.vlm").string() +
                                 " wc.com -m wc.map && " + VELMOR_RUN_BIN + " --expect " +
                                 (source_dir / "examples/wc.expect").string() +
                                 " --map wc.map wc.com 2>&1",
                             &out),
              0)
        << out;
    EXPECT_EQ(out, "Success, 738 bytes written to 'wc.com'\n");
    // The manual shows the file as it is.
    EXPECT_NE(read_file(source_dir / "docs/usage.md")
                  .find("```\n" + read_file(source_dir / "examples/wc.expect") + "```\n"),
              std::string::npos);
}

} // namespace
