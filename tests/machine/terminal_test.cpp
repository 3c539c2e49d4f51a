// The terminal front end as a person meets it, in a real terminal: tmux, on a socket of the
// test's own, read back with capture-pane (escapes included where colours matter).
#include "harness.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace vmtest;

namespace {

// A tmux server of its own with one pane running `command` in a sh, kept after it ends.
struct Tmux {
    Tmux(const std::string &command, int width, int height) {
        static int count = 0;
        socket = "velmor-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
        std::string out;
        int status = shell("tmux -V", &out);
        EXPECT_EQ(status, 0) << "tmux is needed for the terminal tests (scripts/setup.sh)";
        EXPECT_EQ(shell(tmux("-f /dev/null new-session -d -s t -x " + std::to_string(width) +
                             " -y " + std::to_string(height) + " " + support::quoted(command) +
                             " \\; set-option -t t remain-on-exit on")),
                  0);
    }
    ~Tmux() { shell(tmux("kill-server") + " 2>/dev/null"); }
    // -u and the locale: the glyphs are UTF-8 whatever the environment of the test says.
    std::string tmux(const std::string &args) const {
        return "LC_ALL=C.UTF-8 tmux -u -L " + socket + " " + args;
    }
    std::string capture(bool escapes = false) const {
        std::string out;
        shell(tmux(std::string("capture-pane -p -t t") + (escapes ? " -e" : "")), &out);
        return out;
    }
    std::string query(const std::string &format) const {
        std::string out;
        shell(tmux("display-message -p -t t " + support::quoted(format)), &out);
        return out.substr(0, out.find('\n'));
    }
    // Waits up to 5 s for the pane to satisfy `ok`.
    bool wait(const std::function<bool(const std::string &)> &ok, bool escapes = false) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            if (ok(capture(escapes))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    bool shows(const std::string &text, bool escapes = false) const {
        return wait([&](const std::string &s) { return s.find(text) != std::string::npos; },
                    escapes);
    }
    // The terminal modes of the pane's pseudo-terminal.
    tcflag_t lflag() const {
        int fd = open(query("#{pane_tty}").c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        return t.c_lflag;
    }
    bool cooked() const { return (lflag() & (ICANON | ECHO)) == (ICANON | ECHO); }
    std::string socket;
};

// Box drawing, a smiley and an accent, then a key.
const char *kGlyphs = R"(
        mov ah, 9
        mov dx, text
        int 0x21
        mov ah, 0
        int 0x16
        int 0x20
    text: db 0xC9, 0xCD, 0xBB, ' caf', 0x82, ' ', 1, 13, 10, '$'
)";

// The upper half of mode 0x13 in colour 4, the lower half in 14, then a key.
const char *kHalves = R"(
        mov ax, 0x13
        int 0x10
        mov ax, 0xA000
        mov es, ax
        xor di, di
        mov cx, 32000
        mov al, 4
        rep stosb
        mov cx, 32000
        mov al, 14
        rep stosb
        mov ah, 0
        int 0x16
        int 0x20
)";

// Prints each key's code in hex, after 'ready ', until 'q'.
const char *kKeyCodes = R"(
        cpu 8086
        mov ah, 9
        mov dx, ready
        int 0x21
    next:
        mov ah, 0x10
        int 0x16
        cmp al, 'q'
        je done
        mov dx, ax
        mov si, 4
    digit:
        mov cl, 4
        rol dx, cl
        mov al, dl
        and al, 15
        add al, '0'
        cmp al, '9'
        jbe put
        add al, 7
    put:
        mov ah, 0x0E
        int 0x10
        dec si
        jnz digit
        mov ax, 0x0E20
        int 0x10
        jmp next
    done:
        int 0x20
    ready: db 'ready ', '$'
)";

// The pane's shell says what velmor-run's status was, then keeps the terminal open.
std::string run_in_shell(const std::string &prog, const std::string &env = "",
                         const std::string &options = "") {
    return "echo before-the-run; " + env + " " + std::string(VELMOR_RUN_BIN) + " " + options + " " +
           support::quoted(prog) + "; echo status=$?; exec sleep 60";
}

