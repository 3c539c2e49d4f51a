// The terminal front end: the screen drawn in place on the alternate screen, keys in raw mode,
// and the terminal's state kept sound through signals.
#include "common/cp437.h"
#include "machine/devices/keyboard.h"
#include "machine/devices/stop_request.h"
#include "machine/devices/video.h"
#include "machine/frontends/frontends.h"
#include "machine/screen/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace vm {

namespace {

// Terminal state, shared with the signal handlers: everything they touch is async-signal-safe.
termios g_saved;
volatile sig_atomic_t g_keyboard = 0; // raw mode is wanted while the front end runs
volatile sig_atomic_t g_raw = 0;      // raw mode is on
volatile sig_atomic_t g_shown = 0;    // the alternate screen is up
volatile sig_atomic_t g_running = 0;  // a front end owns the terminal
volatile sig_atomic_t g_redraw = 0;   // resized or continued: draw everything again

const char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
const char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void put(int fd, const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}
void put(int fd, const char *s) { put(fd, s, std::strlen(s)); }

void enter_terminal() {
    if (g_keyboard && !g_raw) {
        termios raw = g_saved;
        cfmakeraw(&raw);
        raw.c_lflag |= ISIG; // Ctrl+C, Ctrl+Z and Ctrl+\ still reach velmor-run
        raw.c_oflag |= OPOST | ONLCR;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) g_raw = 1;
    }
    if (!g_shown) {
        put(STDOUT_FILENO, kEnter);
        g_shown = 1;
    }
}

// True if the alternate screen was up: the cursor is back at the start of a line then.
bool leave_terminal() {
    if (g_raw) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
        g_raw = 0;
    }
    if (!g_shown) return false;
    put(STDOUT_FILENO, kLeave);
    g_shown = 0;
    return true;
}

// A one-line report from a signal handler, on a line of its own.
void report(const char *what, const char *name = "") {
    put(STDERR_FILENO, leave_terminal() ? "velmor-run: " : "\nvelmor-run: ");
    put(STDERR_FILENO, what);
    put(STDERR_FILENO, name);
    put(STDERR_FILENO, "\n");
}

// Not the foreground job: touching the terminal would stop us again (SIGTTOU).
bool in_foreground() { return tcgetpgrp(STDOUT_FILENO) == getpgrp(); }

// The signals that end the process when nothing handles them, and the names they are
// reported by.
struct Fatal {
    int sig;
    const char *name;
};
const Fatal kFatal[] = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},     {SIGABRT, "SIGABRT"},
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},       {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGXCPU, "SIGXCPU"},     {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
};
struct sigaction g_previous[NSIG];

void on_fatal(int sig) {
    for (const Fatal &f : kFatal)
        if (f.sig == sig) report("stopped by ", f.name);
    leave_terminal();
    // At the debugger's prompt the line editor has the terminal in a mode of its own.
    if (g_keyboard && in_foreground()) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    // The handler that was there before (the default, or a sanitizer's) ends the process: a
    // fault happens again on return, anything else is raised again.
    sigaction(sig, &g_previous[sig], nullptr);
    raise(sig);
}

void on_stop(int) {
    int saved = errno;
    report("suspended (Ctrl-Z); fg resumes it");
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    struct sigaction act {};
    act.sa_handler = on_stop;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &act, nullptr);
    errno = saved;
}

void on_continue(int) {
    int saved = errno;
    if (g_running && in_foreground()) {
        enter_terminal();
        g_redraw = 1;
    }
    errno = saved;
}

void on_resize(int) { g_redraw = 1; }

void on_interrupt(int) {
    report("interrupted by Ctrl-C");
    _exit(kInterrupted);
}

void handle(int sig, void (*handler)(int)) {
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, &g_previous[sig]);
}

void restore_at_exit() {
    g_running = 0;
    leave_terminal();
}

// CGA colour order to ANSI colour order.
const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// At most 25 frames a second: drawing costs the terminal more than it costs us.
constexpr auto kDrawInterval = std::chrono::milliseconds(40);

uint32_t rgb_at(const Picture &p, int x, int y) {
    const uint8_t *at = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
    return uint32_t(at[0]) << 16 | uint32_t(at[1]) << 8 | at[2];
}

