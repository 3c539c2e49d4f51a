// Pacing a run to a number of instructions per second of wall-clock time (--speed).
#pragma once

#include <chrono>
#include <cstdint>

namespace vm {

// A pace the machine keeps: 1 to 10^12 instructions a second. Anything else (0, a negative,
// infinite or NaN value) is no pacing.
inline bool valid_pace(double ips) { return ips >= 1 && ips <= 1e12; }

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    Pacer(double ips, Clock::time_point start)
        : ips_(valid_pace(ips) ? ips : 0), base_time_(start) {}
    bool active() const { return ips_ > 0; }
    // Instructions to run before the next look at the clock: 5 ms worth, at least one.
    uint64_t slice() const;
    // How long to wait once `instructions` in all have run at `now`, so that the run keeps
    // the pace. Time lost (waits for keys, slow code) is made up only up to kCatchUp: after a
    // longer stall the pace starts again from now, rather than running flat out to catch up.
    Clock::duration delay(uint64_t instructions, Clock::time_point now);

    static constexpr auto kCatchUp = std::chrono::milliseconds(100);

  private:
    double ips_;
    Clock::time_point base_time_;
    uint64_t base_count_ = 0;
};

} // namespace vm
