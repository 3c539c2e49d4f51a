/*
 * Collects what the debugger prints in a string behind a stdio stream; each read closes that as
 * one reply, then takes the next queued command, sleeping while there is none.
 */
#include "web/debugging.h"

#include <emscripten/emscripten.h>

namespace web {

namespace {

constexpr int kWaitStepMs = 4; // a command typed at the prompt is taken within this

} // namespace

PageCommands::PageCommands(const bool &stop_requested) : stop_requested_(stop_requested) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *bytes, size_t n) -> ssize_t {
        static_cast<std::string *>(cookie)->append(bytes, n);
        return ssize_t(n);
    };
    out_ = fopencookie(&said_, "w", io);
}

PageCommands::~PageCommands() {
    // Closing flushes into said_, which outlives this body.
    if (out_) std::fclose(out_);
}

void PageCommands::close_reply() {
    // Without the flush, text still in the stream's buffer would land in the next reply.
    if (out_) std::fflush(out_);
    replies_.push_back(std::move(said_));
    said_.clear();
}

bool PageCommands::read(const char *, std::string &line) {
    close_reply();
    if (pending_.empty()) {
        at_prompt_ = true;
        stops_++;
        while (pending_.empty() && !stop_requested_) emscripten_sleep(kWaitStepMs);
        at_prompt_ = false;
    }
    // A stop can end the wait with the queue empty, where front() would be undefined.
    if (stop_requested_) return false;
    line = pending_.front();
    pending_.pop_front();
    return true;
}

std::vector<std::string> PageCommands::take_replies() {
    std::vector<std::string> out;
    out.swap(replies_);
    return out;
}

} // namespace web
