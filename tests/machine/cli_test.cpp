// The velmor-run command: headless runs, its files and statuses, and the terminal front end on
// a pseudo-terminal.
#include "harness.h"

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace vmtest;

namespace {

const char *kEcho = R"(
        mov ah, 9
        mov dx, prompt
        int 0x21
    next:
        mov ah, 0
        int 0x16
        cmp al, 27
        je done
        mov ah, 0x0E
        int 0x10
        jmp next
    done:
        mov ax, 0x4C2A
        int 0x21
    prompt: db 'keys:', 13, 10, '$'
)";

std::string write_program(const TempDir &dir, const std::string &source) {
    auto bytes = assemble(source);
    std::string path = (dir.path / "p.com").string();
    dir.write("p.com", std::string(bytes.begin(), bytes.end()));
    return path;
}

std::string run_bin() { return VELMOR_RUN_BIN; }

} // namespace

TEST(Command, HeadlessKeysScreenAndTranscript) {
    TempDir dir;
    std::string prog = write_program(dir, kEcho);
    std::string screen = (dir.path / "screen.txt").string();
    std::string out;
    int status =
        shell(run_bin() + " --keys 'ab\\tc\\e' --screen '" + screen + "' '" + prog + "'", &out);
    EXPECT_EQ(status, 42);
    EXPECT_EQ(out, "keys:\nab\tc");
    std::string text = dir.read("screen.txt");
    EXPECT_EQ(text.substr(0, 22), "keys:\nab      c\n\n\n\n\n\n\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
}

TEST(Command, KeysFromAPipeAndMachineStatuses) {
    TempDir dir;
    std::string prog = write_program(dir, kEcho);
    std::string out;
    EXPECT_EQ(shell("printf 'x\\033' | " + run_bin() + " '" + prog + "'", &out), 42);
    EXPECT_EQ(out, "keys:\nx");
    struct Case {
        const char *options;
        std::string source;
        int status;
        const char *message;
    } cases[] = {
        {"--keys ab", kEcho, 123, "velmor-run: waiting for a key"},
        {"--max-instructions 1e5", "l: jmp l", 125, "velmor-run: instruction limit of 100000"},
        {"--max-instructions 0 --timeout 0.3", "l: jmp l", 124, "velmor-run: wall-clock limit"},
        {"", "mov ah, 0x30\nint 0x21", 126,
         "velmor-run: unsupported service int 0x21 AH=0x30 at 1000:0102"},
        {"", "xor cx, cx\ndiv cx", 127, "velmor-run: divide error at 1000:0102"},
        {"--max-file-bytes 10",
         "mov ah, 0x3C\nxor cx, cx\nmov dx, n\nint 0x21\nmov bx, ax\n"
         "mov ah, 0x40\nmov cx, 11\nint 0x21\nint 0x20\nn: db 'F', 0",
         122, "velmor-run: file write limit of 10 bytes"},
        {"--bogus", "int 0x20", 121, "velmor-run: unknown option --bogus"},
        {"--count", "mov cx, 3\nl: loop l\nint 0x20", 0, "velmor-run: 5 instructions"},
    };
    for (const Case &c : cases) {
        std::string p = write_program(dir, c.source);
        std::string err;
        int status = shell(run_bin() + " " + c.options + " --dir '" + dir.path.string() + "' '" +
                               p + "' 2>&1 >/dev/null </dev/null",
                           &err);
        EXPECT_EQ(status, c.status) << c.options << " " << c.source;
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(Command, HelpDocumentsTheStatuses) {
    std::string out;
    EXPECT_EQ(shell(run_bin() + " --help", &out), 0);
    for (const char *s : {"122", "123", "124", "125", "126", "127", "--keys", "{f10}", "--png"})
        EXPECT_NE(out.find(s), std::string::npos) << s;
}

TEST(Command, PngOfModeThirteenAndOfText) {
    TempDir dir;
    struct Case {
        const char *source;
        uint32_t width, height;
    } cases[] = {
        {"mov ax, 0x13\nint 0x10\nint 0x20", 320, 200},
        {"mov ax, 0x0E41\nint 0x10\nint 0x20", 640, 400},
    };
    for (const Case &c : cases) {
        std::string p = write_program(dir, c.source);
        std::string png = (dir.path / "f.png").string();
        ASSERT_EQ(shell(run_bin() + " --png '" + png + "' '" + p + "' </dev/null"), 0);
        std::string data = dir.read("f.png");
        ASSERT_GT(data.size(), 33u);
        EXPECT_EQ(data.substr(1, 3), "PNG");
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
                   uint32_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
        };
        EXPECT_EQ(be32(16), c.width);
        EXPECT_EQ(be32(20), c.height);
    }
}

namespace {

// velmor-run with a pseudo-terminal as its keyboard and screen.
struct PtyRun {
    explicit PtyRun(const std::vector<std::string> &args) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
        EXPECT_EQ(tcgetattr(slave, &before), 0);
        std::vector<char *> argv{const_cast<char *>(VELMOR_RUN_BIN)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            setsid();
            close(master);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            execv(VELMOR_RUN_BIN, argv.data());
            _exit(99);
        }
    }
    ~PtyRun() {
        if (pid > 0 && !done) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(slave);
        close(master);
    }
    void drain() {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) screen.append(buf, size_t(n));
        }
    }
    bool read_until(const std::string &want) {
        for (int i = 0; i < 100 && screen.find(want) == std::string::npos; i++) drain();
        return screen.find(want) != std::string::npos;
    }
    // The exit status, or -1 if velmor-run did not exit within about `tenths` tenths of a second.
    int wait(int tenths) {
        int status = 0;
        for (int i = 0; i < tenths && !done; i++) {
            drain();
            done = waitpid(pid, &status, WNOHANG) == pid;
        }
        return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int master = -1, slave = -1;
    pid_t pid = -1;
    bool done = false;
    termios before{};
    std::string screen;
};

} // namespace

