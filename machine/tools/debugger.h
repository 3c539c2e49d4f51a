// The debugger of velmor-run (--debug): breakpoints at source lines, labels, routines and
// addresses, with conditions; stepping by statement (with the map) or by instruction; VELMOR
// expressions over the variables; the call stack of VELMOR routines; running backwards
// through the run's history. It sees every instruction before it runs, as the machine's
// Observer, and takes commands whenever it stops.
//
// It needs no terminal. A front end of its own (a debug adapter, a web page) gives it a
// CommandSource, whose read() is called at every stop and may look at the machine and at what
// the debugger holds (evaluate, breakpoints, watches, displays, last_stop, point) before it
// hands over the next command; the lines the debugger says go to the FILE it was given, or to
// a sink (set_sink) that takes each line as it is said.
#pragma once

#include "common/program_map.h"
#include "machine/core/machine.h"
#include "machine/frontends/frontends.h"
#include "machine/tools/expression.h"
#include "machine/tools/history.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm {

// Where commands come from: a script, a pipe, or the line editor on a terminal.
class CommandSource {
  public:
    virtual ~CommandSource() = default;
    // The next command line; false at the end of the commands.
    virtual bool read(const char *prompt, std::string &line) = 0;
    // Whether a person types the commands (they are then not echoed).
    virtual bool interactive() const { return false; }
};

// Commands read from a stream, one a line; they are echoed after the prompt so that the
// output reads as a session.
class StreamCommands : public CommandSource {
  public:
    explicit StreamCommands(std::FILE *in) : in_(in) {}
    bool read(const char *prompt, std::string &line) override;

  private:
    std::FILE *in_;
};

class Debugger : public Observer {
  public:
    // map may be null: everything is then in addresses. Output goes to out.
    Debugger(Machine &, const ProgramMap *map, CommandSource &commands, std::FILE *out);
    void before_instruction(Machine &) override;
    // After the run: says how it ended, then takes commands until quit or their end. A command
    // that goes back runs the program again from the past: result is then how that run ended.
    void finished(RunResult &result);
    // The memory the history of the run may hold (History::kDefaultBudget unless set), for
    // running backwards; set before the run.
    // Snapshots every interval instructions: going back a step replays at most that many.
    void set_history_budget(uint64_t bytes, uint64_t interval = History::kInterval) {
        history_budget_ = bytes;
        history_interval_ = interval;
    }
    bool quit() const { return quit_; } // the run was ended by quit or the commands' end
    // Each line the debugger says, instead of the FILE (the program's own output still goes
    // to its front end).
    void set_sink(std::function<void(const std::string &line)> sink) { sink_ = std::move(sink); }
    // Why the program stands where it is: the stop's first line ("breakpoint 2, line 7",
    // "watch 1: n changed from 0 to 1", "" for a step), where, and at what point of the
    // history (the count of instructions run, as when and goto-point name it).
    struct StopInfo {
        std::string reason;
        uint16_t cs = 0, ip = 0;
        uint64_t point = 0;
    };
    const StopInfo &last_stop() const { return last_stop_; }
    uint64_t point() const { return machine_.instructions(); }
    // The oldest point the history can go back to, or point() when it keeps none.
    uint64_t oldest_point() const { return history_ ? history_->oldest() : point(); }
    // A flag a signal handler sets (Ctrl-C): the program then stops where it is.
    void set_break_flag(volatile std::sig_atomic_t *flag) { break_flag_ = flag; }
    // The program's screen is drawn in the terminal the debugger talks on: the debugger takes
    // the terminal whenever it stops, and gives it back when the program runs on.
    void share_terminal(TerminalFrontend *screen) { screen_ = screen; }

    // One command, as typed; false when it resumes the program (continue, step, ...) or
    // quits. Public for the command table.
    bool command(const std::string &line);

    // The value of a VELMOR expression now, in the frame that frame, up and down selected;
    // std::nullopt with what is wrong in error. For front ends that show values themselves.
    std::optional<ExpressionValue> evaluate(const std::string &expression, std::string &error);

    // A breakpoint stops at any of its addresses (the statements of one line, a routine's
    // entry) when its condition holds, once its ignore count is used up.
    struct Breakpoint {
        int id;
        std::vector<uint16_t> addresses;
        std::string what; // as given: "line 7", "routine fact", ...
        uint64_t hits = 0;
        bool temporary = false; // tbreak: deleted at its first stop
        std::optional<Expression> condition;
        long ignore = 0; // stops still to let pass
    };
    // A watch on a place compares its bytes after every instruction; on any other expression,
    // its value.
    struct Watch {
        int id;
        std::string name;
        std::optional<Expression> expression; // null for a place given as an address
        bool place = true;
        uint16_t address = 0, size = 2;
        std::vector<uint8_t> seen;
        uint16_t seen_value = 0;
        std::string element; // of an array, the one that changed last: "[4]"
        std::optional<Expression> condition;
        long ignore = 0;
        uint64_t hits = 0;
    };
    // display: shown at every stop.
    struct Display {
        int id;
        std::string format;
        Expression expression;
    };
    const std::vector<Breakpoint> &breakpoints() const { return breakpoints_; }
    const std::vector<Watch> &watches() const { return watches_; }
    const std::vector<Display> &displays() const { return displays_; }

