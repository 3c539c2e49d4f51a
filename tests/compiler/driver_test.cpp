// The velmor command: file lookup, output naming, the image, outcome lines and statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string quoted(const std::string &arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

Outcome velmor(const fs::path &dir, const std::vector<std::string> &args) {
    std::string command = "cd " + quoted(dir.string()) + " && " + quoted(VELMOR_BIN);
    for (const std::string &a : args) command += " " + quoted(a);
    command += " >.stdout 2>.stderr";
    int raw = std::system(command.c_str());
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / ".stdout"),
              slurp(dir / ".stderr")};
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return o;
}

const std::string banner = "VELMOR2 to 8086 compiler (c) 2026 the VELMOR developers\n";

std::string bytes(std::initializer_list<int> list) {
    std::string b;
    for (int x : list) b += static_cast<char>(x);
    return b;
}

const std::string fin_image =
    bytes({0xE9, 0x17, 0x00, 0x90, 0x26, 0x01}) + std::string(20, '\0') +
    bytes({0xB8, 0x0E, 0x00, 0xA3, 0x18, 0x01, 0x32, 0xC0, 0xB4, 0x4C, 0xCD, 0x21});

TEST(Driver, FinCompilesToTheSmallestProgram) {
    fs::path dir = temp_dir();
    write(dir / "a.vlm", "FIN\n");
    Outcome o = velmor(dir, {"a.vlm"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner + "Success, 38 bytes written to 'out.com'\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(slurp(dir / "out.com"), fin_image);
}

TEST(Driver, TextAfterFinIsNeverRead) {
    fs::path dir = temp_dir();
    write(dir / "a.vlm", "FIN\n\"unterminated {{{ \x01\xff\x7f");
    EXPECT_EQ(velmor(dir, {"a.vlm", "a.com"}).status, 0);
    EXPECT_EQ(slurp(dir / "a.com"), fin_image);
}

TEST(Driver, FailedCompileLeavesAnEmptyOutput) {
    fs::path dir = temp_dir();
    write(dir / "a.vlm", "FIN");
    Outcome o = velmor(dir, {"a.vlm", "b.com"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner);
    const std::string ending = "Error (token '', line 0): Could not find FIN.\n"
                               "Failure: could not compile 'a.vlm'\n";
    ASSERT_GE(o.err.size(), ending.size());
    EXPECT_EQ(o.err.substr(o.err.size() - ending.size()), ending);
    ASSERT_TRUE(fs::exists(dir / "b.com"));
    EXPECT_EQ(fs::file_size(dir / "b.com"), 0u);
}

TEST(Driver, ModuleEndsWithReturn) {
    fs::path dir = temp_dir();
    for (std::string source : {"MODULE = { } END MODULE", "MODULE { } anything at all"}) {
        write(dir / "m.vlm", source);
        Outcome o = velmor(dir, {"m.vlm", "m.com"});
        EXPECT_EQ(o.out, banner + "Success, 33 bytes written to 'm.com'\n") << source;
        EXPECT_EQ(slurp(dir / "m.com"), bytes({0xE9, 0x17, 0x00, 0x90, 0x21, 0x01}) +
                                            std::string(20, '\0') +
                                            bytes({0xB8, 0x0E, 0x00, 0xA3, 0x18, 0x01, 0xC3}))
            << source;
    }
}

TEST(Driver, ProjectDirectoryNamesTheOutputAfterTheSource) {
    fs::path dir = temp_dir();
    write(dir / "prj" / "foo.vlm", "FIN\n");
    Outcome o = velmor(dir, {"foo", "bar"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner + "Success, 38 bytes written to 'foo.com'\n");
    EXPECT_EQ(slurp(dir / "foo.com"), fin_image);
    EXPECT_FALSE(fs::exists(dir / "bar"));

    // A source found under its own name keeps the default output name.
    write(dir / "foo", "FIN\n");
    EXPECT_EQ(velmor(dir, {"foo"}).out, banner + "Success, 38 bytes written to 'out.com'\n");
}

TEST(Driver, LongNamesWork) {
    fs::path dir = temp_dir();
    std::string deep;
    for (int i = 0; i < 6; i++) deep += std::string(40, 'a' + i) + "/";
    write(dir / "prj" / (deep + "p.vlm"), "FIN\n");
    fs::create_directories(dir / deep);
    Outcome o = velmor(dir, {deep + "p"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(dir / (deep + "p.com")), fin_image);
}

TEST(Driver, Failures) {
    fs::path dir = temp_dir();
    write(dir / "a.vlm", "FIN\n");
    fs::create_directories(dir / "folder");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "usage: velmor SOURCE [OUTPUT]\n"},
        {{"missing.vlm", "x.com"}, "Failure: could not open input file 'missing.vlm'\n"},
        {{"folder", "x.com"}, "Failure: could not open input file 'folder'\n"},
        {{"a.vlm", "no/such/dir/x.com"},
         "Failure: could not open output file 'no/such/dir/x.com'\n"},
        {{"a.vlm", "/dev/full"}, "Failure: could not write output file '/dev/full'\n"},
        {{"a.vlm", "a.vlm"}, "Failure: output file 'a.vlm' is the source file\n"},
        {{"a.vlm", "./a.vlm"}, "Failure: output file './a.vlm' is the source file\n"},
    };
    for (const Case &c : cases) {
        Outcome o = velmor(dir, c.args);
        EXPECT_EQ(o.status, 1) << c.err;
        EXPECT_EQ(o.out, banner) << c.err;
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_FALSE(fs::exists(dir / "x.com"));
    EXPECT_EQ(slurp(dir / "a.vlm"), "FIN\n");
}

TEST(Driver, OutputThroughALinkToTheSourceIsRefused) {
    fs::path dir = temp_dir();
    write(dir / "a.vlm", "FIN\n");
    fs::create_symlink("a.vlm", dir / "link.com");
    EXPECT_EQ(velmor(dir, {"a.vlm", "link.com"}).status, 1);
    EXPECT_EQ(slurp(dir / "a.vlm"), "FIN\n");
}

} // namespace
