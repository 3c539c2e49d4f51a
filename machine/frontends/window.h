// The window front end of velmor-run (SDL2): the screen pixel-exact, scaled by a whole factor,
// with its border, and the keyboard. Built only where SDL2's header is (see
// machine/CMakeLists.txt); the library itself is loaded when a window opens.
#pragma once

#include "machine/core/machine.h"

#include <csignal>
#include <memory>
#include <string>

namespace vm {

// The SDL2 library that a window loads.
inline constexpr const char kSdlLibrary[] = "libSDL2-2.0.so.0";
// Loads SDL2 from `library` for the windows (WindowFrontend::open does). False with the message
// for the user where it is missing or lacks a function that the window calls.
bool load_sdl(const char *library, std::string *error);

class WindowFrontend : public Frontend {
  public:
    // Opens the window, `scale` times the size of a 656 x 416 text screen (0: as large as fits
    // the display, at least 1). Null with a message if SDL cannot open it.
    static std::unique_ptr<WindowFrontend> open(const std::string &title, int scale,
                                                std::string *error);
    ~WindowFrontend() override;
    // What the program prints goes on to this front end too (not owned; nullptr = nowhere).
    void forward_console(Frontend *to) { console_ = to; }
    // Under the debugger: Ctrl-C in the window sets the flag, to stop the program at the
    // prompt, instead of ending the run; while it is set, a wait for a key ends as Interrupted.
    void interrupt_waits_on(volatile std::sig_atomic_t *flag) { interrupt_ = flag; }
    void console(char ch) override {
        if (console_) console_->console(ch);
    }
    void poll(Machine &) override;
    KeyWait wait_key(const Machine &, std::chrono::steady_clock::time_point deadline,
                     std::vector<Key> &keys) override;
    bool takes_keys() const override { return true; } // someone is at the window
    void sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) override;
    void draw(const Machine &, bool force); // at most 60 times a second unless forced
    // Writes what the window shows as a PNG.
    bool screenshot(const std::string &path, std::string *error);
    int scale() const;

  private:
    struct State;
    explicit WindowFrontend(std::unique_ptr<State>);
    std::vector<Key> events(); // takes the window's events; gives the keys typed
    std::unique_ptr<State> s_;
    Frontend *console_ = nullptr;
    volatile std::sig_atomic_t *interrupt_ = nullptr;
};

} // namespace vm
