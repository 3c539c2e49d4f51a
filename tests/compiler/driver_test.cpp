// The velmor command: file lookup, output naming, the image, outcome lines and statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

using support::quoted;

// Runs velmor in `dir`; `shell` goes before the command (a pipe into it, a ulimit).
Outcome velmor(const fs::path &dir, const std::vector<std::string> &args,
               const std::string &shell = "") {
    std::string command = "cd " + quoted(dir.string()) + " && " + shell + quoted(VELMOR_BIN);
    for (const std::string &a : args) command += " " + quoted(a);
    command += " >.stdout 2>.stderr";
    int raw = std::system(command.c_str());
    Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / ".stdout"),
              read_file(dir / ".stderr")};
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
    write_file(dir / "a.vlm", "FIN\n");
    Outcome o = velmor(dir, {"a.vlm"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner + "Success, 38 bytes written to 'out.com'\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_file(dir / "out.com"), fin_image);
}

TEST(Driver, TextAfterFinIsNeverRead) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n\"unterminated {{{ \x01\xff\x7f");
    EXPECT_EQ(velmor(dir, {"a.vlm", "a.com"}).status, 0);
    EXPECT_EQ(read_file(dir / "a.com"), fin_image);
}

// The files in a directory, to see that no temporary file is left behind.
std::set<std::string> files_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

TEST(Driver, AFailureKeepsTheEarlierBuild) {
    fs::path dir = temp_dir();
    // An image of about 2 KiB, beyond the 512-byte file size limit of the second case.
    write_file(dir / "big.vlm", repeat("print \"" + std::string(200, 'x') + "\";\n", 10) + "FIN\n");
    write_file(dir / "nofin.vlm", "FIN");
    struct Case {
        std::vector<std::string> args;
        std::string shell, err_ending;
    } cases[] = {
        {{"nofin.vlm", "b.com"},
         "",
         "Error (token '', line 0): Could not find FIN.\nFailure: could not compile 'nofin.vlm'\n"},
        {{"big.vlm", "b.com"}, "ulimit -f 1; ", "Failure: could not write output file 'b.com'\n"},
    };
    for (const Case &c : cases) {
        fs::remove(dir / "b.com");
        Outcome o = velmor(dir, c.args, c.shell);
        EXPECT_EQ(o.status, 1) << c.err_ending;
        EXPECT_EQ(o.out, banner);
        ASSERT_GE(o.err.size(), c.err_ending.size());
        EXPECT_EQ(o.err.substr(o.err.size() - c.err_ending.size()), c.err_ending);
        EXPECT_FALSE(fs::exists(dir / "b.com")) << c.err_ending;

        write_file(dir / "b.com", fin_image);
        EXPECT_EQ(velmor(dir, c.args, c.shell).status, 1);
        EXPECT_EQ(read_file(dir / "b.com"), fin_image) << c.err_ending;
        EXPECT_EQ(files_in(dir), (std::set<std::string>{"big.vlm", "nofin.vlm", "b.com"}));
    }
}

TEST(Driver, ASignalRemovesTheTemporaryFile) {
    fs::path dir = temp_dir();
    write_file(dir / "noisy.vlm", repeat("print @ ; ", 3000) + "\nFIN\n"); // 240 KB of diagnostics
    write_file(dir / "b.com", fin_image);
    ASSERT_EQ(mkfifo((dir / "unread").c_str(), 0600), 0);
    // velmor blocks writing its diagnostics into a pipe that nobody reads, while its temporary
    // file stands beside b.com; SIGTERM ends it there.
    const std::string script =
        "sleep 60 <unread & reader=$!; \"$0\" -q noisy.vlm b.com 2>unread & pid=$!; "
        "for i in $(seq 200); do ls -a | grep -q ^[.]velmor- && break; sleep 0.05; done; "
        "ls -a | grep -q ^[.]velmor- && echo temporary file; "
        "kill -TERM $pid; wait $pid; echo status $?; kill $reader";
    Outcome o = velmor(dir, {}, "sh -c '" + script + "' ");
    EXPECT_EQ(o.out, "temporary file\nstatus 143\n") << o.err;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"noisy.vlm", "b.com", "unread"}));
    EXPECT_EQ(read_file(dir / "b.com"), fin_image);

    // A listing of 300 KB into a pipe whose reader leaves after 10 bytes: SIGPIPE.
    write_file(dir / "long.vlm", "*x = 1; " + repeat("x = x + 1; ", 600) + "\nFIN\n");
    o = velmor(dir, {}, "sh -c '\"$0\" -q long.vlm b.com -l /dev/stdout | head -c 10 >/dev/null' ");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"noisy.vlm", "long.vlm", "b.com", "unread"}));
    EXPECT_EQ(read_file(dir / "b.com"), fin_image);
}