// The average colour of the picture's pixels in [x0, x1) x [y0, y1).
uint32_t average(const Picture &p, int x0, int x1, int y0, int y1) {
    uint32_t sum[3] = {}, n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            uint32_t c = rgb_at(p, x, y);
            sum[0] += c >> 16;
            sum[1] += (c >> 8) & 0xFF;
            sum[2] += c & 0xFF;
            n++;
        }
    return (sum[0] / n) << 16 | (sum[1] / n) << 8 | sum[2] / n;
}

// The nearest of the 256 xterm colours: the 6 x 6 x 6 cube or the 24 greys.
int xterm_colour(uint32_t c) {
    int rgb[3] = {int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF)};
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto value = [](int l) { return l ? 55 + 40 * l : 0; };
    int cube[3], cube_error = 0, grey_error = 0;
    int grey = std::clamp(((rgb[0] + rgb[1] + rgb[2]) / 3 - 3) / 10, 0, 23);
    for (int k = 0; k < 3; k++) {
        cube[k] = level(rgb[k]);
        cube_error += (rgb[k] - value(cube[k])) * (rgb[k] - value(cube[k]));
        grey_error += (rgb[k] - (8 + 10 * grey)) * (rgb[k] - (8 + 10 * grey));
    }
    return grey_error < cube_error ? 232 + grey : 16 + 36 * cube[0] + 6 * cube[1] + cube[2];
}

std::string colour(bool foreground, uint32_t c, bool true_colour) {
    std::string s = foreground ? "\x1b[38;" : "\x1b[48;";
    if (!true_colour) return s + "5;" + std::to_string(xterm_colour(c)) + "m";
    return s + "2;" + std::to_string(c >> 16) + ";" + std::to_string((c >> 8) & 0xFF) + ";" +
           std::to_string(c & 0xFF) + "m";
}

// One of the 16 text colours as 0xRRGGBB.
uint32_t vga_rgb(int index) {
    Rgb c = text_colour(index);
    auto eight = [](uint8_t six) { return uint32_t(six * 255 / 63); };
    return eight(c[0]) << 16 | eight(c[1]) << 8 | eight(c[2]);
}

std::string at(int row, int col) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

} // namespace

void catch_interrupt() {
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, nullptr);
}

TerminalFrontend::TerminalFrontend(bool keyboard, bool aside)
    : keyboard_(keyboard), aside_(aside), held_(aside) {
    const char *colourterm = std::getenv("COLORTERM");
    true_colour_ = colourterm && (std::strcmp(colourterm, "truecolor") == 0 ||
                                  std::strcmp(colourterm, "24bit") == 0);
    if (keyboard_ && tcgetattr(STDIN_FILENO, &g_saved) == 0)
        g_keyboard = 1;
    else
        keyboard_ = false;
    for (const Fatal &f : kFatal) handle(f.sig, on_fatal);
    handle(SIGTSTP, on_stop);
    handle(SIGCONT, on_continue);
    handle(SIGWINCH, on_resize);
    std::atexit(restore_at_exit);
    g_redraw = 1;
    if (aside_) return;
    g_running = 1;
    enter_terminal();
}

TerminalFrontend::~TerminalFrontend() { restore_at_exit(); }

void TerminalFrontend::step_aside() {
    held_ = true;
    if (aside_) return;
    aside_ = true;
    g_running = 0; // fg after Ctrl-Z at the debugger's prompt leaves the terminal to it
    leave_terminal();
}

void TerminalFrontend::run_on(const Machine &m) {
    held_ = false;
    if (aside_) left_ = screen_state(m);
}

void TerminalFrontend::come_back() {
    if (!aside_ || held_) return;
    aside_ = false;
    g_running = 1;
    g_redraw = 1; // the terminal shows the debugger's lines: everything is drawn again
    enter_terminal();
}

