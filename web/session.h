// One run of a program in the page: the machine, the page's front end and the picture of its
// screen. The page runs the machine in slices from its animation frames; a program that waits
// for a key or sleeps suspends the slice (the WebAssembly stack is unwound and kept) and gives
// the browser back until a key comes, the time is up or the page stops the run.
#pragma once

#include "common/program_map.h"
#include "machine/core/machine.h"
#include "machine/frontends/frontends.h"
#include "web/debugging.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace web {

// What a slice ended with, as the page shows it.
enum class SliceEnd { Ran = 0, Stopped = 1 };

class PageFrontend : public vm::Frontend {
  public:
    // The keys typed on the page (Session::feed_keys) are handed to the machine as a
    // keyboard's are, when it polls or waits, so that the debugger's history records them:
    // a wait suspends until one is there.
    void poll(vm::Machine &) override;
    vm::KeyWait wait_key(const vm::Machine &, std::chrono::steady_clock::time_point deadline,
                         std::vector<vm::Key> &keys) override;
    bool takes_keys() const override { return true; } // a person types
    void sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) override;
    std::vector<vm::Key> typed; // not yet handed to the machine
    bool stop_requested = false;
    bool waiting_for_key = false;
    // Set when the page pauses a program under the debugger: a wait for a key ends at once,
    // to be made again after the debugger's stop (as at Ctrl-C in velmor-run).
    const volatile std::sig_atomic_t *interrupt = nullptr;
};

class Session {
  public:
    explicit Session(const std::string &dir);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // False with a message when the image is no program the machine can load.
    bool load(const std::vector<uint8_t> &image, std::string &error);
    // Ends the run before it starts, with the message.
    void fail(const std::string &message);
    // The command tail as DOS passes it (false with a message beyond 126 characters), and the
    // program's standard input: typed a byte a key as the program asks for keys, as
    // velmor-run types a pipe, before the keys typed on the screen.
    bool set_command_tail(const std::string &tail, std::string &error);
    void set_input(const std::string &bytes);
    // Runs the program under the debugger, with the map velmor -m writes at map_path (the
    // source beside it); it stops before the first instruction.
    bool debug(const std::string &map_path, std::string &error);
    PageCommands *commands() { return commands_.get(); } // null unless debugging
    // Stops the program under the debugger where it is, as Ctrl-C does at velmor-run's prompt.
    void interrupt() { interrupt_ = 1; }
    // The source line and column of the statement the debugger stopped in; 0 for none.
    std::pair<int, int> stopped_at() const;
    // Runs at most `budget` more instructions (it may suspend inside, see above).
    SliceEnd run(uint64_t budget);
    void stop() { frontend_.stop_requested = true; }
    // Keys typed on the page, in the names --keys takes.
    void feed_keys(const std::string &text);
    bool waiting_for_key() const { return frontend_.waiting_for_key; }
    bool finished() const { return finished_; }
    bool in_slice() const { return in_slice_; } // a slice is running or suspended
    bool stopped_by_page() const { return stopped_by_page_; }
    const vm::RunResult &result() const { return result_; }
    // Those run so far, the slice's included while it waits or sleeps.
    uint64_t instructions() const { return machine_.instructions(); }
    const vm::Machine &machine() const { return machine_; }

    // Whether the screen differs from the one picture() last drew (or none was drawn).
    bool screen_changed() const;
    // The screen as --png draws it, in RGBA for a canvas.
    const std::vector<uint8_t> &picture();
    int width() const { return width_; }
    int height() const { return height_; }
    int border() const { return border_; } // pixels of border on each side

  private:
    vm::Machine machine_;
    PageFrontend frontend_;
    int input_fd_ = -1;
    std::optional<vm::ProgramMap> map_;
    std::unique_ptr<PageCommands> commands_;
    std::unique_ptr<vm::Debugger> debugger_;
    volatile std::sig_atomic_t interrupt_ = 0;
    bool finished_ = false;
    bool stopped_by_page_ = false;
    bool in_slice_ = false;
    vm::RunResult result_{vm::Stop::Exited, 0, "", 0};
    std::vector<uint8_t> rgba_;
    vm::ScreenState drawn_; // what rgba_ shows
    bool drawn_any_ = false;
    int width_ = 0, height_ = 0, border_ = 0;
};

} // namespace web