TEST(Driver, ModuleEndsWithReturn) {
    fs::path dir = temp_dir();
    for (std::string source : {"MODULE = { } END MODULE", "MODULE { } anything at all"}) {
        write_file(dir / "m.vlm", source);
        Outcome o = velmor(dir, {"m.vlm", "m.com"});
        EXPECT_EQ(o.out, banner + "Success, 33 bytes written to 'm.com'\n") << source;
        EXPECT_EQ(read_file(dir / "m.com"), bytes({0xE9, 0x17, 0x00, 0x90, 0x21, 0x01}) +
                                                std::string(20, '\0') +
                                                bytes({0xB8, 0x0E, 0x00, 0xA3, 0x18, 0x01, 0xC3}))
            << source;
    }
}

TEST(Driver, ProjectDirectoryNamesTheOutputAfterTheSource) {
    fs::path dir = temp_dir();
    write_file(dir / "prj" / "foo.vlm", "FIN\n");
    Outcome o = velmor(dir, {"foo", "bar"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, banner + "Success, 38 bytes written to 'foo.com'\n");
    EXPECT_EQ(read_file(dir / "foo.com"), fin_image);
    EXPECT_FALSE(fs::exists(dir / "bar"));

    // -o names the output in any case.
    EXPECT_EQ(velmor(dir, {"-q", "foo", "-o", "bar"}).out, "Success, 38 bytes written to 'bar'\n");
    EXPECT_EQ(read_file(dir / "bar"), fin_image);

    // A source found under its own name keeps the default output name.
    write_file(dir / "foo", "FIN\n");
    EXPECT_EQ(velmor(dir, {"foo"}).out, banner + "Success, 38 bytes written to 'out.com'\n");
}

TEST(Driver, LongNamesWork) {
    fs::path dir = temp_dir();
    std::string deep;
    for (int i = 0; i < 6; i++) deep += std::string(40, 'a' + i) + "/";
    write_file(dir / "prj" / (deep + "p.vlm"), "FIN\n");
    fs::create_directories(dir / deep);
    Outcome o = velmor(dir, {deep + "p"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(dir / (deep + "p.com")), fin_image);
}

TEST(Driver, Failures) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    fs::create_directories(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "huge.vlm", "");
    fs::resize_file(dir / "huge.vlm", (16u << 20) + 1);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "usage: velmor SOURCE [OUTPUT]\n"},
        {{"missing.vlm", "x.com"}, "Failure: could not open input file 'missing.vlm'\n"},
        {{"folder", "x.com"}, "Failure: could not open input file 'folder'\n"},
        {{"a.vlm", "no/such/dir/x.com"},
         "Failure: could not open output file 'no/such/dir/x.com'\n"},
        {{"a.vlm", "folder"}, "Failure: could not open output file 'folder'\n"},
        {{"a.vlm", ""}, "Failure: could not open output file ''\n"},
        // Devices and FIFOs are streams, written in place: this one is full, that one unread.
        {{"a.vlm", "/dev/full"}, "Failure: could not write output file '/dev/full'\n"},
        {{"a.vlm", "fifo"}, "Failure: could not open output file 'fifo'\n"},
        {{"/dev/zero", "x.com"},
         "Failure: input file '/dev/zero' is not a regular file or a pipe\n"},
        {{"huge.vlm", "x.com"}, "Failure: source too large: 'huge.vlm' holds more than 16 MiB\n"},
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
    EXPECT_EQ(read_file(dir / "a.vlm"), "FIN\n");
}

