// The front ends of velmor-run, and PNG pictures of the screen.
#pragma once

#include "machine/machine.h"

#include <cstdio>
#include <string>
#include <termios.h>

namespace vm {

// For pipelines: console output goes to a stream as plain text, CR LF as a newline. Keys are
// only those fed beforehand, so a program waiting for more stops the run instead of hanging.
class TranscriptFrontend : public Frontend {
  public:
    explicit TranscriptFrontend(std::FILE *out) : out_(out) {}
    void console(char ch) override;

  private:
    std::FILE *out_;
};

// Draws the text screen in the terminal with ANSI escapes and, when the keyboard is a terminal,
// reads keys from it in raw mode (restored at exit and on SIGINT, SIGTERM, SIGHUP, SIGQUIT).
// int 0x15 waits really sleep here.
class TerminalFrontend : public Frontend {
  public:
    explicit TerminalFrontend(bool keyboard);
    ~TerminalFrontend() override;
    void poll(Machine &) override;
    KeyWait wait_key(Machine &, std::chrono::steady_clock::time_point deadline) override;
    void sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) override;
    void draw(const Machine &, bool force); // redraws if the screen or cursor changed
    void finish(const Machine &);           // final frame; leaves the cursor below it

  private:
    bool read_keys(Machine &, int timeout_ms); // true if a key was queued
    bool keyboard_;
    bool eof_ = false;
    std::string pending_; // bytes of an unfinished escape sequence
    std::string last_;    // the cells and cursor last drawn
    std::chrono::steady_clock::time_point last_draw_{};
    const Machine *machine_ = nullptr;
};

// Writes the final frame: mode 0x13 as 320 x 200 with its palette, text mode as 640 x 400
// (8 x 8 glyphs doubled in height) in the 16 text colours.
bool write_png(const Machine &, const std::string &path, std::string *error);

} // namespace vm
