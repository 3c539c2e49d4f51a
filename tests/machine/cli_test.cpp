// The velmor-run command: headless runs, its files and statuses, and the terminal front end on
// a pseudo-terminal.
#include "harness.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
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

// A program that prints `text` with DOS function 9, waits for a key (int 0x16 AH=0) and goes on
// with `rest`.
std::string prompt_then(const std::string &text, const std::string &rest) {
    return "mov ah, 9\nmov dx, prompt\nint 0x21\nmov ah, 0\nint 0x16\n" + rest + "\nprompt: db '" +
           text + "$'";
}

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

// --type-ahead: a program that polls once as it starts gets the key; it goes with --keys.
TEST(Command, TypeAheadReachesAProgramThatPollsOnce) {
    TempDir dir;
    std::string prog = write_program(dir, "mov ah, 1\nint 0x16\njz none\nmov ah, 0x0E\nint 0x10\n"
                                          "none:\nmov ax, 0x4C00\nint 0x21");
    std::string out, err;
    EXPECT_EQ(shell(run_bin() + " --keys x --type-ahead '" + prog + "'", &out), 0);
    EXPECT_EQ(out, "x");
    EXPECT_EQ(shell(run_bin() + " --keys x '" + prog + "'", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(shell(run_bin() + " --type-ahead '" + prog + "' 2>&1", &err), 121);
    EXPECT_EQ(err, "velmor-run: --type-ahead goes with --keys\n");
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
        {"--no-translate --count", "mov cx, 3\nl: loop l\nint 0x20", 0,
         "velmor-run: 5 instructions"},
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
    for (const char *s :
         {"122", "123", "124", "125", "126", "127", "--keys", "{f10}", "--png", "--no-translate"})
        EXPECT_NE(out.find(s), std::string::npos) << s;
}

TEST(Command, PngOfModeThirteenAndOfText) {
    TempDir dir;
    struct Case {
        const char *source;
        uint32_t width, height;
    } cases[] = {
        {"mov ax, 0x13\nint 0x10\nint 0x20", 320 + 2 * 4, 200 + 2 * 4},   // with the border
        {"mov ax, 0x0E41\nint 0x10\nint 0x20", 640 + 2 * 8, 400 + 2 * 8}, // 8 x 16 glyphs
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
    std::string prog = write_program(dir, prompt_then("press up", R"(
        mov [result], ah
        mov ah, 0
        int 0x16
        mov ah, 0x4C
        mov al, [result]
        int 0x21
    result: db 0
    )"));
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
    EXPECT_TRUE(run.read_until("wall-clock limit of 0.3 s reached at 1000:"));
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

namespace {

// Runs velmor-run with arguments (already quoted as needed) and standard input from /dev/null;
// gives the status and what it printed on standard error. The outer timeout turns a hang into
// a failure.
int run_cli(const std::string &args, std::string *err) {
    return shell("timeout 30 " + run_bin() + " " + args + " 2>&1 >/dev/null </dev/null", err);
}

std::string q(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

// Creates the file whose name is at `name`; its handle is left in BX.
const std::string kCreateName = "mov ah, 0x3C\nxor cx, cx\nmov dx, name\nint 0x21\nmov bx, ax\n";

} // namespace

// Only a regular file of 1..65280 bytes is run; anything else is refused with status 121 and
// a reason, without hanging on a FIFO or reading /dev/zero without end.
TEST(Command, RefusesWhatIsNotAProgram) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "d.com");
    ASSERT_EQ(mkfifo((dir.path / "fifo.com").c_str(), 0644), 0);
    dir.write("empty.com", "");
    dir.write("big.com", std::string(65281, '\x90'));
    dir.write("hello.vlm", "NB greets\nprint \"Hello\", EoL\nFIN\n");
    dir.write("module.vlm", "MODULE = {\n    yield 1\n} END MODULE\n");
    struct Case {
        std::string path;
        const char *message;
    } cases[] = {
        {"/dev/zero", "/dev/zero is a device, not a program"},
        {(dir.path / "d.com").string(), "d.com is a directory, not a program"},
        {(dir.path / "fifo.com").string(), "fifo.com is a FIFO, not a program"},
        {(dir.path / "missing.com").string(), "cannot read "},
        {(dir.path / "big.com").string(), "big.com is too large for a .COM program (65281 bytes"},
        {(dir.path / "empty.com").string(),
         "empty.com: an empty program: did the compilation fail?"},
        {(dir.path / "hello.vlm").string(),
         "hello.vlm: this is VELMOR source: compile it with velmor first"},
        {(dir.path / "module.vlm").string(), "module.vlm: this is VELMOR source"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(run_cli(q(c.path), &err), 121) << c.path << ": " << err;
        EXPECT_EQ(err.rfind("velmor-run: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // The largest program that fits runs (its nops lead into zeros, then out of the segment).
    dir.write("max.com", std::string(65279, '\x90') + "\xC3");
    std::string err;
    EXPECT_EQ(run_cli(q(dir.path / "max.com"), &err), 0) << err;
}

// Every numeric option takes plain decimal notation within its range; anything else is a
// usage error that names the option, its range and what 0 means.
TEST(Command, NumericOptionsAreValidated) {
    TempDir dir;
    std::string prog = write_program(dir, "int 0x20");
    struct Case {
        const char *option, *value, *message;
    } bad[] = {
        {"--timeout", "1e10", "--timeout needs seconds from 0 to 1e+06 (0 = none), not '1e10'"},
        {"--timeout", "inf", "--timeout needs seconds"},
        {"--timeout", "1e300", "--timeout needs seconds"},
        {"--timeout", "1e-400", "--timeout needs seconds"}, // not 0 by underflow
        {"--timeout", "nan", "--timeout needs seconds"},
        {"--timeout", "-1", "--timeout needs seconds"},
        {"--timeout", "0x10", "--timeout needs seconds"},
        {"--timeout", "' 5'", "--timeout needs seconds"},
        {"--timeout", "''", "--timeout needs seconds"},
        {"--max-instructions", "1.5", "--max-instructions needs a whole number from 0 to 1e+18"},
        {"--max-instructions", "1e19", "--max-instructions needs a whole number"},
        {"--max-instructions", "12abc", "--max-instructions needs a whole number"},
        {"--max-file-bytes", "1e13",
         "--max-file-bytes needs a whole number from 0 to 1e+12 "
         "(0 = no bytes)"},
        {"--max-file-bytes", "+5", "--max-file-bytes needs a whole number"},
        {"--speed", "0x10", "--speed needs"},
        {"--speed", "' 5'", "--speed needs"},
        {"--frame-every", "0x10", "--frame-every needs"},
        {"--frame-every", "4e", "--frame-every needs"},
    };
    for (const Case &c : bad) {
        std::string err;
        EXPECT_EQ(run_cli(std::string(c.option) + " " + c.value + " " + q(prog), &err), 121)
            << c.option << " " << c.value;
        EXPECT_EQ(err.rfind(std::string("velmor-run: ") + c.message, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    std::string err;
    EXPECT_EQ(run_cli("--timeout", &err), 121);
    EXPECT_NE(err.find("--timeout needs seconds"), std::string::npos) << err;
    EXPECT_EQ(run_cli("--frame-every 100 " + q(prog), &err), 121);
    EXPECT_EQ(err, "velmor-run: --frame-every goes with --frames or --record\n");
    // 0 switches the instruction and time limits off, but lets no byte reach a file.
    EXPECT_EQ(run_cli("--timeout 0 --max-instructions 0 --timeout 2.5e-1 " + q(prog), &err), 0)
        << err;
    std::string writer = write_program(dir, "mov ah, 0x3C\nxor cx, cx\nmov dx, n\nint 0x21\n"
                                            "mov bx, ax\nmov ah, 0x40\nmov cx, 1\nint 0x21\n"
                                            "int 0x20\nn: db 'F', 0");
    EXPECT_EQ(run_cli("--max-file-bytes 0 --dir " + q(dir.path) + " " + q(writer), &err), 122);
    EXPECT_EQ(err.rfind("velmor-run: file write limit of 0 bytes", 0), 0u) << err;
    EXPECT_EQ(dir.read("F"), "");
}

// An output file that cannot be written is an error with its reason, not a silent success.
TEST(Command, OutputFilesThatCannotBeWrittenFail) {
    TempDir dir;
    std::string prog = write_program(dir, "mov ax, 0x0E41\nint 0x10\nint 0x20");
    struct Case {
        std::string option, message;
    } cases[] = {
        {"--screen /dev/full", "cannot write /dev/full: No space left on device"},
        {"--png /dev/full", "cannot write /dev/full: No space left on device"},
        {"--screen " + q(dir.path / "no" / "s.txt"),
         "cannot write " + (dir.path / "no" / "s.txt").string() + ": No such file or directory"},
        {"--png " + q(dir.path / "no" / "s.png"),
         "cannot write " + (dir.path / "no" / "s.png").string() + ": No such file or directory"},
        {"--trace dos --trace-file /dev/full", "cannot write /dev/full: No space left on device"},
        {"--frames " + q(prog), "cannot use directory " + prog + " for --frames: Not a directory"},
        {"--screen ''", "--screen needs a file"},
        {"--frames ''", "--frames needs a directory"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(run_cli(c.option + " " + q(prog), &err), 121) << c.option;
        EXPECT_EQ(err, "velmor-run: " + c.message + "\n");
    }
    // Standard output on a full disk is not a closed pipe.
    std::string err;
    EXPECT_EQ(shell(run_bin() + " " + q(prog) + " 2>&1 >/dev/full </dev/null", &err), 120);
    EXPECT_EQ(err, "velmor-run: cannot write standard output: No space left on device\n");
}

// A headless run that nothing else ends stops by the default wall-clock limit of 10 s.
TEST(Command, HeadlessRunawayEndsByTheDefaultTimeout) {
    TempDir dir;
    std::string prog = write_program(dir, "l: inc byte [p + 1]\np: mov al, 0\njmp l");
    auto start = std::chrono::steady_clock::now();
    std::string err;
    EXPECT_EQ(run_cli("--max-instructions 0 " + q(prog), &err), 124);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(err.rfind("velmor-run: wall-clock limit of 10", 0), 0u) << err;
    EXPECT_LT(took, 20);
}

// Names in --dir that lead to a host file outside it are refused by every way of opening
// them: a hard link and a symbolic link with access denied (5), a parent directory, also
// through a link to it, with path not found (3). The outside file is neither read nor changed.
TEST(Command, HardLinksAndOtherWaysOutReachNoHostFile) {
    TempDir outer;
    std::filesystem::path box = outer.path / "box";
    std::filesystem::create_directory(box);
    outer.write("passwd", "root:x:0:0\n");
    std::filesystem::create_hard_link(outer.path / "passwd", box / "PASSWD");
    std::filesystem::create_symlink(outer.path / "passwd", box / "SYM");
    std::filesystem::create_directory_symlink("..", box / "UP");
    // For each name: open for reading, writing and both, and create; prints each error code
    // (or what it read, should an open succeed), then a line end.
    std::string prog = write_program(outer, R"(
        mov di, names
    name:
        cmp byte [di], 0
        je done
        mov si, calls
    next:
        lodsw
        or ax, ax
        jz end_of_name
        xor cx, cx
        mov dx, di
        int 0x21
        jc failed
        mov bx, ax
        mov ah, 0x3F
        mov cx, 4
        mov dx, got
        int 0x21
        mov ah, 0x40
        mov bx, 1
        mov cx, 4
        mov dx, got
        int 0x21
        jmp next
    failed:
        add al, '0'
        mov dl, al
        mov ah, 2
        int 0x21
        jmp next
    end_of_name:
        mov ah, 9
        mov dx, crlf
        int 0x21
    skip:
        inc di
        cmp byte [di - 1], 0
        jne skip
        jmp name
    done:
        int 0x20
    calls: dw 0x3D00, 0x3D01, 0x3D02, 0x3C00, 0
    names: db 'passwd', 0, 'SYM', 0, '..\PASSWD', 0, 'UP\PASSWD', 0, 'C:..\PASSWD', 0, 0
    crlf: db 13, 10, '$'
    got: db '....'
    )");
    std::string out;
    int status =
        shell("timeout 30 " + run_bin() + " --dir " + q(box) + " " + q(prog) + " </dev/null", &out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "5555\n5555\n3333\n3333\n3333\n");
    EXPECT_EQ(outer.read("passwd"), "root:x:0:0\n");
    EXPECT_EQ(std::filesystem::hard_link_count(outer.path / "passwd"), 2u);
}

// An entry swapped while the program runs, between a regular file, a hard link and a
// symbolic link to a host file outside, never lets the program read or write that file: what
// is opened is checked, not the name.
TEST(Command, EntriesSwappedDuringTheRunReachNoHostFile) {
    TempDir outer;
    std::filesystem::path box = outer.path / "box";
    std::filesystem::create_directory(box);
    outer.write("passwd", "root:x:0:0\n");
    // Opens DATA.TXT for reading and writing again and again; prints what it reads and writes
    // an 'x' over its first byte.
    std::string prog = write_program(outer, R"(
        mov si, 20000
    again:
        mov ax, 0x3D02
        mov dx, data
        int 0x21
        jc next
        mov bx, ax
        mov ah, 0x3F
        mov cx, 4
        mov dx, got
        int 0x21
        mov cx, ax
        push bx
        mov ah, 0x40
        mov bx, 1
        mov dx, got
        int 0x21
        pop bx
        mov ax, 0x4200
        xor cx, cx
        xor dx, dx
        int 0x21
        mov ah, 0x40
        mov cx, 1
        mov dx, x
        int 0x21
        mov ah, 0x3E
        int 0x21
    next:
        dec si
        jnz again
        int 0x20
    data: db 'DATA.TXT', 0
    x: db 'x'
    got: db '....'
    )");
    std::atomic<bool> running{true};
    std::thread swapper([&] {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (int i = 0; running; i++) {
            fs::path next = box / "next";
            fs::remove(next, ec);
            if (i % 3 == 0) fs::create_hard_link(outer.path / "passwd", next, ec);
            if (i % 3 == 1) fs::create_symlink(outer.path / "passwd", next, ec);
            if (i % 3 == 2) std::ofstream(next) << "safe";
            fs::rename(next, box / "DATA.TXT", ec); // atomic: the name always exists
        }
    });
    std::string out;
    int status = shell("timeout 30 " + run_bin() + " --timeout 5 --dir " + q(box) + " " + q(prog) +
                           " </dev/null",
                       &out);
    running = false;
    swapper.join();
    EXPECT_TRUE(status == 0 || status == 124) << status;
    EXPECT_EQ(out.find("root"), std::string::npos);
    EXPECT_EQ(outer.read("passwd"), "root:x:0:0\n");
}

// When the host cannot store what the program wrote (here a file size limit stands in for a
// full disk), the run ends with status 122 and says so, even if the bytes were pending.
TEST(Command, AFullDiskEndsTheRunAndSaysSo) {
    TempDir dir;
    std::string prog = write_program(dir, kCreateName + R"(
        mov si, 20000
    l:  mov ah, 0x40
        mov cx, 1
        mov dx, name
        int 0x21
        dec si
        jnz l
        int 0x20
    name: db 'BIG.DAT', 0
    )");
    std::string err;
    int status = shell("trap '' XFSZ; ulimit -f 8; timeout 30 " + run_bin() + " --dir " +
                           q(dir.path) + " " + q(prog) + " 2>&1 >/dev/null </dev/null",
                       &err);
    EXPECT_EQ(status, 122);
    EXPECT_EQ(err.rfind("velmor-run: cannot write BIG.DAT: File too large", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// --dir must name a directory the program can use; else status 121 with the reason.
TEST(Command, DirectoryOfTheFilesMustBeADirectory) {
    TempDir dir;
    std::string prog = write_program(dir, "int 0x20");
    for (const auto &[where, reason] :
         {std::pair{dir.path / "p.com", "Not a directory"},
          std::pair{dir.path / "missing", "No such file or directory"}}) {
        std::string err;
        EXPECT_EQ(run_cli("--dir " + q(where) + " " + q(prog), &err), 121);
        EXPECT_EQ(err, "velmor-run: cannot use directory " + where.string() + ": " + reason + "\n");
    }
}

// Bytes a program wrote reach the host within a moment even if the file is never closed and
// velmor-run is killed: here it rewrites one byte until SIGKILL ends it.
TEST(Command, PendingBytesReachTheHostWithinAMoment) {
    TempDir dir;
    std::string prog = write_program(dir, kCreateName + R"(
    l:  mov ax, 0x4200
        xor cx, cx
        xor dx, dx
        int 0x21
        mov ah, 0x40
        mov cx, 1
        mov dx, name
        int 0x21
        jmp l
    name: db 'LOG.TXT', 0
    )");
    int status =
        shell("timeout -s KILL 3 " + run_bin() + " --timeout 0 --max-instructions 0 --dir " +
              q(dir.path) + " " + q(prog) + " </dev/null >/dev/null 2>&1");
    EXPECT_EQ(status, 137); // killed
    EXPECT_EQ(dir.read("LOG.TXT"), "L");
}

namespace {

// Prints its command tail (PSP:0x80) with DOS write to standard output; status 5 if the CR
// does not follow it.
const char *kTail = R"(
        mov ah, 0x40
        mov bx, 1
        xor ch, ch
        mov cl, [0x80]
        mov dx, 0x81
        int 0x21
        mov si, 0x81
        add si, cx
        cmp byte [si], 13
        jne bad
        int 0x20
    bad:
        mov ax, 0x4C05
        int 0x21
)";

// Prints lines without end.
const char *kFlood = R"(
    l:
        mov ah, 9
        mov dx, text
        int 0x21
        jmp l
    text: db 'flood flood flood flood flood flood flood flood flood flood', 13, 10, '$'
)";

// Reads keys without end.
const char *kReader = "l: mov ah, 0\nint 0x16\njmp l";

// Runs a shell command whose first part is velmor-run and writes velmor-run's status to the file
// `status` of dir: "{ velmor-run ...; echo $? > status; } | rest".
int first_status(const TempDir &dir, const std::string &run, const std::string &rest) {
    shell("{ " + run + "; echo $? > '" + (dir.path / "status").string() + "'; } | " + rest);
    std::string s = dir.read("status");
    return s.empty() ? -1 : std::stoi(s);
}

} // namespace

// Arguments after the program are its command tail, as DOS passes them, options included.
TEST(Command, ArgumentsAreTheCommandTail) {
    TempDir dir;
    std::string prog = write_program(dir, kTail);
    struct Case {
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {"", 0, ""},
        {" FILE.TXT", 0, " FILE.TXT"},
        {" a  'b c' --keys x", 0, " a b c --keys x"},
        {" " + std::string(125, 'x'), 0, " " + std::string(125, 'x')},
        {" " + std::string(126, 'x'), 121, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(shell(run_bin() + " '" + prog + "'" + c.args + " </dev/null 2>/dev/null", &out),
                  c.status)
            << c.args;
        EXPECT_EQ(out, c.out) << c.args;
    }
    std::string err;
    shell(run_bin() + " '" + prog + "' " + std::string(127, 'y') + " 2>&1 >/dev/null", &err);
    EXPECT_EQ(err, "velmor-run: command tail too long (128 characters, at most 126)\n");
}

// Keys from a pipe are read as the program needs them: a program that reads none starts at
// once under an endless pipe, and one that reads keys without end stops at the timeout.
TEST(Command, PipedKeysAreReadAsNeeded) {
    TempDir dir;
    std::string hello = write_program(dir, "mov ah, 9\nmov dx, t\nint 0x21\nint 0x20\n"
                                           "t: db 'hello', 13, 10, '$'");
    std::string out;
    // timeout(1) kills a run that does not end by itself with status 137.
    // A run that read the pipe before starting would reach the limit; one that starts at once
    // ends long before it, even in a sanitizer build on a loaded machine.
    EXPECT_EQ(shell("yes | timeout -s KILL 10 " + run_bin() + " --timeout 5 '" + hello + "'", &out),
              0);
    EXPECT_EQ(out, "hello\n");
    std::string reader = write_program(dir, kReader);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(shell("yes | timeout -s KILL 10 " + run_bin() + " --timeout 1 '" + reader +
                    "' 2>/dev/null"),
              124);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Output that blocks does not hold off the timeout, and a closed output pipe ends the run with a
// message and status 120, not by SIGPIPE.
TEST(Command, BlockedAndClosedOutput) {
    TempDir dir;
    std::string flood = write_program(dir, kFlood);
    std::string err = (dir.path / "err").string();
    // The reader sleeps past the timeout without reading.
    EXPECT_EQ(
        first_status(dir, run_bin() + " --timeout 1 '" + flood + "' 2>'" + err + "'", "sleep 3"),
        124);
    EXPECT_EQ(dir.read("err").rfind("velmor-run: wall-clock limit of 1 s reached at ", 0), 0u)
        << dir.read("err");
    EXPECT_EQ(
        first_status(dir, run_bin() + " '" + flood + "' 2>'" + err + "'", "head -c 100 >/dev/null"),
        120);
    EXPECT_EQ(dir.read("err").rfind("velmor-run: standard output was closed", 0), 0u)
        << dir.read("err");
    // With standard output and error closed, the trace does not land in the program's file,
    // which would have taken their numbers.
    std::string writer =
        write_program(dir, kCreateName + "mov ah, 0x40\nmov cx, 4\nmov dx, data\nint 0x21\n"
                                         "mov ah, 0x3E\nint 0x21\nint 0x20\n"
                                         "name: db 'F', 0\ndata: db 'data'");
    EXPECT_EQ(shell(run_bin() + " --trace files --dir " + q(dir.path) + " " + q(writer) +
                    " </dev/null >&- 2>&-"),
              0);
    EXPECT_EQ(dir.read("F"), "data");
    // A program that prints to a standard output closed from the start ends as on a pipe
    // whose reader went away.
    std::string out, printer = write_program(dir, "mov ah, 2\nmov dl, 'x'\nint 0x21\nint 0x20");
    EXPECT_EQ(shell(run_bin() + " " + q(printer) + " 2>&1 </dev/null >&-", &out), 120);
    EXPECT_EQ(out, "velmor-run: standard output was closed\n");
}

// --speed paces the run (generous bounds: at least the paced time); a bad value is refused.
TEST(Command, SpeedPacesTheRun) {
    TempDir dir;
    std::string prog = write_program(dir, "mov cx, 50000\nl: loop l\nint 0x20");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(shell(run_bin() + " --speed 200000 '" + prog + "' </dev/null"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(shell(run_bin() + " --speed pc '" + prog + "' </dev/null"), 0);
    for (const char *bad : {"fast", "0", "-5", ""})
        EXPECT_EQ(shell(run_bin() + " --speed '" + bad + "' '" + prog + "' 2>/dev/null"), 121)
            << bad;
}

// A conversation through pipes: the prompt, printed without a line end, reaches the reader
// before the program waits for its piped key, and the key is read only once it is written.
TEST(Command, PromptReachesThePipeBeforeTheKeyIsRead) {
    TempDir dir;
    std::string prog =
        write_program(dir, prompt_then("name? ", "mov ah, 0x0E\nint 0x10\nint 0x20"));
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(VELMOR_RUN_BIN, VELMOR_RUN_BIN, "--timeout", "20", prog.c_str(), nullptr);
        _exit(99);
    }
    close(in[0]);
    close(out[1]);
    auto read_for = [&](int ms) {
        std::string got;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
            ms = 100; // then whatever follows at once
        }
        return got;
    };
    EXPECT_EQ(read_for(5000), "name? ");
    ASSERT_EQ(write(in[1], "k", 1), 1);
    close(in[1]);
    EXPECT_EQ(read_for(5000), "k");
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