TEST(Driver, Options) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    write_file(dir / "-dash.vlm", "FIN\n");
    const std::string see_help = " (velmor --help lists the options)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err, written;
    } cases[] = {
        {{"-q", "a.vlm", "b.com"}, 0, "Success, 38 bytes written to 'b.com'\n", "", "b.com"},
        {{"a.vlm", "-o", "c.com"},
         0,
         banner + "Success, 38 bytes written to 'c.com'\n",
         "",
         "c.com"},
        {{"-od.com", "-q", "a.vlm"}, 0, "Success, 38 bytes written to 'd.com'\n", "", "d.com"},
        {{"-q", "--", "-dash.vlm", "e.com"},
         0,
         "Success, 38 bytes written to 'e.com'\n",
         "",
         "e.com"},
        {{"--version"}, 0, "velmor " VELMOR_VERSION "\n", "", ""},
        {{"-x", "a.vlm", "x.com"}, 2, "", "velmor: unknown option '-x'" + see_help, ""},
        {{"-qx", "a.vlm", "x.com"}, 2, "", "velmor: unknown option '-x'" + see_help, ""},
        {{"--output=x.com", "a.vlm"},
         2,
         "",
         "velmor: unknown option '--output=x.com'" + see_help,
         ""},
        {{"--help=x", "a.vlm"}, 2, "", "velmor: unknown option '--help=x'" + see_help, ""},
        {{"--context", "-xq", "a.vlm"}, 2, "", "velmor: unknown option '-x'" + see_help, ""},
        {{"a.vlm", "-o"}, 2, "", "velmor: a file name must follow '-o'" + see_help, ""},
        {{"a.vlm", "x.com", "y.com"}, 2, "", "velmor: too many files: 'y.com'" + see_help, ""},
        {{"-o", "x.com", "a.vlm", "y.com"},
         2,
         "",
         "velmor: the output is named twice: 'y.com'" + see_help,
         ""},
        {{"-l", "x.lst", "a.vlm", "-l", "y.lst"},
         2,
         "",
         "velmor: the listing is named twice: 'y.lst'" + see_help,
         ""},
        {{"-m", "x.map", "-m", "y.map", "a.vlm"},
         2,
         "",
         "velmor: the map is named twice: 'y.map'" + see_help,
         ""},
    };
    for (const Case &c : cases) {
        Outcome o = velmor(dir, c.args);
        EXPECT_EQ(o.status, c.status) << c.args[0];
        EXPECT_EQ(o.out, c.out) << c.args[0];
        EXPECT_EQ(o.err, c.err) << c.args[0];
        if (!c.written.empty()) {
            EXPECT_EQ(read_file(dir / c.written), fin_image) << c.args[0];
        }
    }
    EXPECT_FALSE(fs::exists(dir / "x.com"));
    EXPECT_FALSE(fs::exists(dir / "y.com"));
    EXPECT_FALSE(fs::exists(dir / "out.com"));

    for (std::string help : {"-h", "--help"}) {
        Outcome o = velmor(dir, {help});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.rfind("usage: velmor [options] SOURCE [OUTPUT]\n", 0), 0u) << o.out;
        for (const char *option : {"-o FILE", "-q", "--version"})
            EXPECT_NE(o.out.find(option), std::string::npos) << option;
    }
}

TEST(Driver, StandardInputAsSource) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    Outcome o = velmor(dir, {"-q", "-", "s.com"}, "cat a.vlm | ");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Success, 38 bytes written to 's.com'\n");
    EXPECT_EQ(read_file(dir / "s.com"), fin_image);

    o = velmor(dir, {"-q", "-", "s.com"}, "head -c 16777217 /dev/zero | ");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Failure: source too large: '-' holds more than 16 MiB\n");
    EXPECT_EQ(read_file(dir / "s.com"), fin_image);

    o = velmor(dir, {"-q", "-", "a.vlm"}, "<a.vlm ");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Failure: output file 'a.vlm' is the source file\n");
    EXPECT_EQ(read_file(dir / "a.vlm"), "FIN\n");
}

TEST(Driver, NamedPipesAsSource) {
    fs::path dir = temp_dir();
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    Outcome o = velmor(dir, {"-q", "fifo", "f.com"}, "timeout 20 ");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.substr(o.err.find("Could not find FIN")),
              "Could not find FIN.\nFailure: could not compile 'fifo'\n");
    EXPECT_FALSE(fs::exists(dir / "f.com"));

    // A named pipe with a writer is read like standard input: here one of bash's /dev/fd names.
    write_file(dir / "a.vlm", "FIN\n");
    o = velmor(dir, {}, "bash -c '\"$0\" -q <(cat a.vlm) f.com' ");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_file(dir / "f.com"), fin_image);
}

TEST(Driver, OutputThroughALinkReplacesTheFileItNames) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    write_file(dir / "sub" / "real.com", "old");
    fs::create_symlink("sub/real.com", dir / "link.com");
    fs::create_symlink("sub/new.com", dir / "dangling.com");
    for (std::string link : {"link.com", "dangling.com"}) {
        EXPECT_EQ(velmor(dir, {"-q", "a.vlm", link}).status, 0) << link;
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        EXPECT_EQ(read_file(dir / link), fin_image) << link;
    }
    EXPECT_EQ(files_in(dir / "sub"), (std::set<std::string>{"real.com", "new.com"}));
}

// A file opened while a standard stream is closed takes its number; what is written to the
// stream (here the diagnostic) must not land in the program.
TEST(Driver, ClosedStandardStreamsTakeNoFile) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "*a = ;\nFIN\n");
    ASSERT_EQ(velmor(dir, {"-q", "--permissive", "a.vlm", "reference.com"}).status, 0);
    for (std::string closing : {"<&-", ">&-", "2>&-"}) {
        Outcome o =
            velmor(dir, {}, "bash -c '\"$0\" -q --permissive a.vlm a.com " + closing + "' ");
        EXPECT_EQ(o.status, 0) << closing;
        EXPECT_EQ(read_file(dir / "a.com"), read_file(dir / "reference.com")) << closing;
    }
}