void TerminalFrontend::draw(const Machine &m, bool force) {
    // Continued in the background (bg): the terminal is the shell's until fg gives it back.
    if (!g_shown) return;
    auto now = std::chrono::steady_clock::now();
    bool again = g_redraw;
    if (!force && !again && now - last_draw_ < kDrawInterval) return;
    last_draw_ = now;
    std::string out;
    if (again) {
        g_redraw = 0;
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
            width_ = size.ws_col;
            height_ = size.ws_row;
        }
        layout_.clear();
    }
    if (m.video_mode() == 0x13)
        draw_graphics(m, out);
    else
        draw_text(m, out);
    if (out.empty()) return;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void TerminalFrontend::draw_text(const Machine &m, std::string &out) {
    if (width_ < kTextColumns || height_ < kTextRows) {
        std::string layout = "small " + std::to_string(width_) + "x" + std::to_string(height_);
        if (layout == layout_) return;
        layout_ = layout;
        // Centred, and cut to the width: the notice must fit where the screen does not.
        const std::string lines[] = {
            "velmor-run needs 80 x 25 for the text screen;",
            "this terminal is " + std::to_string(width_) + " x " + std::to_string(height_) + ".",
            "The program goes on: enlarge the terminal to see it.",
        };
        out += "\x1b[0m\x1b[?25l\x1b[2J";
        int top = std::max(0, (height_ - 3) / 2);
        for (int i = 0; i < 3 && top + i < height_; i++) {
            std::string line = lines[i].substr(0, size_t(width_));
            out += at(top + i, std::max(0, (width_ - int(line.size())) / 2)) + line;
        }
        return;
    }
    if (layout_ != "text") {
        layout_ = "text";
        rows_.assign(kTextRows, std::string());
        cursor_.clear();
        out += "\x1b[0m\x1b[2J";
    }
    auto memory = m.memory(kTextBase, kTextRows * kTextColumns * 2);
    bool changed = false;
    for (int r = 0; r < kTextRows; r++) {
        std::string cells(memory.begin() + r * kTextColumns * 2,
                          memory.begin() + (r + 1) * kTextColumns * 2);
        if (cells == rows_[size_t(r)]) continue;
        if (!changed) out += "\x1b[?25l";
        changed = true;
        rows_[size_t(r)] = cells;
        out += at(r, 0);
        int current = -1;
        for (int c = 0; c < kTextColumns; c++) {
            uint8_t ch = uint8_t(cells[size_t(c) * 2]), attr = uint8_t(cells[size_t(c) * 2 + 1]);
            if (attr != current) {
                current = attr;
                if (true_colour_) // the VGA's own colours, brown included
                    out += colour(true, vga_rgb(attr & 15), true) +
                           colour(false, vga_rgb((attr >> 4) & 7), true);
                else
                    out += "\x1b[0;" + std::to_string((attr & 8 ? 90 : 30) + kAnsi[attr & 7]) +
                           ";" + std::to_string(40 + kAnsi[(attr >> 4) & 7]) + "m";
            }
            out += cp437_utf8(ch);
        }
        out += "\x1b[0m";
    }
    auto [row, col] = m.cursor();
    std::string cursor = at(std::min(row, kTextRows - 1), std::min(col, kTextColumns - 1));
    // A program that hid the cursor (int 0x10 AH=1) has none in the terminal either.
    if (!m.cursor_shown()) cursor = "hidden";
    if (changed || cursor != cursor_) {
        cursor_ = cursor;
        out += cursor == "hidden" ? std::string("\x1b[?25l") : cursor + "\x1b[?25h";
    }
}

