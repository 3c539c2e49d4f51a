// velmor-run's own messages, echoes and diagnostics show the control bytes of names, option
// values and commands escaped (\x1B), so that none reaches the terminal raw.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

using namespace vmtest;

namespace {

// The C0 controls but TAB and LF (which end the lines), DEL, and the C1 controls, raw or in
// UTF-8.
bool holds_a_control(const std::string &text) {
    for (size_t i = 0; i < text.size(); i++) {
        auto c = uint8_t(text[i]);
        bool c1_in_utf8 = c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
                          uint8_t(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c1_in_utf8)
            return true;
    }
    return false;
}

} // namespace

TEST(Messages, ControlBytesInVelmorRunsOwnLinesAreEscaped) {
    TempDir dir;
    // Creates a file whose name holds CSI, in UTF-8 and alone, then writes past the host's
    // file size limit.
    std::string prog = program_file(dir, R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        mov bx, ax
    l:  mov ah, 0x40
        mov cx, 0x8000
        xor dx, dx
        int 0x21
        jmp l
    name: db 0xC2, 0x9B, '2J', 0x9B, '31m', 0
    )");
    dir.write("cmds", "p \x1b]0;T\x07\n\x1b[2Jx\nquit\n");
    std::string run = std::string(VELMOR_RUN_BIN) + " ";
    struct Case {
        std::string command, shown;
    } cases[] = {
        {"ulimit -f 1; " + run + "--dir '" + dir.path.string() + "' '" + prog + "'",
         "velmor-run: cannot write \\xC2\\x9B2J\\x9B31M: File too large"},
        {run + "--trace $'\\e[31m' '" + prog + "'", "\\x1B[31m"},
        {run + "--dir $'x\\e]0;T\\a' '" + prog + "'",
         "velmor-run: cannot use directory x\\x1B]0;T\\x07: No such file or directory\n"},
        {run + "--debug-commands '" + (dir.path / "cmds").string() + "' '" + prog + "'",
         "p \\x1B]0;T\\x07\n"},
        {run + "--debug-commands '" + (dir.path / "cmds").string() + "' '" + prog + "'",
         "unknown command '\\x1B[2Jx'"},
    };
    for (const Case &c : cases) {
        std::string out;
        shell("cd '" + dir.path.string() + "' && timeout 30 bash -c " +
                  support::quoted(c.command + " </dev/null 2>&1"),
              &out);
        EXPECT_FALSE(holds_a_control(out)) << c.command << ": " << out;
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.command << ": " << out;
    }
}

namespace {

// A pseudo-terminal whose master the test reads.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
    }
    ~Pty() { close(master); }
    std::string read_all() {
        std::string got;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }
    int master;
    std::string slave;
};

} // namespace

// --raw keeps the program's bytes for a pipe or a file; to a terminal (standard output, or
// --screen naming one) it passes none that the terminal acts on but CR, LF, TAB and BS.
TEST(Messages, RawToATerminalPassesNoByteItActsOn) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
        mov ah, 0x40
        mov bx, 1
        mov cx, end - text
        mov dx, text
        int 0x21
        int 0x20
    text: db 'A', 0x0E, 0x05, 0x85, 0x8D, 0x9C, 0x9A, 0x07, 0x7F, 0x1B, 'B', 0xA0, 13, 10
    end:
    )");
    std::string run = std::string(VELMOR_RUN_BIN) + " --raw ";
    {
        Pty pty;
        ASSERT_EQ(shell(run + "--screen " + pty.slave + " '" + prog + "' > '" +
                        (dir.path / "out").string() + "' </dev/null"),
                  0);
        // BEL is the teletype's, which beeps and drops it.
        EXPECT_EQ(dir.read("out"), "A\x0E\x05\x85\x8D\x9C\x9A\x7F?B\xA0\n");
        std::string screen = pty.read_all();
        EXPECT_EQ(screen.rfind("A????????B\xA0", 0), 0u) << screen;
    }
    {
        Pty pty;
        dir.write("cmds", "continue\n");
        ASSERT_EQ(shell(run + "--debug-commands '" + (dir.path / "cmds").string() + "' '" + prog +
                        "' > " + pty.slave + " </dev/null"),
                  0);
        std::string out = pty.read_all();
        EXPECT_NE(out.find("A????????B\xA0\r\n"), std::string::npos) << out;
        for (unsigned char c : out)
            EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F) || c >= 0xA0)
                << int(c) << ": " << out;
    }
}
