// velmor-run's own messages, echoes and diagnostics show the control bytes of names, option
// values and commands escaped (\x1B), so that none reaches the terminal raw.
#include "harness.h"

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