void TerminalFrontend::draw_graphics(const Machine &m, std::string &out) {
    Picture p = picture(m);
    // Each character cell shows two pixels, one above the other, about square; a VGA pixel of
    // mode 0x13 is 1.2 times as tall as it is wide.
    const double aspect = p.width / (p.height * 1.2);
    int w = std::min(width_, int(2 * height_ * aspect));
    w = std::max(w, 1);
    int h = std::clamp(int(w / aspect + 0.5), 1, 2 * height_); // in half cells
    int rows = (h + 1) / 2, left = (width_ - w) / 2, top = (height_ - rows) / 2;
    std::string layout = "graphics " + std::to_string(width_) + "x" + std::to_string(height_);
    if (layout != layout_) {
        layout_ = layout;
        cells_.assign(size_t(w) * size_t(rows), ~uint64_t(0));
        cursor_.clear();
        out += "\x1b[0m\x1b[?25l\x1b[2J";
    }
    auto pixel = [&](int x, int y) {
        int x0 = x * p.width / w, x1 = std::max(x0 + 1, (x + 1) * p.width / w);
        int y0 = y * p.height / h, y1 = std::max(y0 + 1, (y + 1) * p.height / h);
        return average(p, x0, std::min(x1, p.width), y0, std::min(y1, p.height));
    };
    uint32_t fg = ~0u, bg = ~0u;
    int next = -1; // the cell the terminal's cursor stands on, if known
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < w; c++) {
            uint32_t upper = pixel(c, 2 * r);
            uint32_t lower = 2 * r + 1 < h ? pixel(c, 2 * r + 1) : 0;
            uint64_t cell = uint64_t(upper) << 32 | lower;
            size_t index = size_t(r) * size_t(w) + size_t(c);
            if (cells_[index] == cell) continue;
            cells_[index] = cell;
            if (next != int(index)) out += at(top + r, left + c);
            if (upper != fg) out += colour(true, fg = upper, true_colour_);
            if (lower != bg) out += colour(false, bg = lower, true_colour_);
            out += "\u2580"; // upper half block
            next = c + 1 < w ? int(index) + 1 : -1;
        }
    if (!out.empty()) out += "\x1b[0m";
}

void TerminalFrontend::finish(const Machine &m) {
    draw(m, true);
    std::fflush(stdout);
    g_running = 0;
    leave_terminal();
    // What the program left on the text screen stays in the terminal, as a DOS screen would;
    // not when it was stopped from outside, which wants the terminal back as it was.
    if (m.video_mode() != 0x13 && !stop_requested()) {
        std::string screen = host_screen(m, TextEncoding::Utf8);
        screen.erase(screen.find_last_not_of('\n') + 1);
        if (!screen.empty()) std::printf("%s\n", screen.c_str());
    }
    std::fflush(stdout);
}

bool TerminalFrontend::read_bytes(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[64];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        eof_ = n == 0;
        return false;
    }
    pending_.append(buf, size_t(n));
    return true;
}

std::vector<Key> TerminalFrontend::read_keys(int timeout_ms) {
    if (!keyboard_ || eof_ || !read_bytes(timeout_ms)) return {};
    std::vector<Key> keys = decode_terminal_keys(pending_, false);
    if (!pending_.empty()) {
        read_bytes(30);
        for (Key k : decode_terminal_keys(pending_, true)) keys.push_back(k);
    }
    return keys;
}

void TerminalFrontend::poll(Machine &m) {
    machine_ = &m;
    if (held_) return;
    if (aside_) {
        if (screen_state(m) == left_) return;
        come_back();
    }
    for (Key k : read_keys(0)) m.feed_key(k.scan, k.ch);
    draw(m, false);
}

KeyWait TerminalFrontend::wait_key(const Machine &m, std::chrono::steady_clock::time_point deadline,
                                   std::vector<Key> &keys) {
    come_back();
    draw(m, true);
    while (keyboard_ && !eof_) {
        if ((interrupt_ && *interrupt_) || stop_requested()) return KeyWait::Interrupted;
        if (g_redraw) draw(m, true);
        if (std::chrono::steady_clock::now() >= deadline) return KeyWait::TimedOut;
        keys = read_keys(50);
        if (!keys.empty()) return KeyWait::Got;
    }
    return KeyWait::Exhausted;
}

void TerminalFrontend::sleep(uint64_t microseconds,
                             std::chrono::steady_clock::time_point deadline) {
    come_back();
    if (machine_) draw(*machine_, false);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // deadline - now, not now + wait: the deadline may be max().
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::microseconds(microseconds));
    auto end = now + std::min(wait, deadline - now);
    // In steps, so that a resize during a long wait is drawn at once.
    while ((now = std::chrono::steady_clock::now()) < end && !stop_requested()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(20)));
        if (g_redraw && machine_) draw(*machine_, true);
    }
}

} // namespace vm