// velmor-run's process id: the child of the pane's shell.
pid_t run_pid(const Tmux &t) {
    std::string shell_pid = t.query("#{pane_pid}");
    std::string children;
    shell("cat /proc/" + shell_pid + "/task/" + shell_pid + "/children", &children);
    return children.empty() ? -1 : pid_t(std::stoi(children));
}

} // namespace

// Glyphs of code page 437 as Unicode, in the VGA's colours where the terminal has 24 bits; the
// alternate screen gives the terminal back as it was, with the final text screen printed
// after what was there.
TEST(Terminal, GlyphsAndTheAlternateScreen) {
    TempDir dir;
    Tmux t(run_in_shell(program_file(dir, kGlyphs), "COLORTERM=truecolor"), 100, 30);
    ASSERT_TRUE(t.shows("╔═╗ café ☺"));
    EXPECT_TRUE(t.shows("\x1b[38;2;170;170;170m\x1b[48;2;0;0;0m╔═╗ café ☺", true));
    EXPECT_EQ(t.capture().find("before-the-run"), std::string::npos) << "not on its own screen";
    ASSERT_EQ(shell(t.tmux("send-keys -t t x")), 0);
    ASSERT_TRUE(t.shows("status=0"));
    std::string screen = t.capture();
    EXPECT_EQ(screen.rfind("before-the-run\n╔═╗ café ☺\nstatus=0\n", 0), 0u) << screen;
    EXPECT_TRUE(t.cooked());
}

// Mode 0x13 in half blocks, in 24-bit colour where the terminal says it has it, in the 256
// colours otherwise.
TEST(Terminal, GraphicsInHalfBlocks) {
    struct Case {
        const char *env, *red, *yellow;
    } cases[] = {
        {"COLORTERM=truecolor", "38;2;170;0;0", "38;2;255;255;85"},
        {"COLORTERM=", "38;5;124", "38;5;227"},
    };
    TempDir dir;
    std::string prog = program_file(dir, kHalves);
    for (const Case &c : cases) {
        Tmux t(run_in_shell(prog, c.env), 100, 30);
        ASSERT_TRUE(t.shows("\u2580", true)) << c.env;
        ASSERT_TRUE(t.shows(c.yellow, true)) << c.env;
        std::string screen = t.capture(true);
        EXPECT_NE(screen.find(c.red), std::string::npos) << c.env;
        EXPECT_EQ(screen.find("not shown"), std::string::npos);
        // 30 rows of 100 columns: the picture, 4:3 with its border, fills the height.
        std::string plain = t.capture();
        int rows = 0;
        for (size_t at = 0; (at = plain.find("\u2580", at)) != std::string::npos; rows++)
            at = plain.find('\n', at);
        EXPECT_EQ(rows, 30) << c.env;
    }
}

// A resize redraws; a terminal too small for the text screen shows a notice until it grows.
TEST(Terminal, ResizeAndATerminalTooSmall) {
    TempDir dir;
    Tmux t(run_in_shell(program_file(dir, kGlyphs)), 100, 30);
    ASSERT_TRUE(t.shows("╔═╗ café ☺"));
    ASSERT_EQ(shell(t.tmux("resize-window -t t -x 70 -y 20")), 0);
    ASSERT_TRUE(t.shows("this terminal is 70 x 20"));
    EXPECT_TRUE(t.shows("velmor-run needs 80 x 25"));
    ASSERT_EQ(shell(t.tmux("resize-window -t t -x 90 -y 26")), 0);
    ASSERT_TRUE(t.shows("╔═╗ café ☺"));
    EXPECT_EQ(t.capture().find("this terminal"), std::string::npos);
}

// Ctrl-C ends the run with one line and status 130, the terminal restored.
TEST(Terminal, CtrlCEndsTheRunWithAMessage) {
    TempDir dir;
    Tmux t(run_in_shell(program_file(dir, kGlyphs)), 100, 30);
    ASSERT_TRUE(t.shows("╔═╗"));
    ASSERT_EQ(shell(t.tmux("send-keys -t t C-c")), 0);
    ASSERT_TRUE(t.shows("status=130"));
    EXPECT_NE(t.capture().find("before-the-run\nvelmor-run: interrupted by Ctrl-C\n"),
              std::string::npos)
        << t.capture();
    EXPECT_TRUE(t.cooked());
}