TEST(Driver, AReplacedProgramKeepsItsPermissions) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    for (fs::perms mode : {fs::perms(0600), fs::perms(0755)}) {
        write_file(dir / "a.com", "old");
        fs::permissions(dir / "a.com", mode);
        EXPECT_EQ(velmor(dir, {"-q", "a.vlm", "a.com"}).status, 0);
        EXPECT_EQ(read_file(dir / "a.com"), fin_image);
        EXPECT_EQ(fs::status(dir / "a.com").permissions(), mode);
    }
}

// An output that is a stream by its name (/dev/stdout, /proc/self/fd/N, a pipe, a FIFO, a
// character device) is written in place, never renamed over: the file behind the shell's
// redirection keeps what it held and goes on receiving the shell's output. The listing and the
// map alike.
TEST(Driver, StreamOutputsAreWrittenInPlace) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto run = [&](const std::string &command) {
        std::string line = "cd " + quoted(dir.string()) + " && timeout 20 bash -c " +
                           quoted("v=" + quoted(VELMOR_BIN) + "; " + command);
        return std::system(line.c_str());
    };
    const std::string success = "Success, 38 bytes written to ";
    for (std::string name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
        write_file(dir / "app.log", "log line\n");
        struct stat before;
        ASSERT_EQ(stat((dir / "app.log").c_str(), &before), 0);
        EXPECT_EQ(run("{ \"$v\" -q a.vlm " + name + "; echo after; } >> app.log"), 0) << name;
        EXPECT_EQ(read_file(dir / "app.log"),
                  "log line\n" + fin_image + success + "'" + name + "'\nafter\n")
            << name;
        struct stat after;
        ASSERT_EQ(stat((dir / "app.log").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
    }
    // A pipe, and the listing and the map on standard output and standard error.
    EXPECT_EQ(run("\"$v\" -q a.vlm /dev/stdout | cat > piped"), 0);
    EXPECT_EQ(read_file(dir / "piped"), fin_image + success + "'/dev/stdout'\n");
    write_file(dir / "listing", "first\n");
    EXPECT_EQ(run("\"$v\" -q a.vlm a.com -l /dev/stdout -m /dev/stderr >> listing 2> map"), 0);
    std::string listing = read_file(dir / "listing");
    EXPECT_EQ(listing.rfind("first\n; address", 0), 0u) << listing;
    EXPECT_EQ(read_file(dir / "map").rfind("velmor map 1\nsource a.vlm\n", 0), 0u);
    // A FIFO with a reader (this test), and character devices.
    int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(run("\"$v\" -q a.vlm fifo -m fifo-map"), 0);
    char got[256];
    ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(std::string(got, size_t(std::max<ssize_t>(n, 0))), fin_image);
    EXPECT_EQ(run("\"$v\" -q a.vlm /dev/null && \"$v\" -q a.vlm b.com -l /dev/null"), 0);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"a.vlm", "fifo", "app.log", "piped", "listing",
                                                    "map", "a.com", "b.com", "fifo-map"}));
}

TEST(Driver, OutputThroughALinkToTheSourceIsRefused) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    fs::create_symlink("a.vlm", dir / "link.com");
    EXPECT_EQ(velmor(dir, {"a.vlm", "link.com"}).status, 1);
    EXPECT_EQ(read_file(dir / "a.vlm"), "FIN\n");
}

} // namespace

namespace {

// -l and -m write the listing and the map beside the program; a failed compilation writes
// neither, and each wants a file name.
TEST(Driver, ListingAndMapFiles) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "*x = 1\nFIN\n");
    Outcome o = velmor(dir, {"-q", "a.vlm", "-l", "a.lst", "-m", "a.map"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(read_file(dir / "a.lst").find("; 1:1  *x = 1\n"), std::string::npos);
    EXPECT_EQ(read_file(dir / "a.map").rfind("velmor map 1\nsource a.vlm\nimage 0100 50\n", 0), 0u);
    EXPECT_NE(read_file(dir / "a.map").find("variable x 011A 2\n"), std::string::npos);

    write_file(dir / "b.vlm", "*x = \n");
    o = velmor(dir, {"-q", "b.vlm", "-l", "b.lst", "-m", "b.map"});
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(fs::exists(dir / "b.lst"));
    EXPECT_FALSE(fs::exists(dir / "b.map"));

    o = velmor(dir, {"a.vlm", "-m"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("a file name must follow '-m'"), std::string::npos) << o.err;

    // A listing or map that cannot be written fails the run before the program is replaced.
    // A FIFO that nobody reads is not waited for.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "a.com", "old");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-l", "no/such/dir/a.lst"},
         "Failure: could not write listing file 'no/such/dir/a.lst'\n"},
        {{"-l", ""}, "Failure: could not write listing file ''\n"},
        {{"-m", "fifo"}, "Failure: could not write map file 'fifo'\n"},
        {{"-l", "a.lst", "-m", "/dev/full"}, "Failure: could not write map file '/dev/full'\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-q", "a.vlm", "a.com"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        o = velmor(dir, args, "timeout 20 ");
        EXPECT_EQ(o.status, 1) << c.err;
        EXPECT_EQ(o.out, "") << c.err;
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "a.com"), "old");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"a.vlm", "b.vlm", "a.lst", "a.map", "a.com",
                                                    "out.com", "fifo"}));

    // The map names the file that was read, where a reader finds the source lines.
    write_file(dir / "prj" / "p.vlm", "FIN\n");
    EXPECT_EQ(velmor(dir, {"-q", "p", "-m", "p.map"}).status, 0);
    EXPECT_EQ(read_file(dir / "p.map").rfind("velmor map 1\nsource prj/p.vlm\n", 0), 0u);
}

