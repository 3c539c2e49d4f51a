// The terminal front end: the text screen drawn in place with ANSI colours, keys in raw mode.
#include "machine/frontends.h"
#include "machine/keyboard.h"
#include "machine/video.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vm {

namespace {

termios g_saved;
// Set while the terminal is in raw mode. It makes restore_terminal harmless to call repeatedly,
// since finish, the destructor, the exit handler and the signal handler can each reach it.
volatile sig_atomic_t g_raw = 0;

const char kRestore[] = "\x1b[0m\x1b[?25h\r\n";

void restore_terminal() {
    if (!g_raw) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_raw = 0;
}

void on_signal(int sig) {
    restore_terminal();
    // A direct write instead of stdio, because stdio may not be called from a signal handler. The
    // size less one leaves out the closing NUL.
    ssize_t ignored = write(STDOUT_FILENO, kRestore, sizeof kRestore - 1);
    (void)ignored;
    // Raising the signal again under its default action lets the process end by that signal, so a
    // parent sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Terminal escape sequences and the key names of parse_keys they stand for.
struct Sequence {
    const char *bytes;
    const char *key;
};
// No entry is the start of another, so the first match in read_keys is the right one whatever the
// order.
const Sequence kSequences[] = {
    {"\x1b[A", "{up}"},    {"\x1b[B", "{down}"},  {"\x1b[C", "{right}"}, {"\x1b[D", "{left}"},
    {"\x1bOA", "{up}"},    {"\x1bOB", "{down}"},  {"\x1bOC", "{right}"}, {"\x1bOD", "{left}"},
    {"\x1b[H", "{home}"},  {"\x1b[F", "{end}"},   {"\x1bOH", "{home}"},  {"\x1bOF", "{end}"},
    {"\x1b[1~", "{home}"}, {"\x1b[2~", "{ins}"},  {"\x1b[3~", "{del}"},  {"\x1b[4~", "{end}"},
    {"\x1b[5~", "{pgup}"}, {"\x1b[6~", "{pgdn}"}, {"\x1bOP", "{f1}"},    {"\x1bOQ", "{f2}"},
    {"\x1bOR", "{f3}"},    {"\x1bOS", "{f4}"},    {"\x1b[11~", "{f1}"},  {"\x1b[12~", "{f2}"},
    {"\x1b[13~", "{f3}"},  {"\x1b[14~", "{f4}"},  {"\x1b[15~", "{f5}"},  {"\x1b[17~", "{f6}"},
    {"\x1b[18~", "{f7}"},  {"\x1b[19~", "{f8}"},  {"\x1b[20~", "{f9}"},  {"\x1b[21~", "{f10}"},
};

// CGA colour order to ANSI colour order.
const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

} // namespace

TerminalFrontend::TerminalFrontend(bool keyboard) : keyboard_(keyboard) {
    if (keyboard_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
        termios raw = g_saved;
        cfmakeraw(&raw);
        // cfmakeraw turned this off, along with the output processing that the next line brings
        // back so that "\n" still returns to column one.
        raw.c_lflag |= ISIG; // Ctrl+C still ends velmor-run
        raw.c_oflag |= OPOST | ONLCR;
        // With both at zero a read returns at once; the waiting is done by poll in read_keys.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) std::signal(sig, on_signal);
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) g_raw = 1;
        std::atexit(restore_terminal);
    } else {
        // Also reached when standard input is not a terminal: read_keys then returns false and
        // wait_key reports Exhausted.
        keyboard_ = false;
    }
    std::fputs("\x1b[H\x1b[2J", stdout);
    std::fflush(stdout);
}

TerminalFrontend::~TerminalFrontend() { restore_terminal(); }