// Ctrl-Z then fg must not leave the terminal cooked, nor fatal signals leave it raw: a stop
// gives the terminal back and fg takes it again with a redraw; every fatal signal restores
// it and is reported by name.
TEST(Terminal, StopsAndFatalSignalsRestoreTheTerminal) {
    TempDir dir;
    std::string prog = program_file(dir, kGlyphs);
    {
        Tmux t(run_in_shell(prog), 100, 30);
        ASSERT_TRUE(t.shows("╔═╗"));
        EXPECT_FALSE(t.cooked());
        pid_t pid = run_pid(t);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGTSTP), 0);
        ASSERT_TRUE(t.shows("velmor-run: suspended"));
        EXPECT_EQ(t.capture().find("╔═╗"), std::string::npos);
        EXPECT_TRUE(t.cooked());
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        ASSERT_TRUE(t.shows("╔═╗ café ☺"));
        EXPECT_TRUE(t.wait([&](const std::string &) { return !t.cooked(); }));
        ASSERT_EQ(shell(t.tmux("send-keys -t t x")), 0);
        EXPECT_TRUE(t.shows("status=0"));
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGALRM}) {
        Tmux t(run_in_shell(prog), 100, 30);
        ASSERT_TRUE(t.shows("╔═╗"));
        pid_t pid = run_pid(t);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        std::string name = std::string("velmor-run: stopped by SIG") + sigabbrev_np(sig);
        EXPECT_TRUE(t.shows("before-the-run\n" + name + "\n")) << t.capture();
        EXPECT_TRUE(t.shows("status=")) << name;
        EXPECT_EQ(t.capture().find("status=0"), std::string::npos) << name;
        EXPECT_TRUE(t.cooked()) << name;
    }
    // At the debugger's prompt, where the line editor has the terminal, a signal reaches
    // velmor-run alone: the shell that started it, in its process group, goes on.
    for (int sig : {SIGUSR1, SIGTERM, SIGHUP, SIGQUIT}) {
        Tmux t(run_in_shell(prog, "", "--debug"), 100, 30);
        ASSERT_TRUE(t.shows("(velmor)"));
        EXPECT_FALSE(t.cooked());
        ASSERT_EQ(kill(run_pid(t), sig), 0);
        std::string name = std::string("velmor-run: stopped by SIG") + sigabbrev_np(sig);
        EXPECT_TRUE(t.shows(name + "\n")) << t.capture();
        EXPECT_TRUE(t.shows("status=" + std::to_string(128 + sig))) << t.capture();
        EXPECT_TRUE(t.cooked()) << name;
    }
}

// Ctrl-Z at the debugger's prompt, under a shell with job control: the terminal is the
// shell's while velmor-run is stopped, and after fg the prompt comes again.
TEST(Terminal, TheDebuggersPromptStopsAndComesBack) {
    TempDir dir;
    Tmux t("PS1='$ ' bash --norc --noprofile --noediting -i", 100, 30);
    ASSERT_TRUE(t.shows("$"));
    std::string command = std::string(VELMOR_RUN_BIN) + " --debug " + program_file(dir, kGlyphs);
    ASSERT_EQ(shell(t.tmux("send-keys -t t " + support::quoted(command) + " Enter")), 0);
    ASSERT_TRUE(t.shows("(velmor)"));
    EXPECT_FALSE(t.cooked());
    ASSERT_EQ(shell(t.tmux("send-keys -t t C-z")), 0);
    ASSERT_TRUE(t.shows("velmor-run: suspended (Ctrl-Z); fg resumes it\n")) << t.capture();
    ASSERT_TRUE(t.shows("Stopped")) << t.capture();
    EXPECT_TRUE(t.cooked());
    ASSERT_EQ(shell(t.tmux("send-keys -t t 'fg; echo status=$?' Enter")), 0);
    ASSERT_TRUE(t.shows("\n(velmor)")) << t.capture();
    EXPECT_TRUE(t.wait([&](const std::string &) { return !t.cooked(); }));
    ASSERT_EQ(shell(t.tmux("send-keys -t t stepi Enter")), 0);
    EXPECT_TRUE(t.shows("(velmor) stepi\n1000:0102")) << t.capture();
    ASSERT_EQ(shell(t.tmux("send-keys -t t quit Enter")), 0);
    EXPECT_TRUE(t.shows("status=")) << t.capture();
    EXPECT_TRUE(t.cooked());
}