// The terminal front end: the program's text appears, keys typed in the terminal (arrows as
// escape sequences) reach it, and the terminal is left in its original mode.
TEST(Command, TerminalFrontEndOnAPseudoTerminal) {
    TempDir dir;
    std::string prog = write_program(dir, R"(
        mov ah, 9
        mov dx, prompt
        int 0x21
        mov ah, 0
        int 0x16
        mov [result], ah
        mov ah, 0
        int 0x16
        mov ah, 0x4C
        mov al, [result]
        int 0x21
    result: db 0
    prompt: db 'press up$'
    )");
    PtyRun run({"--timeout", "10", prog});
    EXPECT_TRUE(run.read_until("press up"));
    ASSERT_EQ(write(run.master, "\x1b[Ax", 4), 4);
    EXPECT_EQ(run.wait(100), 0x48); // the scan code of the up arrow
    termios after;
    ASSERT_EQ(tcgetattr(run.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, run.before.c_lflag);
    EXPECT_EQ(after.c_iflag, run.before.c_iflag);
    EXPECT_NE(run.screen.find("\x1b["), std::string::npos);
}

// int 0x15 waits really sleep on a terminal, but not past the wall-clock limit: a wait of
// 71 minutes ends the run at the limit.
TEST(Command, TerminalWaitsEndAtTheWallClockLimit) {
    TempDir dir;
    std::string prog = write_program(dir, R"(
        mov ah, 0x86
        mov cx, 0xFFFF
        mov dx, 0xFFFF
        int 0x15
        int 0x20
    )");
    PtyRun run({"--timeout", "0.3", prog});
    EXPECT_EQ(run.wait(50), 124);
    EXPECT_TRUE(run.read_until("wall-clock limit"));
    termios after;
    ASSERT_EQ(tcgetattr(run.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, run.before.c_lflag);
}

// A terminal that goes away while the program waits for a key leaves no keys to come: the run
// stops at once instead of waiting for the limit.
TEST(Command, TerminalHangupWhileWaitingForAKeyStops) {
    TempDir dir;
    std::string prog = write_program(dir, R"(
        mov ah, 9
        mov dx, prompt
        int 0x21
        mov ah, 0
        int 0x16
        int 0x20
    prompt: db 'waiting$'
    )");
    PtyRun run({"--timeout", "20", prog});
    EXPECT_TRUE(run.read_until("waiting"));
    close(run.master);
    run.master = -1;
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (!run.done && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        run.done = waitpid(run.pid, &status, WNOHANG) == run.pid;
        usleep(10000);
    }
    ASSERT_TRUE(run.done) << "velmor-run still running 5 s after the hangup";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 123);
}
