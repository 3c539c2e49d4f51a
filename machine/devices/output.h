// Output to a file descriptor that never blocks past a deadline and survives a closed pipe.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vm {

class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    // Writes that cannot go on by then are given up (the run is over by then anyway).
    void set_deadline(std::chrono::steady_clock::time_point d) { deadline_ = d; }
    // Called once each time a write has to wait for the reader (to write out other files).
    void while_blocked(std::function<void()> f) { while_blocked_ = std::move(f); }
    // Buffered; written out when the buffer holds kBuffer bytes, and by flush.
    void put(char ch);
    void write(const std::string &text) {
        for (char ch : text) put(ch);
    }
    void flush();
    // The descriptor is gone: the first bytes to go out end the output, as on a closed pipe.
    void close() { fd_ = -1; }
    // The reader went away (EPIPE) or the descriptor failed: later output is dropped.
    bool closed() const { return closed_; }
    // Why: "standard output was closed" for a reader that went away, else "cannot write
    // standard output: reason"; "" while it is open.
    std::string lost() const;

    static constexpr size_t kBuffer = 4096;

  private:
    int fd_;
    std::string buffer_;
    bool closed_ = false;
    int error_ = 0; // the errno of the failure; 0 if the reader hung up
    std::function<void()> while_blocked_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

} // namespace vm