// Keys typed at the terminal are the program's input in the debugger's history: going back
// and running on again gives the program the same keys without typing them again.
const char *kTwoKeys = R"(
        mov ah, 0
        int 0x16
        mov bl, al
        mov ah, 0
        int 0x16
        mov dl, bl
        mov bl, al
        mov ah, 2
        int 0x21
        mov dl, bl
        mov ah, 2
        int 0x21
        int 0x20
)";

TEST(Terminal, TheDebuggerRunsBackAndTheTypedKeysComeAgain) {
    TempDir dir;
    Tmux t("PS1='$ ' bash --norc --noprofile --noediting -i", 100, 30);
    ASSERT_TRUE(t.shows("$"));
    std::string command = std::string(VELMOR_RUN_BIN) + " --debug " + program_file(dir, kTwoKeys);
    ASSERT_EQ(shell(t.tmux("send-keys -t t " + support::quoted(command) + " Enter")), 0);
    ASSERT_TRUE(t.shows("(velmor)"));
    ASSERT_EQ(shell(t.tmux("send-keys -t t continue Enter")), 0);
    ASSERT_EQ(shell(t.tmux("send-keys -t t x")), 0);
    ASSERT_EQ(shell(t.tmux("send-keys -t t y")), 0);
    ASSERT_TRUE(t.shows("program exited with code 0\n(velmor)")) << t.capture();
    ASSERT_EQ(shell(t.tmux("send-keys -t t 'goto-point 1' Enter")), 0);
    ASSERT_TRUE(t.shows("(velmor) goto-point 1\n1000:0102")) << t.capture();
    ASSERT_EQ(shell(t.tmux("send-keys -t t cont Enter")), 0);
    // No key typed: both come from the history, and the run ends as it did.
    EXPECT_TRUE(t.wait([](const std::string &s) {
        size_t first = s.find("program exited with code 0");
        return first != std::string::npos &&
               s.find("program exited with code 0", first + 1) != std::string::npos;
    })) << t.capture();
    ASSERT_EQ(shell(t.tmux("send-keys -t t 'reverse-stepi 2' Enter")), 0);
    EXPECT_TRUE(t.shows("(velmor) reverse-stepi 2\n1000:")) << t.capture();
    ASSERT_EQ(shell(t.tmux("send-keys -t t 'print $dl' Enter")), 0);
    EXPECT_TRUE(t.shows("$dl = 121")) << t.capture(); // y: the second key, about to be printed
    ASSERT_EQ(shell(t.tmux("send-keys -t t quit Enter")), 0);
    // The terminal is given back as velmor-run ends, a moment after the command is sent.
    EXPECT_TRUE(t.wait([&](const std::string &) { return t.cooked(); }));
}

// At a terminal an empty line repeats the last command, and a line that starts with # is a
// comment there as in a script: it repeats nothing.
TEST(Terminal, AtThePromptACommentRepeatsNothing) {
    TempDir dir;
    Tmux t(run_in_shell(program_file(dir, kGlyphs), "", "--debug"), 100, 30);
    ASSERT_TRUE(t.shows("(velmor)"));
    ASSERT_EQ(shell(t.tmux("send-keys -t t stepi Enter")), 0);
    ASSERT_TRUE(t.shows("(velmor) stepi\n1000:0102")) << t.capture();
    ASSERT_EQ(shell(t.tmux("send-keys -t t '# a note' Enter registers Enter")), 0);
    EXPECT_TRUE(t.shows("(velmor) # a note\n(velmor) registers\nAX=")) << t.capture();
    ASSERT_EQ(shell(t.tmux("send-keys -t t Enter")), 0);
    EXPECT_TRUE(t.shows("flags: IF\n(velmor)\nAX=")) << t.capture(); // repeated
    ASSERT_EQ(shell(t.tmux("send-keys -t t quit Enter")), 0);
    EXPECT_TRUE(t.shows("status=")) << t.capture();
}

