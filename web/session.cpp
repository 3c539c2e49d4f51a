/*
 * Runs a program in slices bounded by an instruction budget and turns its screen into RGBA. While
 * the program waits, PageFrontend loops over emscripten_sleep, so the browser can run and the page
 * can feed keys or set stop_requested, the flag both classes share. Once a run is finished,
 * further calls to run return Stopped and leave the result alone. picture() keeps the screen state
 * it drew for screen_changed() to compare with.
 */
#include "web/session.h"

#include "machine/frontends.h"

#include <emscripten/emscripten.h>

#include <algorithm>

namespace web {

namespace {

// How long a suspended wait gives the browser before it looks again: about a frame.
constexpr int kWaitStepMs = 8;

} // namespace

vm::KeyWait PageFrontend::wait_key(const vm::Machine &m,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::vector<vm::Key> & /*keys*/) {
    waiting_for_key = true;
    while (m.queued_keys() == 0 && !stop_requested && std::chrono::steady_clock::now() < deadline)
        emscripten_sleep(kWaitStepMs);
    waiting_for_key = false;
    // A queued key wins over a stop or deadline that came during the same sleep.
    if (m.queued_keys() > 0) return vm::KeyWait::Got;
    return stop_requested ? vm::KeyWait::Exhausted : vm::KeyWait::TimedOut;
}

// int 0x15 waits take their time, as in a terminal, and end early when the page stops the run.
void PageFrontend::sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) {
    auto end = std::min(deadline,
                        std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds));
    while (!stop_requested) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Whole milliseconds only: with 0.9 ms left the count is 0 and the wait ends.
        if (left.count() <= 0) break;
        emscripten_sleep(unsigned(std::min<int64_t>(left.count(), kWaitStepMs)));
    }
}

Session::Session(const std::string &dir) : machine_(dir) { machine_.set_frontend(&frontend_); }

bool Session::load(const std::vector<uint8_t> &image, std::string &error) {
    if (machine_.load_com(image, &error)) return true;
    finished_ = true;
    result_ = vm::RunResult{vm::Stop::CpuFault, 0, error, 0};
    return false;
}

SliceEnd Session::run(uint64_t budget) {
    if (finished_) return SliceEnd::Stopped;
    // A stop asked for between slices, or in one that used up its budget, takes effect here before
    // the machine runs again.
    if (frontend_.stop_requested) {
        finished_ = stopped_by_page_ = true;
        result_ = vm::RunResult{vm::Stop::Exited, 0, "", instructions()};
        return SliceEnd::Stopped;
    }
    vm::Limits limits;
    limits.max_instructions = std::max<uint64_t>(1, budget);
    in_slice_ = true;
    vm::RunResult r = machine_.run(limits);
    in_slice_ = false;
    // Only the budget ran out, so the run stays unfinished and the next call goes on with it.
    if (r.stop == vm::Stop::InstructionLimit) return SliceEnd::Ran;
    finished_ = true;
    result_ = r;
    // The result takes the machine's running count, as the stop branch above does.
    result_.instructions = instructions();
    stopped_by_page_ = frontend_.stop_requested;
    return SliceEnd::Stopped;
}

bool Session::screen_changed() const {
    return !drawn_any_ || !(vm::screen_state(machine_) == drawn_);
}

const std::vector<uint8_t> &Session::picture() {
    drawn_ = vm::screen_state(machine_);
    drawn_any_ = true;
    vm::Picture p = vm::picture(drawn_);
    width_ = p.width;
    height_ = p.height;
    border_ = p.border;
    rgba_.resize(size_t(width_) * size_t(height_) * 4);
    for (size_t i = 0, n = size_t(width_) * size_t(height_); i < n; i++) {
        // Pixel i moves from byte i * 3 to i * 4, with opaque alpha: pixel 2 goes from 6..8 to
        // 8..10, and byte 11 is 255.
        std::copy_n(&p.rgb[i * 3], 3, &rgba_[i * 4]);
        rgba_[i * 4 + 3] = 255;
    }
    return rgba_;
}

} // namespace web