  private:
    enum class Mode {
        Paused,
        Continue,
        Step,
        Next,
        Until,
        StepInstruction,
        NextInstruction,
        Finish
    };
    struct Place; // a variable or argument a command names
    // A VELMOR routine's call, as the call stack shows it.
    struct Frame {
        uint16_t ip = 0, bp = 0;
        const MapRoutine *routine = nullptr; // null in the main program or without a map
        bool recognised = false;             // the return below was found
        int arguments = 0;
        uint16_t return_ip = 0, return_slot = 0, caller_bp = 0;
    };

    friend struct DebuggerCommands;

    void prompt();                          // takes commands until one resumes
    void stop_here(const std::string &why); // reports why and where, then prompts
    void show_location();
    bool at_new_statement(uint16_t ip);
    bool resume_allowed();
    void start_stepping(Mode mode, long count);
    void step_over_call(uint16_t ip, uint16_t sp); // for next and nexti
    void snapshot_watches();
    bool watch_changed(Watch &, std::string &from, std::string &to);
    // Whether a breakpoint or watch that was reached stops: its condition and ignore count.
    template <typename Stopper> bool stops(Stopper &, std::string &why);
    void show_displays();
    ExpressionScope scope();
    std::optional<ExpressionValue> evaluate(const Expression &, std::string &error);
    void state_changed(); // a store from the prompt: the recorded future no longer holds
    void say_dropped();
    void note_stop(const std::string &why); // for last_stop

    // Running backwards (debugger_reverse.cpp): a search of the history for the last point
    // before here that matches, or for a given point.
    struct Search;
    friend struct ReverseCommands;
    bool start_search(std::unique_ptr<Search>); // true if it arrived at once
    bool begin_search();
    bool search_step(); // before an instruction of a search
    bool arrive(std::string &why);
    void end_search(); // where it is, interrupted
                       // The reverse commands and when, goto-point, for the command table.
  public:
    static bool reverse_command(Debugger &, int which, const std::string &args);
    ~Debugger() override;

  private:
    std::vector<Frame> frames_now() const;
    void walk_frames();
    std::string frame_line(const std::vector<Frame> &, size_t i) const;
    bool current_return(uint16_t &ip, uint16_t &slot) const;
    std::string where(uint16_t ip) const; // "1000:0123  line 3:1: ..." or the instruction
    uint16_t lead_in(const MapStatement &, uint16_t ip) const;
    // "B8 0E 00  mov ax, 0Eh"
    std::string instruction_at_seg(uint16_t segment, uint16_t ip, unsigned *length) const;
    uint8_t peek_at(uint16_t segment, uint16_t offset) const;
    uint8_t peek(uint16_t offset) const;
    uint16_t stack_word(uint16_t offset) const;
    void say(const std::string &line);
    void error(const std::string &line);

    Machine &machine_;
    const ProgramMap *map_;
    CommandSource &commands_;
    std::FILE *out_;
    bool started_ = false, running_ = true, exited_ = false, quit_ = false;
    std::string last_command_;
    // The instruction seen last, which ran since: the one that made a store a watch sees.
    uint16_t previous_cs_ = 0, previous_ip_ = 0;
    size_t printed_ = 0; // of the program's console output, when the debugger last wrote
    volatile std::sig_atomic_t *break_flag_ = nullptr;
    TerminalFrontend *screen_ = nullptr;

    std::vector<Breakpoint> breakpoints_;
    std::vector<Watch> watches_;
    std::vector<Display> displays_;
    int next_id_ = 1, next_display_ = 1;
    // until and advance with a place: where to stop besides the return of the current routine.
    std::vector<uint16_t> run_to_;
    uint64_t history_budget_ = History::kDefaultBudget, history_interval_ = History::kInterval;
    std::unique_ptr<History> history_;
    std::unique_ptr<Search> search_;
    std::function<void(const std::string &)> sink_;
    StopInfo last_stop_;
    size_t selected_ = 0; // the frame #K names: frame, up and down move it, each stop resets it

    Mode mode_ = Mode::Paused;
    long count_ = 0;
    // Stepping by statement: the statement it started in and whether it has left that piece.
    int start_line_ = 0, start_column_ = 0;
    uint16_t start_piece_ = 0, start_piece_end_ = 0;
    bool left_piece_ = false, had_statement_ = false;
    // A call being stepped over (next, nexti) or a routine being finished: done when IP is
    // back at return_ip with SP at or above return_sp.
    bool over_call_ = false;
    uint16_t return_ip_ = 0, return_sp_ = 0;
};

} // namespace vm
