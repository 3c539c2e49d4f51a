// velmor-run's tools for seeing inside a run: --trace, --map and --debug. main() hands them
// the options it does not know, then the machine, then the result.
#pragma once

#include "common/program_map.h"
#include "machine/core/machine.h"
#include "machine/tools/debugger.h"
#include "machine/tools/trace.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace vm {

class RunTools {
  public:
    RunTools();
    ~RunTools();
    // Takes argv[i] (and its value) if it is one of the tools' options: 1 taken, 0 not one of
    // them, -1 a bad value (error says why).
    int option(int argc, char **argv, int &i, std::string &error);
    // Checks the options together and sets the machine up; false with a message.
    bool start(Machine &, size_t program_size, std::string &error);
    bool debugging() const { return debug_; }
    // The debugger's commands come from standard input, which then feeds no keys.
    bool commands_on_stdin() const { return debug_ && commands_file_.empty(); }
    // Someone types the debugger's commands: the run has the limits of an interactive one, as
    // the time at the prompt is no time the program took.
    bool prompting() const { return commands_on_stdin() && isatty(STDIN_FILENO); }
    // At the prompt, Ctrl-C stops the program where it is instead of ending velmor-run.
    // Called after the front ends have taken their signals.
    void take_interrupts();
    // At a prompt on the terminal, the program's screen is drawn on it while the program runs.
    void share_terminal(TerminalFrontend *screen);
    // The flag Ctrl-C sets at a prompt, for the front ends' waits for keys; null otherwise.
    volatile std::sig_atomic_t *break_flag() const;
    // After the run: the debugger's last commands, which may run the program again from its
    // past (result is then how that run ended).
    void finished(RunResult &result);
    // False, with "cannot write FILE: reason", if the --trace-file did not take all of it.
    bool trace_written(std::string &error) const;
    bool has_map() const { return !map_file_.empty(); }
    // The --map read by start, or null.
    const ProgramMap *map() const { return map_ ? &*map_ : nullptr; }
    // ", line 3:5: TEXT" for a machine stop when the map knows the place, else "".
    std::string source_note(const RunResult &) const;

  private:
    bool debug_ = false;
    uint16_t segment_ = 0; // the program's
    std::string trace_kinds_, trace_file_, map_file_, commands_file_;
    bool trace_limit_given_ = false;
    int trace_error_ = 0; // the errno of a trace that was not all written
    double trace_limit_ = double(kTraceLimit);
    double history_mib_ = double(History::kDefaultBudget >> 20);
    std::optional<ProgramMap> map_;
    std::FILE *trace_out_ = nullptr, *commands_in_ = nullptr;
    std::unique_ptr<Trace> trace_;
    std::unique_ptr<CommandSource> commands_;
    std::unique_ptr<Debugger> debugger_;
};

} // namespace vm
