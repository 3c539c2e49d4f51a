// The options of the trace, the map and the debugger, and the line editor of the debugger's
// prompt (libedit, BSD-licensed).
#include "machine/tools/tools.h"
#include "machine/devices/output_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <editline/readline.h>
#include <termios.h>
#include <unistd.h>

namespace vm {

namespace {

volatile std::sig_atomic_t g_break = 0;

void on_break(int) { g_break = 1; }

// libedit's own signal handlers pass each signal on to the whole process group (kill(0, sig)),
// which ends the shell or script that started velmor-run too. They stay off; while a line is
// read, these do their work for velmor-run alone: the terminal gets the modes it had before
// the line editor took it, and the signal then goes to the handler there was before the prompt.
termios g_line_modes;                       // the terminal's modes outside the line editor
volatile std::sig_atomic_t g_continued = 0; // stopped at the prompt, and continued
struct sigaction g_outside[NSIG];           // the handlers outside the prompt

void leave_line_editor() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_line_modes); }

void on_prompt_end(int sig) {
    leave_line_editor();
    sigaction(sig, &g_outside[sig], nullptr);
    raise(sig); // delivered when this handler returns
}

void on_prompt_stop(int sig) {
    int saved = errno;
    termios editing;
    bool editor_modes = tcgetattr(STDIN_FILENO, &editing) == 0;
    leave_line_editor();
    struct sigaction ours;
    sigaction(sig, &g_outside[sig], &ours);
    void (*outside)(int) = g_outside[sig].sa_handler;
    if (outside != SIG_DFL && outside != SIG_IGN && !(g_outside[sig].sa_flags & SA_SIGINFO)) {
        outside(sig); // the terminal front end's: it says so and stops
    } else {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig); // stops here until SIGCONT
    }
    sigaction(sig, &ours, nullptr);
    if (editor_modes && tcgetpgrp(STDIN_FILENO) == getpgrp())
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &editing);
    g_continued = 1;
    errno = saved;
}

// The signals libedit would take at the prompt, and ours for them.
const struct {
    int sig;
    void (*handler)(int);
} kPromptHandlers[] = {{SIGINT, on_break},
                       {SIGTSTP, on_prompt_stop},
                       {SIGTERM, on_prompt_end},
                       {SIGHUP, on_prompt_end},
                       {SIGQUIT, on_prompt_end}};

// The prompt's handlers while a line is read, without SA_RESTART: a signal ends the wait for a
// key, so that readline() returns.
class PromptSignals {
  public:
    PromptSignals() {
        tcgetattr(STDIN_FILENO, &g_line_modes);
        for (const auto &[sig, handler] : kPromptHandlers) {
            struct sigaction act {};
            act.sa_handler = handler;
            sigemptyset(&act.sa_mask);
            sigaction(sig, &act, &g_outside[sig]);
        }
    }
    ~PromptSignals() {
        for (const auto &[sig, handler] : kPromptHandlers) sigaction(sig, &g_outside[sig], nullptr);
    }
};

// Commands typed at a terminal, with line editing and history.
class EditorCommands : public CommandSource {
  public:
    EditorCommands() { rl_catch_signals = 0; }
    bool read(const char *prompt, std::string &line) override {
        for (;;) {
            char *text;
            {
                PromptSignals signals;
                // Without libedit's handlers it learns of a resize here, for the next line.
                if (started_) rl_resize_terminal();
                started_ = true;
                text = readline(prompt);
            }
            if (!text && (g_break || g_continued)) {
                // Ctrl-C at the prompt drops the line, as in a shell, and ends nothing; after
                // Ctrl-Z and fg the prompt comes again.
                g_break = 0;
                g_continued = 0;
                std::fputc('\n', stdout);
                continue;
            }
            if (!text) return false;
            line = text;
            if (*text) add_history(text);
            std::free(text);
            return true;
        }
    }
    bool interactive() const override { return true; }

  private:
    bool started_ = false; // libedit is set up by the first readline()
};

} // namespace

RunTools::RunTools() = default;

void RunTools::take_interrupts() {
    if (!debugger_ || !prompting()) return;
    struct sigaction act {};
    act.sa_handler = on_break;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, nullptr);
    debugger_->set_break_flag(&g_break);
}

void RunTools::share_terminal(TerminalFrontend *screen) {
    if (debugger_) debugger_->share_terminal(screen);
}

volatile std::sig_atomic_t *RunTools::break_flag() const {
    return debugger_ && prompting() ? &g_break : nullptr;
}

RunTools::~RunTools() {
    if (trace_out_ && trace_out_ != stderr) std::fclose(trace_out_);
    if (commands_in_) std::fclose(commands_in_);
}