// A listing or a map named where the source or the program is (a file name put after -l by
// mistake) is refused before anything is written.
TEST(Driver, ListingAndMapNeverReplaceTheSourceOrTheProgram) {
    fs::path dir = temp_dir();
    write_file(dir / "a.vlm", "FIN\n");
    write_file(dir / "a.com", "old");
    fs::create_directory_symlink(dir, dir / "here"); // the same folder under another name
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-l", "a.vlm", "a.vlm", "a.com"}, "Failure: listing file 'a.vlm' is the source file\n"},
        {{"-m", "./a.vlm", "a.vlm", "a.com"}, "Failure: map file './a.vlm' is the source file\n"},
        {{"-l", "a.com", "a.vlm", "a.com"}, "Failure: listing file 'a.com' is the output file\n"},
        {{"-m", "new.com", "a.vlm", "./new.com"},
         "Failure: map file 'new.com' is the output file\n"},
        {{"-m", "here/new.com", "a.vlm", "new.com"},
         "Failure: map file 'here/new.com' is the output file\n"},
        {{"-l", "a.txt", "-m", "a.txt", "a.vlm", "a.com"},
         "Failure: map file 'a.txt' is the listing file\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = velmor(dir, args);
        EXPECT_EQ(o.status, 1) << c.err;
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "a.vlm"), "FIN\n");
    EXPECT_EQ(read_file(dir / "a.com"), "old");
    EXPECT_FALSE(fs::exists(dir / "new.com"));
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

} // namespace

namespace {

// --context points at each mistake: the report as always, then where its token is, the line
// and a caret under the token; the reports that follow from the same mistake are left out.
// An error fails the compilation as a missing FIN does: the reports, then the failure line,
// status 1, and the earlier build left in place. --permissive writes what the compiler made of
// the program, byte for byte as the in-process compiler does, but cannot save a program
// without its end.
TEST(Driver, ErrorsFailTheCompilationUnlessPermissive) {
    fs::path dir = temp_dir();
    const std::string source = "*a = 1;\nhplot 10 20 a;\nFIN\n";
    write_file(dir / "a.vlm", source);
    write_file(dir / "nofin.vlm", "*a = ;\nFIN");
    write_file(dir / "a.com", "earlier");
    const std::string report = "Error (token '20', line 0): Missing ,.\n";
    Outcome strict = velmor(dir, {"--no-context", "a.vlm", "a.com"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, banner);
    EXPECT_EQ(strict.err.substr(0, report.size()), report);
    EXPECT_TRUE(strict.err.ends_with("\nFailure: could not compile 'a.vlm'\n")) << strict.err;
    EXPECT_EQ(read_file(dir / "a.com"), "earlier");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"a.vlm", "nofin.vlm", "a.com"}));

    Outcome permissive = velmor(dir, {"--no-context", "--permissive", "a.vlm", "a.com"});
    Compilation c = compile_permissive(source);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(permissive.status, 0);
    EXPECT_EQ(permissive.err, strict.err.substr(0, strict.err.rfind("Failure:")));
    EXPECT_EQ(permissive.out, banner + "Success, " + std::to_string(c.image.size()) +
                                  " bytes written to 'a.com'\n");
    EXPECT_EQ(read_file(dir / "a.com"), std::string(c.image.begin(), c.image.end()));

    for (const char *option : {"--no-context", "--permissive"}) {
        Outcome o = velmor(dir, {"-q", option, "nofin.vlm", "x.com"});
        EXPECT_EQ(o.status, 1) << option;
        EXPECT_TRUE(
            o.err.ends_with("Could not find FIN.\nFailure: could not compile 'nofin.vlm'\n"))
            << o.err;
        EXPECT_FALSE(fs::exists(dir / "x.com"));
    }
}

// Said once under the first report that context shows, since the report's "line" is no line.
const std::string label_note =
    "  = note: `line 0` in the message is the last numeric line label (none yet), not the source "
    "line\n";

