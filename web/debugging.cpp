#include "web/debugging.h"

#include <emscripten/emscripten.h>

namespace web {

namespace {

constexpr int kWaitStepMs = 4; // a command typed at the prompt is taken within this

} // namespace

PageCommands::PageCommands(const bool &stop_requested)
    : stop_requested_(stop_requested), out_(open_memstream(&buffer_, &size_)) {}

PageCommands::~PageCommands() {
    if (out_) std::fclose(out_);
    std::free(buffer_);
}

void PageCommands::close_reply() {
    std::fflush(out_);
    replies_.emplace_back(buffer_ + taken_, size_ - taken_);
    taken_ = size_;
}

bool PageCommands::read(const char *, std::string &line) {
    close_reply();
    if (pending_.empty()) {
        at_prompt_ = true;
        stops_++;
        while (pending_.empty() && !stop_requested_) emscripten_sleep(kWaitStepMs);
        at_prompt_ = false;
    }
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
