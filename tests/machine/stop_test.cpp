// A run of velmor-run that is stopped from outside keeps what the program wrote to its files:
// real signals to the real binary, which the run loop turns into a stop.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

using namespace vmtest;

namespace {

// Creates SAVE.DAT, writes 22 bytes to it, says so, then polls for a key without end, as a
// game's menu does.
const char *kSaveThenIdle = R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        mov bx, ax
        mov ah, 0x40
        mov cx, 22
        mov dx, data
        int 0x21
        mov ah, 9
        mov dx, said
        int 0x21
    idle:
        mov ah, 1
        int 0x16
        jmp idle
    name: db 'SAVE.DAT', 0
    data: db 'the new saved game 22b'
    said: db 'saved', 13, 10, '$'
)";

// velmor-run with its standard input a pipe that stays open (no end of keys), its standard
// output and error read by the test.
struct Spawned {
    explicit Spawned(const std::vector<std::string> &args) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        std::vector<char *> argv{const_cast<char *>(VELMOR_RUN_BIN)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execv(VELMOR_RUN_BIN, argv.data());
            _exit(99);
        }
        close(in[0]);
        close(out[1]);
        keys = in[1];
        output = out[0];
    }
    ~Spawned() {
        if (pid > 0 && !done) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(keys);
        close(output);
    }
    // Reads what it printed until `want` shows, for at most 10 s.
    bool read_until(const std::string &want) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (text.find(want) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = read(output, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, size_t(n));
        }
        return true;
    }
    bool running() {
        int status;
        return !done && waitpid(pid, &status, WNOHANG) == 0;
    }
    // The wait status, or -1 if it still runs after 10 s.
    int wait() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                done = true;
                read_until("\x01"); // the rest of what it printed, to the end
                return status;
            }
            usleep(5000);
        }
        return -1;
    }
    pid_t pid = -1;
    int keys = -1, output = -1;
    bool done = false;
    std::string text;
};

} // namespace

// Each signal that would end the process stops the run instead: the files get what the
// program wrote, at once after it wrote it, the run says why it ended and its status is the
// shell's for the signal. A crash of velmor-run itself still writes them out.
TEST(Stop, EverySignalThatEndsTheRunKeepsTheFiles) {
    struct Case {
        int sig;
        const char *message; // "" for a crash, which dies by its signal
    } cases[] = {
        {SIGINT, "velmor-run: interrupted by Ctrl-C\n"},
        {SIGTERM, "velmor-run: stopped by SIGTERM\n"},
        {SIGHUP, "velmor-run: stopped by SIGHUP\n"},
        {SIGQUIT, "velmor-run: stopped by SIGQUIT\n"},
        {SIGUSR1, "velmor-run: stopped by SIGUSR1\n"},
        {SIGALRM, "velmor-run: stopped by SIGALRM\n"},
        {SIGSEGV, ""},
        {SIGABRT, ""},
    };
    TempDir dir;
    std::string prog = program_file(dir, kSaveThenIdle);
    std::filesystem::create_directory(dir.path / "d");
    for (const Case &c : cases) {
        std::string name = sigabbrev_np(c.sig);
        dir.write("d/SAVE.DAT", "old\n");
        Spawned run({"--timeout", "0", "--dir", (dir.path / "d").string(), prog});
        ASSERT_TRUE(run.read_until("saved\n")) << name << ": " << run.text;
        // At once: the bytes are younger than the moment after which they go out anyway.
        ASSERT_EQ(kill(run.pid, c.sig), 0);
        int status = run.wait();
        ASSERT_NE(status, -1) << name << ": still running";
        EXPECT_EQ(dir.read("d/SAVE.DAT"), "the new saved game 22b") << name;
        if (*c.message) {
            ASSERT_TRUE(WIFEXITED(status)) << name;
            EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig) << name;
            EXPECT_NE(run.text.find("saved\n" + std::string(c.message)), std::string::npos)
                << name << ": " << run.text;
        } else if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.sig) << name;
        } else {
            // A sanitizer's handler, which ours passes the crash on to, reports it and exits.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << name;
            EXPECT_NE(run.text.find("Sanitizer"), std::string::npos) << name << ": " << run.text;
        }
    }
}

// While the program idles after writing, what it wrote is on the host within a moment, with the
// run going on: velmor-run killed outright (SIGKILL) loses nothing either.
TEST(Stop, WrittenBytesReachTheHostWhileTheProgramIdles) {
    TempDir dir;
    std::string prog = program_file(dir, kSaveThenIdle);
    std::filesystem::create_directory(dir.path / "d");
    dir.write("d/SAVE.DAT", "old\n");
    Spawned run({"--timeout", "0", "--dir", (dir.path / "d").string(), prog});
    ASSERT_TRUE(run.read_until("saved\n")) << run.text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dir.read("d/SAVE.DAT") != "the new saved game 22b" &&
           std::chrono::steady_clock::now() < end)
        usleep(5000);
    EXPECT_EQ(dir.read("d/SAVE.DAT"), "the new saved game 22b");
    EXPECT_TRUE(run.running());
    ASSERT_EQ(kill(run.pid, SIGKILL), 0);
    EXPECT_NE(run.wait(), -1);
    EXPECT_EQ(dir.read("d/SAVE.DAT"), "the new saved game 22b");
}

// A program that waits for a key (int 0x16 AH=0) from standard input, which gives none yet: a
// wait of the front end, not a poll of the program's. The files are written before it waits,
// and a signal ends the wait.
TEST(Stop, AWaitForAKeyWritesTheFilesAndEndsAtASignal) {
    TempDir dir;
    std::string source = kSaveThenIdle;
    source.replace(source.find("mov ah, 1"), 9, "mov ah, 0");
    std::string prog = program_file(dir, source);
    std::filesystem::create_directory(dir.path / "d");
    Spawned run({"--timeout", "0", "--dir", (dir.path / "d").string(), prog});
    ASSERT_TRUE(run.read_until("saved\n")) << run.text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dir.read("d/SAVE.DAT").empty() && std::chrono::steady_clock::now() < end) usleep(5000);
    EXPECT_EQ(dir.read("d/SAVE.DAT"), "the new saved game 22b");
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// Past the host's file size limit (ulimit -f) a write fails as on a full disk: the run stops
// with status 122 and the reason, what fitted written, instead of SIGXFSZ ending velmor-run.
TEST(Stop, TheFileSizeLimitEndsTheRunWithTheReason) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        mov bx, ax
        mov si, 8
    l:  mov ah, 0x40
        mov cx, 0x8000
        xor dx, dx
        int 0x21
        dec si
        jnz l
        int 0x20
    name: db 'BIG.DAT', 0
    )");
    std::filesystem::create_directory(dir.path / "d");
    std::string err;
    int status = shell("ulimit -f 100; timeout 30 " + std::string(VELMOR_RUN_BIN) + " --dir '" +
                           (dir.path / "d").string() + "' '" + prog + "' 2>&1 </dev/null",
                       &err);
    EXPECT_EQ(status, 122) << err;
    EXPECT_EQ(err.rfind("velmor-run: cannot write BIG.DAT: File too large", 0), 0u) << err;
    EXPECT_EQ(std::filesystem::file_size(dir.path / "d" / "BIG.DAT"), 100u * 512);
}