TEST(Driver, DiagnosticsThatPoint) {
    struct Case {
        std::string source;
        std::string err; // after --context, without the final Failure line
    } cases[] = {
        {"*fact = 0;\nfact = { yield 1 }\n*square = 2;\nFIN\n",
         "Error (token 'square', line 0): Unrecognized primitive.\n"
         "a.vlm:3:2:\n"
         " 3 | *square = 2;\n"
         "   |  ^~~~~~\n" +
             label_note +
             "help: add `;` at the end of line 2: the statement there ends without one, so the "
             "`*` that follows is read as a multiplication\n"
             "a.vlm:2:18:\n"
             " 2 | fact = { yield 1 }\n"
             "   |                  ^\n"},
        {"*a = 1;\n\tprint stu a +;\nFIN\n", "Error (token ';', line 0): Unrecognized primitive.\n"
                                             "a.vlm:2:15:\n"
                                             " 2 | \tprint stu a +;\n"
                                             "   | \t             ^\n" +
                                                 label_note},
        // Two statements, two mistakes: both are shown.
        {"*a = ;\n*b = ;\nFIN\n", "Error (token ';', line 0): Unrecognized primitive.\n"
                                  "a.vlm:1:6:\n"
                                  " 1 | *a = ;\n"
                                  "   |      ^\n" +
                                      label_note +
                                      "Error (token ';', line 0): Unrecognized primitive.\n"
                                      "a.vlm:2:6:\n"
                                      " 2 | *b = ;\n"
                                      "   |      ^\n"},
        // The column counts bytes; the caret stands under the token on a terminal, where a
        // character of two or three bytes takes one column.
        {"*a = 1;\nprint \"\xc3\xa9\xe2\x82\xac\", a +;\nFIN\n",
         "Error (token ';', line 0): Unrecognized primitive.\n"
         "a.vlm:2:19:\n"
         " 2 | print \"\xc3\xa9\xe2\x82\xac\", a +;\n"
         "   |                ^\n" +
             label_note},
        // A report that names a string across lines is more than one line; the place shown
        // after it and the report after it are still its own.
        {"*a = ^\"x\ny\";\n*b = ;\nFIN\n",
         "Error (token '\"x\ny', line 0): Identifier should follow ^.\n"
         "a.vlm:1:7:\n"
         " 1 | *a = ^\"x\n"
         "   |       ^~\n" +
             label_note +
             "Error (token ';', line 0): Unrecognized primitive.\n"
             "a.vlm:3:6:\n"
             " 3 | *b = ;\n"
             "   |      ^\n"},
        // A NUL in the line ends neither the line nor the reports after it.
        {std::string("*a = 1;\nprint a\0b;\nFIN\n", 20),
         "Error (token 'b', line 0): Could not find FIN.\n"
         "a.vlm:2:9:\n"
         " 2 | print a\\x00b;\n"
         "   |            ^\n" +
             label_note},
        // At the end of the file: the end of the last line.
        {"*a = INLINE { 1 2\n", "Error (token '', line 0): INLINE code not closed by }.\n"
                                "a.vlm:1:18:\n"
                                " 1 | *a = INLINE { 1 2\n"
                                "   |                  ^\n" +
                                    label_note},
        // A long line is shown around the token, so that many reports on it stay short.
        {"*a = 1;" + repeat("a = 1;", 40) + "a = 1 +;" + repeat("a = 1;", 30) + "\nFIN\n",
         "Error (token ';', line 0): Unrecognized primitive.\n"
         "a.vlm:1:255:\n"
         " 1 | ..." +
             repeat(" = 1;a", 9) + " = 1 +;" + repeat("a = 1;", 13) + "a...\n" + "   | " +
             std::string(63, ' ') + "^\n" + label_note},
    };
    fs::path dir = temp_dir();
    for (const Case &c : cases) {
        write_file(dir / "a.vlm", c.source);
        Outcome plain = velmor(dir, {"-q", "--no-context", "a.vlm"});
        Outcome pointed = velmor(dir, {"-q", "--context", "a.vlm"});
        std::string tail = plain.status == 0 ? "" : "Failure: could not compile 'a.vlm'\n";
        EXPECT_EQ(pointed.err, c.err + tail) << c.source;
        EXPECT_EQ(pointed.status, plain.status);
        // Without context every report stands as it always has, cascades included.
        EXPECT_NE(plain.err.find(c.err.substr(0, c.err.find('\n'))), std::string::npos);
        EXPECT_EQ(plain.err.find("a.vlm:"), std::string::npos);
    }
    // The cascade of the first case: "Could not find FIN" at the same token.
    write_file(dir / "a.vlm", cases[0].source);
    EXPECT_NE(velmor(dir, {"-q", "a.vlm"}).err.find("Could not find FIN"), std::string::npos);
}