// Keys as tmux sends them for a person at the keyboard reach the program with the enhanced
// keyboard's codes (int 0x16 AH=0x10); the program prints each code in hex until 'q'.
TEST(Terminal, FunctionAndCursorKeysWithModifiers) {
    TempDir dir;
    Tmux t(run_in_shell(program_file(dir, kKeyCodes)), 100, 30);
    ASSERT_TRUE(t.shows("ready"));
    struct Case {
        const char *key, *code;
    } cases[] = {
        {"F11", "8500"},    {"F12", "8600"},    {"S-F1", "5400"}, {"C-F5", "6200"},
        {"C-Left", "73E0"}, {"M-Home", "9700"}, {"M-x", "2D00"},  {"DC", "53E0"},
        {"BTab", "0F00"},   {"BSpace", "0E08"}, {"Up", "48E0"},   {"C-a", "1E01"},
    };
    std::string want = "ready"; // capture-pane drops the blanks that end a line
    for (const Case &c : cases) {
        ASSERT_EQ(shell(t.tmux(std::string("send-keys -t t ") + c.key)), 0) << c.key;
        want += std::string(" ") + c.code;
        ASSERT_TRUE(t.shows(want)) << c.key << "\n" << t.capture();
    }
    ASSERT_EQ(shell(t.tmux("send-keys -t t q")), 0);
    EXPECT_TRUE(t.shows("status=0"));
}

// The cursor stands where the program left it, and is hidden when the program hid it.
TEST(Terminal, TheCursorAsTheProgramLeftIt) {
    struct Case {
        const char *source, *cursor; // cursor_flag x,y
    } cases[] = {
        {kGlyphs, "1 0,1"},
        {R"(
            mov ah, 1
            mov cx, 0x2000
            int 0x10
            mov ah, 9
            mov dx, text
            int 0x21
            mov ah, 0
            int 0x16
            int 0x20
        text: db 'no cursor$'
        )",
         "0"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Tmux t(run_in_shell(program_file(dir, c.source)), 100, 30);
        ASSERT_TRUE(t.shows(c.source == kGlyphs ? "café" : "no cursor"));
        std::string format =
            c.cursor[0] == '1' ? "#{cursor_flag} #{cursor_x},#{cursor_y}" : "#{cursor_flag}";
        EXPECT_TRUE(t.wait([&](const std::string &) { return t.query(format) == c.cursor; }))
            << t.query(format);
    }
}

// The debugger's prompt shares the terminal with the program: lines are edited with libedit and
// its history, and Ctrl-C there drops the line; the program's own screen is drawn while it
// runs, and takes the keyboard's keys; Ctrl-C stops the program at the prompt, also while it
// waits for a key, and the prompt comes back where the debugger's lines were.
TEST(Terminal, TheDebuggerSharesTheTerminalWithTheProgram) {
    TempDir dir;
    Tmux t(run_in_shell(program_file(dir, kKeyCodes), "", "--debug"), 100, 30);
    ASSERT_TRUE(t.shows("before-the-run\nprogram loaded; no map"));
    struct Step {
        const char *keys, *shown, *absent;
    } steps[] = {
        // Ctrl-C at the prompt drops the line and prompts again.
        {"regis", "(velmor) regis", nullptr},
        {"C-c", "(velmor) regis\n(velmor)", nullptr},
        // "registrs", mended with the cursor keys; then brought back from the history.
        {"registrs Left Left e Enter", "(velmor) registers\nAX=0000", nullptr},
        {"stepi Enter", "(velmor) stepi\n1000:0102", nullptr},
        {"Up Up Enter", "(velmor) registers\nAX=0900", nullptr},
        {"continue Enter", "ready", "(velmor)"}, // the program's screen, and only it
        {"a", "ready 1E61", "(velmor)"},
        // The program waits for a key at 0109, or is on its way there.
        {"C-c", "before-the-run\nprogram loaded", "ready 1E61"},
        {"", "interrupted\n1000:01", nullptr},
        {"continue Enter", "ready 1E61", "(velmor)"},
        {"q", "program exited with code 0\n(velmor)", nullptr},
        // The program's last text screen stays, as after a run without the debugger.
        {"quit Enter", "(velmor) quit\nready 1E61\nstatus=0", nullptr},
    };
    for (const Step &s : steps) {
        if (*s.keys) {
            ASSERT_EQ(shell(t.tmux(std::string("send-keys -t t ") + s.keys)), 0);
        }
        ASSERT_TRUE(t.shows(s.shown)) << s.keys << "\n" << t.capture();
        if (s.absent) {
            EXPECT_EQ(t.capture().find(s.absent), std::string::npos) << s.keys;
        }
    }
    EXPECT_TRUE(t.cooked());
}
