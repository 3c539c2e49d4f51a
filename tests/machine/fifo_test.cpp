// FIFOs and devices named as velmor-run's own files: each works without holding the run past
// its limits, or is refused at once with the reason.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

using namespace vmtest;

namespace {

std::string q(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

// Status and standard error of velmor-run; the outer timeout turns a hang into status 124.
int run(const std::string &args, std::string *err) {
    return shell("timeout 30 " + std::string(VELMOR_RUN_BIN) + " --timeout 2 " + args +
                     " 2>&1 >/dev/null </dev/null",
                 err);
}

const char *kPrint = "mov ah, 2\nmov dl, 'A'\nint 0x21\nint 0x20";

} // namespace

// No process reads the FIFO: refused before the run. A FIFO or a device as a file that is
// read (the map, the debugger's commands) would hang or spin: refused too.
TEST(Fifo, UnreadFifosAndEndlessInputsAreRefusedAtOnce) {
    TempDir dir;
    std::string prog = program_file(dir, kPrint);
    ASSERT_EQ(mkfifo((dir.path / "ff").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir.path / "ff.gif").c_str(), 0600), 0);
    std::string ff = (dir.path / "ff").string();
    struct Case {
        std::string options, message;
    } cases[] = {
        {"--png " + q(ff), "cannot write " + ff + ": a FIFO that no process reads"},
        {"--screen " + q(ff), "cannot write " + ff + ": a FIFO that no process reads"},
        {"--trace all --trace-file " + q(ff),
         "cannot write " + ff + ": a FIFO that no process reads"},
        {"--record " + q(ff + ".gif"), "cannot write " + ff + ".gif: a FIFO that no process reads"},
        {"--map " + q(ff), "cannot read " + ff + ": not a regular file"},
        {"--debug-commands " + q(ff), "cannot read " + ff + ": not a regular file"},
        {"--debug-commands /dev/zero", "cannot read /dev/zero: not a regular file"},
        {"--expect " + q(ff), "cannot read " + ff + ": not a regular file"},
        {"--expect /dev/zero", "cannot read /dev/zero: not a regular file"},
    };
    for (const Case &c : cases) {
        std::string err;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(c.options + " " + q(prog), &err), 121) << c.options;
        EXPECT_EQ(err, "velmor-run: " + c.message + "\n") << c.options;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.options;
    }
}

// A FIFO that someone reads gets the screen, the picture and the trace; one whose reader takes
// nothing holds the run up for at most a moment (kOutputStall), then fails the trace.
TEST(Fifo, ReadFifosGetTheirFilesAndAStalledOneEndsTheRun) {
    TempDir dir;
    std::string prog = program_file(dir, kPrint);
    ASSERT_EQ(mkfifo((dir.path / "ff").c_str(), 0600), 0);
    std::string ff = (dir.path / "ff").string();
    struct Case {
        std::string options, starts;
    } cases[] = {
        {"--screen " + q(ff), "A\n"},
        {"--png " + q(ff), "\x89PNG"},
        {"--trace dos --trace-file " + q(ff), "1000:0104 int 21 AH=02"},
    };
    for (const Case &c : cases) {
        int reader = open(ff.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::string err;
        EXPECT_EQ(run(c.options + " " + q(prog), &err), 0) << c.options << ": " << err;
        char buf[65536];
        ssize_t n = read(reader, buf, sizeof buf);
        close(reader);
        std::string got(buf, size_t(std::max<ssize_t>(n, 0)));
        EXPECT_EQ(got.rfind(c.starts, 0), 0u) << c.options << ": " << got.substr(0, 40);
    }
    // The trace of every instruction fills the FIFO's buffer, then waits for a reader that
    // never reads.
    int reader = open(ff.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string loop = program_file(dir, "l: jmp l");
    std::string err;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("--trace cpu --trace-file " + q(ff) + " " + q(loop), &err), 121);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_NE(err.find("velmor-run: cannot write " + ff + ": its reader took nothing for 2 s\n"),
              std::string::npos)
        << err;
    close(reader);
}