int RunTools::option(int argc, char **argv, int &i, std::string &error) {
    std::string arg = argv[i];
    struct Text {
        const char *name;
        std::string *value;
        const char *needs;
    };
    const Text texts[] = {
        {"--trace", &trace_kinds_, "a list of int, dos, video, keys, files, cpu"},
        {"--trace-file", &trace_file_, "a file"},
        {"--map", &map_file_, "a map file (velmor -m)"},
        {"--debug-commands", &commands_file_, "a file of debugger commands"},
    };
    if (arg == "--debug") {
        debug_ = true;
        return 1;
    }
    if (arg == "--trace-limit" || arg == "--history-memory") {
        char *end = nullptr;
        const char *v = i + 1 < argc ? argv[++i] : "";
        double n = std::strtod(v, &end);
        bool trace = arg == "--trace-limit";
        double most = trace ? 1e12 : 1e6;
        // Plain decimals as for the other numbers: no sign or space, hex, inf or nan.
        bool plain = std::isdigit(uint8_t(v[0])) || v[0] == '.';
        if (!plain || *end || !(n >= 0 && n <= most) || n != std::floor(n) ||
            std::strpbrk(v, "xXnN")) {
            error = trace ? "--trace-limit needs a whole number of bytes from 0 to 1e12 (0 = none)"
                          : "--history-memory needs a whole number of MiB from 0 to 1e6 (0 = "
                            "no history)";
            return -1;
        }
        (trace ? trace_limit_ : history_mib_) = n;
        if (trace) trace_limit_given_ = true;
        return 1;
    }
    for (const Text &t : texts) {
        if (arg != t.name) continue;
        if (i + 1 >= argc || !*argv[i + 1]) {
            error = arg + " needs " + t.needs;
            return -1;
        }
        *t.value = argv[++i];
        if (t.value == &commands_file_) debug_ = true;
        return 1;
    }
    return 0;
}

bool RunTools::start(Machine &machine, size_t program_size, std::string &error) {
    segment_ = machine.segment();
    if (trace_kinds_.empty() && (!trace_file_.empty() || trace_limit_given_)) {
        error = "--trace-file and --trace-limit go with --trace";
        return false;
    }
    for (const std::string *file : {&map_file_, &commands_file_})
        if (!file->empty() && !regular_input(*file, &error)) return false;
    if (!map_file_.empty()) {
        map_ = ProgramMap::load(map_file_, error);
        if (!map_) return false;
        if (map_->image_start != 0x100 || map_->image_size != program_size) {
            error = "the map " + map_file_ + " describes a program of " +
                    std::to_string(map_->image_size) + " bytes, not this one of " +
                    std::to_string(program_size) + ": compile it again with -m";
            return false;
        }
    }
    const ProgramMap *map = map_ ? &*map_ : nullptr;
    if (!trace_kinds_.empty()) {
        unsigned kinds;
        if (!parse_trace_kinds(trace_kinds_, kinds, error)) return false;
        trace_out_ = stderr;
        if (!trace_file_.empty() && !(trace_out_ = open_output_stream(trace_file_))) {
            error = output_error(trace_file_, errno);
            return false;
        }
        trace_ = std::make_unique<Trace>(trace_out_, kinds, uint64_t(trace_limit_), map);
        machine.set_trace(trace_.get());
    }
    if (debug_) {
        if (!commands_file_.empty()) {
            if (!(commands_in_ = std::fopen(commands_file_.c_str(), "r"))) {
                error = "cannot read " + commands_file_ + ": " + std::strerror(errno);
                return false;
            }
            commands_ = std::make_unique<StreamCommands>(commands_in_);
        } else if (isatty(STDIN_FILENO)) {
            commands_ = std::make_unique<EditorCommands>();
        } else {
            commands_ = std::make_unique<StreamCommands>(stdin);
        }
        debugger_ = std::make_unique<Debugger>(machine, map, *commands_, stdout);
        debugger_->set_history_budget(uint64_t(history_mib_) << 20);
        machine.set_observer(debugger_.get());
    }
    return true;
}

void RunTools::finished(RunResult &result) {
    errno = 0;
    if (trace_out_ && (std::fflush(trace_out_) != 0 || std::ferror(trace_out_)))
        trace_error_ = errno ? errno : EIO;
    if (debugger_) debugger_->finished(result);
}

bool RunTools::trace_written(std::string &error) const {
    if (!trace_error_ || trace_out_ == stderr) return true;
    error = output_error(trace_file_, trace_error_);
    return false;
}

std::string RunTools::source_note(const RunResult &r) const {
    if (!map_ || r.stop == Stop::Exited || r.cs != segment_) return "";
    std::string place = map_->place(r.ip);
    return place.empty() ? "" : ", " + place;
}

} // namespace vm