// The forms for editors: one line per report and per hint, the reports that follow from one
// mistake left out as with context; the report's message word for word; JSON that parses,
// with each hint's own place. Without the option the lines are what they always were.
TEST(Driver, DiagnosticsForTools) {
    fs::path dir = temp_dir();
    // The second statement's mistake is reported twice ("Could not find FIN" at `lives`).
    write_file(dir / "a.vlm", "*a = ;\n*score = 0\n*lives = 3;\nFIN\n");
    Outcome plain = velmor(dir, {"-q", "--no-context", "a.vlm"});
    Outcome brief = velmor(dir, {"-q", "--diagnostics=short", "a.vlm"});
    Outcome json = velmor(dir, {"-q", "--diagnostics=json", "--context", "a.vlm"});
    const std::string failed = "Failure: could not compile 'a.vlm'\n";
    EXPECT_EQ(plain.err, "Error (token ';', line 0): Unrecognized primitive.\n"
                         "Error (token 'lives', line 0): Unrecognized primitive.\n"
                         "Error (token 'lives', line 0): Could not find FIN.\n" +
                             failed);
    EXPECT_EQ(brief.err, "a.vlm:1:6: error: Unrecognized primitive\n"
                         "a.vlm:3:2: error: Unrecognized primitive\n"
                         "a.vlm:2:10: help: add `;` at the end of line 2: the statement there "
                         "ends without one, so the `*` that follows is read as a "
                         "multiplication\n" +
                             failed);
    EXPECT_EQ(brief.status, 1);
    EXPECT_EQ(json.status, 1);
    ASSERT_TRUE(json.err.ends_with(failed));
    std::istringstream lines(json.err.substr(0, json.err.size() - failed.size()));
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], nlohmann::json::parse(R"({"file": "a.vlm", "line": 1, "column": 6,
        "end_column": 7, "offset": 5, "length": 1, "severity": "error",
        "message": "Unrecognized primitive", "token": ";", "label_line": 0, "hints": []})"));
    EXPECT_EQ(objects[1]["token"], "lives");
    EXPECT_EQ(objects[1]["line"], 3);
    EXPECT_EQ(objects[1]["column"], 2);
    EXPECT_EQ(objects[1]["end_column"], 7);
    ASSERT_EQ(objects[1]["hints"].size(), 1u);
    EXPECT_EQ(objects[1]["hints"][0]["kind"], "help");
    EXPECT_EQ(objects[1]["hints"][0]["line"], 2);
    EXPECT_EQ(objects[1]["hints"][0]["column"], 10);

    // Bytes that are not UTF-8 still make valid JSON; controls are written as \xHH.
    write_file(dir / "b.vlm", "*a = \x1b\xff;\nFIN\n");
    Outcome odd = velmor(dir, {"-q", "--diagnostics=json", "b.vlm"});
    nlohmann::json first = nlohmann::json::parse(odd.err.substr(0, odd.err.find('\n')));
    EXPECT_EQ(first["file"], "b.vlm");
    // A clean compilation prints nothing in any form; a form the command does not know is a
    // usage error.
    write_file(dir / "c.vlm", "FIN\n");
    for (const char *form : {"--diagnostics=short", "--diagnostics=json"})
        EXPECT_EQ(velmor(dir, {"-q", form, "c.vlm"}).err, "") << form;
    Outcome bad = velmor(dir, {"-q", "--diagnostics=xml", "c.vlm"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "velmor: the diagnostics are short or json, not 'xml' (velmor --help lists the "
              "options)\n");
}

