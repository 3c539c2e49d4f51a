// Waiting and polling for keys, and the typist that types scripted keys (--keys, piped
// standard input) into the key buffer as a person would: when the program waits for a key, or
// when it has polled for a while without finding one. Time here is the machine's virtual
// clock (Core::clock_us: instructions and waits), so that scripted runs are the same on any
// host.
#include "machine/core/core.h"
#include "machine/devices/stop_request.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vm {

namespace {

// The pauses at the head of the script start now: they hold the typing of the next key.
void start_pauses(Typist &t, uint64_t now) {
    while (!t.script.empty() && t.script.front().wait_ms) {
        t.pause_until = std::max(t.pause_until, now) + uint64_t(t.script.front().wait_ms) * 1000;
        t.script.pop_front();
    }
}

enum class Next { Got, NotYet, End, TimedOut };

// The next scripted key, from the script or else from the stream.
Next next_key(Core &c, bool wait, Key &key) {
    Typist &t = c.keyboard.typist;
    if (t.script.empty() && t.stream && !t.stream_ended) {
        if (wait) {
            c.front().poll(*c.owner); // show the screen before blocking on the stream
            c.front().look(*c.owner);
            if (!flush_files_now(c)) return Next::End;
        }
        std::vector<Key> keys;
        switch (t.stream->read(keys, wait, c.deadline)) {
        case KeyStream::Read::Got: break;
        case KeyStream::Read::NotYet: return Next::NotYet;
        case KeyStream::Read::End: t.stream_ended = true; return Next::End;
        case KeyStream::Read::TimedOut: return Next::TimedOut;
        }
        for (Key k : keys) t.script.push_back({k, 0});
    }
    if (t.script.empty()) return Next::End;
    key = t.script.front().key;
    t.script.pop_front();
    return Next::Got;
}

void type(Core &c, Key key) {
    Typist &t = c.keyboard.typist;
    c.keyboard.queue.push_back(key);
    t.polling = false;
    start_pauses(t, c.clock_us());
}

// No key will come from anywhere: the script and stream are used up, their pauses over, and
// the front end has no keyboard.
bool nothing_to_come(Core &c) {
    const Typist &t = c.keyboard.typist;
    return t.script.empty() && (!t.stream || t.stream_ended) && c.clock_us() >= t.pause_until &&
           !c.front().takes_keys();
}

} // namespace

bool poll_key(Core &c) {
    auto &q = c.keyboard.queue;
    if (q.empty()) {
        c.front().poll(*c.owner);
        c.front().look(*c.owner);
    }
    if (!q.empty()) return true;
    Typist &t = c.keyboard.typist;
    if (!t.polling) {
        t.polling = true;
        t.polling_since = c.clock_us();
    }
    c.virtual_us += kPollCost;
    uint64_t now = c.clock_us(), polled = now - t.polling_since;
    Key key;
    if (now >= t.pause_until && polled >= kTypingPause) {
        Next next = next_key(c, false, key);
        if (next == Next::Got) {
            type(c, key);
            return true;
        }
    }
    if (polled >= kPollingWithoutKeys && nothing_to_come(c))
        c.stop(Stop::KeysExhausted, "polling for a key, none left to feed, at " + c.int_site());
    return false;
}

bool Core::wait_key(Key &key) {
    while (keyboard.queue.empty()) {
        Key typed;
        switch (next_key(*this, true, typed)) {
        case Next::Got:
            // The program waited through the typist's pause.
            if (keyboard.typist.pause_until > clock_us())
                virtual_us += keyboard.typist.pause_until - clock_us();
            type(*this, typed);
            continue;
        case Next::TimedOut: stop_at_time_limit(int_site()); return false;
        case Next::NotYet:
        case Next::End: break;
        }
        if (stopped || !flush_files_now(*this)) return false; // a person may take long
        std::vector<Key> keys;
        KeyWait wait = front().wait_key(*owner, deadline, keys);
        if (int asked = stop_requested()) {
            stop(Stop::Requested, stop_reason(asked), asked);
            return false;
        }
        for (Key k : keys) keyboard.queue.push_back(k);
        if (!keyboard.queue.empty()) break;
        if (wait == KeyWait::Exhausted) {
            stop(Stop::KeysExhausted, "waiting for a key, none left to feed, at " + int_site());
            return false;
        }
        if (wait == KeyWait::TimedOut) {
            stop_at_time_limit(int_site());
            return false;
        }
        if (wait == KeyWait::Interrupted) {
            cpu.seg[cpu::CS] = cpu.entry_cs;
            cpu.ip = cpu.entry_ip;
            return false;
        }
    }
    key = keyboard.queue.front();
    keyboard.queue.pop_front();
    keyboard.typist.polling = false;
    ports.last_scan = key.scan;
    return true;
}

namespace {

class FdKeyStream : public KeyStream {
  public:
    explicit FdKeyStream(int fd) : fd_(fd) {}

    Read read(std::vector<Key> &keys, bool wait,
              std::chrono::steady_clock::time_point deadline) override {
        for (;;) {
            int timeout_ms = 0;
            if (wait) {
                auto now = std::chrono::steady_clock::now();
                if (now >= deadline) return Read::TimedOut;
                // deadline - now, not now + 50 ms: the deadline may be max().
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
                timeout_ms = int(std::clamp<int64_t>(left.count(), 1, 50));
            }
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, timeout_ms);
            if (stop_requested()) return Read::TimedOut; // the caller stops for the request
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Read::End;
            if (ready == 0) {
                if (wait) continue;
                return Read::NotYet;
            }
            // A little at a time: the keys are read as the program needs them.
            char buf[64];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return Read::End;
            for (ssize_t i = 0; i < n; i++) keys.push_back(key_for_char(uint8_t(buf[i])));
            return Read::Got;
        }
    }

  private:
    int fd_;
};

} // namespace

std::unique_ptr<KeyStream> fd_key_stream(int fd) { return std::make_unique<FdKeyStream>(fd); }

void Machine::type_keys(const std::string &text) {
    Typist &t = core_->keyboard.typist;
    bool was_empty = t.script.empty();
    for (const ScriptItem &item : parse_script(text)) t.script.push_back(item);
    if (was_empty) start_pauses(t, core_->clock_us());
}

void Machine::type_ahead() {
    Typist &t = core_->keyboard.typist;
    if (t.pause_until > core_->clock_us()) return;
    auto &q = core_->keyboard.queue;
    while (q.size() < kBufferKeys && !t.script.empty() && !t.script.front().wait_ms) {
        q.push_back(t.script.front().key);
        t.script.pop_front();
    }
    start_pauses(t, core_->clock_us());
}

void Machine::type_from(int fd) {
    Typist &t = core_->keyboard.typist;
    t.stream = fd_key_stream(fd);
    t.stream_ended = false;
}

} // namespace vm
