// Writing waits for the descriptor with poll and writes at most PIPE_BUF bytes at a time, which
// a pipe that polls writable takes without blocking; so a reader that stops reading holds the
// program up only until the deadline. SIGPIPE must be ignored for a closed pipe to show as
// EPIPE here instead of ending the process.
#include "machine/devices/output.h"
#include "machine/devices/stop_request.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace vm {

void Output::put(char ch) {
    if (closed_) return;
    buffer_ += ch;
    if (buffer_.size() >= kBuffer) flush();
}

void Output::flush() {
    if (fd_ < 0 && !buffer_.empty()) {
        error_ = EBADF;
        closed_ = true;
    }
    size_t done = 0;
    bool waited = false;
    while (!closed_ && done < buffer_.size()) {
        int timeout_ms = 0;
        auto now = std::chrono::steady_clock::now();
        if (now < deadline_) {
            // deadline - now, not now + 100 ms: the deadline may be max().
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
            timeout_ms = int(std::clamp<int64_t>(left.count() + 1, 1, 100));
        }
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, timeout_ms);
        // Asked to stop: what the reader has not taken is given up, as at the deadline.
        if (ready <= 0 && stop_requested()) break;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (ready > 0 && (p.revents & (POLLERR | POLLNVAL)))) {
            error_ = ready < 0 ? errno : 0;
            closed_ = true;
            break;
        }
        if (ready == 0) {
            if (std::chrono::steady_clock::now() >= deadline_) break; // given up
            if (!waited && while_blocked_) while_blocked_();
            waited = true;
            continue;
        }
        size_t n = std::min<size_t>(buffer_.size() - done, PIPE_BUF);
        ssize_t w = ::write(fd_, buffer_.data() + done, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
            error_ = w < 0 ? errno : EIO;
            closed_ = true;
            break;
        }
        done += size_t(w);
    }
    buffer_.clear();
}

std::string Output::lost() const {
    if (!closed_) return "";
    if (error_ == 0 || error_ == EPIPE || error_ == EBADF) return "standard output was closed";
    return std::string("cannot write standard output: ") + std::strerror(error_);
}

} // namespace vm
