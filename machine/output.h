// Output to a file descriptor that never blocks past a deadline and survives a closed pipe.
#pragma once

#include <chrono>
#include <string>

namespace vm {

class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    // Writes that cannot go on by then are given up (the run is over by then anyway).
    void set_deadline(std::chrono::steady_clock::time_point d) { deadline_ = d; }
    // Buffered; written out when the buffer holds kBuffer bytes, and by flush.
    void put(char ch);
    void write(const std::string &text) {
        for (char ch : text) put(ch);
    }
    void flush();
    // The reader went away (EPIPE) or the descriptor failed: later output is dropped.
    bool closed() const { return closed_; }

    static constexpr size_t kBuffer = 4096;

  private:
    int fd_;
    std::string buffer_;
    bool closed_ = false;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

} // namespace vm
