// Frames over time: the screen taken one every interval of virtual time, for PNG files or any
// other sink.
#include "machine/devices/output_file.h"
#include "machine/frontends/frontends.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace vm {

uint64_t frame_clock(const Machine &m) { return m.clock_microseconds(); }

bool PngFrames::add(const ScreenState &s, uint64_t, uint64_t, std::string *error) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06llu.png", static_cast<unsigned long long>(index_));
    std::string path = dir_ + name;
    // A file of an earlier run may be a link to another: it is replaced, never written into.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *error = output_error(path, errno);
        return false;
    }
    bool repeat = index_ > 0 && s == last_;
    if (repeat && ::link(last_name_.c_str(), path.c_str()) == 0) {
        last_name_ = path;
        index_++;
        return true;
    }
    if (png_.empty() || !(s == encoded_)) {
        if (!encode_png(picture(s), png_)) {
            *error = "cannot encode " + path;
            return false;
        }
        encoded_ = s;
    }
    if (byte_limit_ && bytes_ + png_.size() > byte_limit_) return false;
    if (!write_file(path, png_, error)) return false;
    bytes_ += png_.size();
    last_name_ = path;
    if (!repeat) last_ = s;
    index_++;
    return true;
}

FrameRecorder::FrameRecorder(const Machine &m, Frontend &inner, std::string dir, uint64_t every,
                             uint64_t byte_limit)
    : machine_(m), inner_(inner),
      own_sink_(std::make_unique<PngFrames>(std::move(dir), byte_limit)), sink_(*own_sink_),
      every_(every ? every : 1), byte_limit_(byte_limit), option_("--frames"),
      last_(screen_state(m)) {}

FrameRecorder::FrameRecorder(const Machine &m, Frontend &inner, FrameSink &sink, uint64_t every,
                             uint64_t byte_limit, const char *option)
    : machine_(m), inner_(inner), sink_(sink), every_(every ? every : 1), byte_limit_(byte_limit),
      option_(option), last_(screen_state(m)) {}

bool FrameRecorder::write(const ScreenState &s) {
    if (stopped_) return false;
    // A bound stops the frames, not the run: the note says so.
    auto stop = [&](const std::string &why) {
        stopped_ = true;
        note_ = std::string(option_) + " stopped " + why;
        return false;
    };
    auto at_byte_limit = [&] {
        return stop("at frame " + std::to_string(written_) + ": the frames hold " +
                    std::to_string(sink_.bytes()) + " bytes, and the limit is " +
                    std::to_string(byte_limit_) + " (--max-frame-bytes)");
    };
    if (written_ >= kMaxFrames) return stop("after " + std::to_string(kMaxFrames) + " frames");
    if (!sink_.add(s, written_ * every_, every_, &error_)) {
        if (error_.empty()) return at_byte_limit();
        stopped_ = true;
        return false;
    }
    written_++;
    if (byte_limit_ && sink_.bytes() >= byte_limit_) return at_byte_limit();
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

void FrameRecorder::look(Machine &m) {
    inner_.look(m);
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
    if (std::string error_of_sink; !sink_.finish(&error_of_sink) && error_.empty())
        error_ = error_of_sink;
    if (!error_.empty() && error) *error = error_;
    return error_.empty();
}

} // namespace vm
