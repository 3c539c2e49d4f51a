// The debugger of velmor-run --debug in the page: its commands come from the page, and a
// stop waits at the prompt inside the slice (suspended, as a wait for a key is) until the page
// sends one. What it says is kept per command for the page's panels.
#pragma once

#include "machine/tools/debugger.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace web {

class PageCommands : public vm::CommandSource {
  public:
    explicit PageCommands(const bool &stop_requested);
    ~PageCommands() override;
    PageCommands(const PageCommands &) = delete;
    PageCommands &operator=(const PageCommands &) = delete;

    // Waits for the page's next command; false when the page stops the run.
    bool read(const char *prompt, std::string &line) override;
    std::FILE *out() const { return out_; }

    void send(const std::string &line) { pending_.push_back(line); }
    // At the prompt with every command sent so far done.
    bool idle() const { return at_prompt_ && pending_.empty(); }
    unsigned stops() const { return stops_; } // prompts reached after a resuming command
    // What the debugger said, one entry a command (the first: what it said when it stopped
    // first), taken by the page.
    std::vector<std::string> take_replies();

  private:
    void close_reply();

    const bool &stop_requested_;
    std::deque<std::string> pending_;
    std::vector<std::string> replies_;
    bool at_prompt_ = false;
    unsigned stops_ = 0;
    std::string said_;         // since the last reply was closed
    std::FILE *out_ = nullptr; // writes to said_
};

} // namespace web