void TerminalFrontend::draw(const Machine &m, bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_draw_ < std::chrono::milliseconds(30)) return;
    last_draw_ = now;
    auto memory = m.memory(kTextBase, kTextRows * kTextColumns * 2);
    std::string state(memory.begin(), memory.end());
    // The cursor and mode join the comparison, so moving the cursor alone still causes a redraw.
    auto [row, col] = m.cursor();
    state += char(row);
    state += char(col);
    state += char(m.video_mode());
    if (state == last_) return;
    last_ = state;
    std::string out = "\x1b[?25l\x1b[H";
    // No attribute byte equals -1, so the first cell of a row sends its colours.
    int current = -1;
    for (int r = 0; r < kTextRows; r++) {
        for (int c = 0; c < kTextColumns; c++) {
            uint8_t ch = memory[size_t((r * kTextColumns + c) * 2)];
            uint8_t attr = memory[size_t((r * kTextColumns + c) * 2 + 1)];
            if (attr != current) {
                current = attr;
                // Attribute 0x1E gives 93 (90 + kAnsi[6]) on 44 (40 + kAnsi[1]). The top bit of
                // the attribute is masked off.
                out += "\x1b[0;" + std::to_string((attr & 8 ? 90 : 30) + kAnsi[attr & 7]) + ";" +
                       std::to_string(40 + kAnsi[(attr >> 4) & 7]) + "m";
            }
            out += ch >= 0x20 && ch < 0x7F ? char(ch) : ch == 0 ? ' ' : '?';
        }
        out += "\x1b[0m\r\n";
        current = -1;
    }
    if (m.video_mode() == 0x13) out += "[mode 0x13 graphics: not shown here; see --png]";
    // Erasing the rest of the line removes the graphics note once the mode changes back. Terminal
    // positions count from one, hence the additions.
    out += "\x1b[K\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H\x1b[?25h";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void TerminalFrontend::finish(const Machine &m) {
    draw(m, true);
    std::printf("\x1b[%d;1H\x1b[0m\n", kTextRows + 1);
    std::fflush(stdout);
    restore_terminal();
}

bool TerminalFrontend::read_keys(Machine &m, int timeout_ms) {
    if (!keyboard_ || eof_) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[64];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        // Zero bytes after poll reported input means its end; an error leaves eof_ false, so a
        // later call tries again.
        eof_ = n == 0;
        return false;
    }
    pending_.append(buf, size_t(n));
    // A lone Esc waits briefly for the rest of a sequence.
    if (pending_ == "\x1b") {
        p.revents = 0;
        if (::poll(&p, 1, 30) > 0 && (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0)
            pending_.append(buf, size_t(n));
    }
    size_t before = m.queued_keys();
    while (!pending_.empty()) {
        size_t used = 0;
        if (pending_[0] == '\x1b') {
            for (const Sequence &s : kSequences)
                if (pending_.compare(0, std::strlen(s.bytes), s.bytes) == 0) {
                    m.feed_keys(s.key);
                    used = std::strlen(s.bytes);
                    break;
                }
        }
        // A byte that starts no known sequence goes in by itself, so an unknown sequence arrives
        // as Esc followed by its other characters.
        if (!used) {
            uint8_t ch = uint8_t(pending_[0]);
            Key k = key_for_char(ch);
            m.feed_key(k.scan, k.ch);
            used = 1;
        }
        pending_.erase(0, used);
    }
    return m.queued_keys() > before;
}

void TerminalFrontend::poll(Machine &m) {
    // Kept for sleep, which is not given a machine but still has to refresh the screen.
    machine_ = &m;
    read_keys(m, 0);
    draw(m, false);
}

KeyWait TerminalFrontend::wait_key(Machine &m, std::chrono::steady_clock::time_point deadline) {
    draw(m, true);
    while (keyboard_ && !eof_) {
        if (std::chrono::steady_clock::now() >= deadline) return KeyWait::TimedOut;
        // Waiting in slices of 50 ms lets the loop notice the deadline.
        if (read_keys(m, 50)) return KeyWait::Got;
    }
    return KeyWait::Exhausted;
}

void TerminalFrontend::sleep(uint64_t microseconds,
                             std::chrono::steady_clock::time_point deadline) {
    if (machine_) draw(*machine_, false);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // deadline - now, not now + wait: the deadline may be max().
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::microseconds(microseconds));
    std::this_thread::sleep_for(std::min(wait, deadline - now));
}

} // namespace vm
