// Frames over time: the screen as numbered PNG files, one every interval of virtual time.
#include "machine/frontends.h"
#include "machine/output_file.h"

#include <cstdio>

namespace vm {

uint64_t frame_clock(const Machine &m) { return m.clock_microseconds(); }

FrameRecorder::FrameRecorder(const Machine &m, Frontend &inner, std::string dir, uint64_t every)
    : machine_(m), inner_(inner), dir_(std::move(dir)), every_(every ? every : 1),
      last_(screen_state(m)) {}

FrameRecorder::FrameRecorder(const Machine &m, Frontend &inner, FrameSink &sink, uint64_t every)
    : FrameRecorder(m, inner, std::string(), every) {
    sink_ = &sink;
}

bool FrameRecorder::write(const ScreenState &s) {
    if (!error_.empty()) return false;
    if (written_ >= kMaxFrames) {
        error_ = std::string(sink_ ? "--record" : "--frames") + " stopped after " +
                 std::to_string(kMaxFrames) + " frames";
        return false;
    }
    if (sink_) {
        if (!sink_->add(s, written_ * every_, every_, &error_)) return false;
        written_++;
        return true;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06llu.png",
                  static_cast<unsigned long long>(written_));
    if (png_.empty() || !(s == encoded_)) {
        if (!encode_png(picture(s), png_)) {
            error_ = std::string("cannot encode ") + dir_ + name;
            return false;
        }
        encoded_ = s;
    }
    if (!write_file(dir_ + name, png_, &error_)) return false;
    written_++;
    return true;
}

// A frame shows the screen in the middle of its interval, so that it does not matter on which
// side of a frame's start the program draws. Between two looks the program ran; the frames due
// in that time show the screen of the earlier look, which is what stood on the screen for most
// of it when the program waits.
void FrameRecorder::advance(uint64_t now) {
    while (written_ * every_ + every_ / 2 < now && write(last_)) {
    }
    ScreenState s = screen_state(machine_);
    if (!(s == last_)) last_ = std::move(s);
}

void FrameRecorder::poll(Machine &m) {
    inner_.poll(m);
    advance(frame_clock(machine_));
}

KeyWait FrameRecorder::wait_key(const Machine &m, std::chrono::steady_clock::time_point deadline,
                                std::vector<Key> &keys) {
    advance(frame_clock(machine_));
    return inner_.wait_key(m, deadline, keys);
}

void FrameRecorder::sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) {
    // The machine has counted the wait already: what is on the screen now is shown through it.
    uint64_t now = frame_clock(machine_);
    advance(now - std::min(now, microseconds));
    advance(now);
    inner_.sleep(microseconds, deadline);
}

bool FrameRecorder::finish(std::string *error) {
    advance(frame_clock(machine_));
    write(last_);
    // A recording stopped by a bound still ends as a whole file, with the frames it took.
    if (std::string error_of_sink; sink_ && !sink_->finish(&error_of_sink) && error_.empty())
        error_ = error_of_sink;
    if (!error_.empty() && error) *error = error_;
    return error_.empty();
}

} // namespace vm