// What a terminal would act on rather than show is written as \xHH with context, so that a
// source cannot move the cursor or send escape sequences; the caret stays under the token as
// shown. Without context the reports keep their bytes.
TEST(Driver, DiagnosticsThatPointShowControlCharacters) {
    struct Case {
        std::string source;
        std::string err;    // after --context, without the final Failure line
        std::string report; // the first report without context
    } cases[] = {
        // ESC and BEL in a string before the token: a window title, were they written raw.
        {"*a = 1;\nprint \"\x1b]0;x\x07\", a +;\nFIN\n",
         "Error (token ';', line 0): Unrecognized primitive.\n"
         "a.vlm:2:20:\n"
         " 2 | print \"\\x1B]0;x\\x07\", a +;\n"
         "   |                          ^\n" +
             label_note,
         "Error (token ';', line 0)"},
        // The token itself holds them: the report line is shown so too, and the caret spans
        // the token as shown.
        {"*b = ^\"\x1b[2J\";\nFIN\n",
         "Error (token '\"\\x1B[2J', line 0): Identifier should follow ^.\n"
         "a.vlm:1:7:\n"
         " 1 | *b = ^\"\\x1B[2J\";\n"
         "   |       ^~~~~~~~~\n" +
             label_note,
         "Error (token '\"\\x1B[2J', line 0)"},
        // A lone 8-bit control, other C0 controls and a CR inside the line; a lone A0h is no
        // control and keeps its one column.
        {"*c = 1; \x9b\x01\r\xa0 c +;\nFIN\n",
         "Error (token '+', line 0): What kind of assignment is this supposed to be?.\n"
         "a.vlm:1:16:\n"
         " 1 | *c = 1; \\x9B\\x01\\x0D\xa0 c +;\n"
         "   | " +
             std::string(24, ' ') + "^\n" + label_note,
         "Error (token '+', line 0)"},
        // An 8-bit control written in UTF-8 is one too; other characters stay as they are.
        {"*a = 1;\nprint \"\xc2\x9b\xc3\xa9\", a +;\nFIN\n",
         "Error (token ';', line 0): Unrecognized primitive.\n"
         "a.vlm:2:18:\n"
         " 2 | print \"\\xC2\\x9B\xc3\xa9\", a +;\n"
         "   | " +
             std::string(22, ' ') + "^\n" + label_note,
         "Error (token ';', line 0)"},
        // DEL, an unusable character, is the token.
        {"*a = \x7f;\nFIN\n",
         "Error (token '', line 0): Unrecognized primitive.\n"
         "a.vlm:1:6:\n"
         " 1 | *a = \\x7F;\n"
         "   |      ^~~~\n" +
             label_note +
             "  = note: the character `\\x7F` cannot stand outside a string or a comment: the "
             "compiler takes it for the end of the source\n",
         "Error (token '', line 0)"},
    };
    fs::path dir = temp_dir();
    for (const Case &c : cases) {
        write_file(dir / "a.vlm", c.source);
        Outcome pointed = velmor(dir, {"-q", "--context", "a.vlm"});
        std::string tail = pointed.status == 0 ? "" : "Failure: could not compile 'a.vlm'\n";
        EXPECT_EQ(pointed.err, c.err + tail) << c.source;
        EXPECT_EQ(velmor(dir, {"-q", "--no-context", "a.vlm"}).err.substr(0, c.report.size()),
                  c.report);
    }
}

} // namespace

namespace {

// Every byte a terminal acts on: the C0 controls but TAB and LF, DEL, and the C1 controls,
// raw or in UTF-8.
bool holds_a_control(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        auto c = static_cast<unsigned char>(text[i]);
        bool c1_in_utf8 = c == 0xC2 && i + 1 < text.size() &&
                          static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                          static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c1_in_utf8)
            return true;
    }
    return false;
}

} // namespace

// Tokens, file names and option values reach the terminal escaped on every line velmor
// prints, with and without --context: the diagnostics, the Failure and Success lines and the
// usage errors. Ordinary text and UTF-8 stay as they are.
TEST(Driver, EveryLineShowsControlCharactersEscaped) {
    fs::path dir = temp_dir();
    write_file(dir / "e.vlm", "go to \"\x1b]0;PWN\x07\";\nFIN\n");
    write_file(dir / "ok.vlm", "FIN\n");
    write_file(dir / "b\x1b[2J\xc3\xa9.vlm", "*x = ;\nFIN\n");
    struct Case {
        std::vector<std::string> args;
        std::string shown; // a line that must be in what it printed
    } cases[] = {
        {{"--no-context", "e.vlm", "e.com"}, "\\x1B]0;PWN\\x07"},
        {{"--context", "e.vlm", "e.com"}, " 1 | go to \"\\x1B]0;PWN\\x07\";\n"},
        {{"ok.vlm", "o\x9b"
                    "2J\xc2\x9b.com"},
         "Success, 38 bytes written to 'o\\x9B2J\\xC2\\x9B.com'\n"},
        {{"--no-context", "b\x1b[2J\xc3\xa9.vlm", "b.com"},
         "Failure: could not compile 'b\\x1B[2J\xc3\xa9.vlm'\n"},
        {{"--context", "b\x1b[2J\xc3\xa9.vlm", "b.com"}, "b\\x1B[2J\xc3\xa9.vlm:1:6:\n"},
        {{"missing\x1b]0;T\x07.vlm"},
         "Failure: could not open input file 'missing\\x1B]0;T\\x07.vlm'\n"},
        {{"ok.vlm", "-l", "ok.vlm"}, "Failure: listing file 'ok.vlm' is the source file\n"},
        {{"--\x1b[31m"}, "velmor: unknown option '--\\x1B[31m'"},
        {{"ok.vlm", "a.com", "x\x9b.com"}, "velmor: too many files: 'x\\x9B.com'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto o = velmor(dir, args);
        std::string all = o.out + o.err;
        EXPECT_FALSE(holds_a_control(all)) << all;
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
    }
}
