// Pacing: the run may be at most as far along as the pace allows, measured from a base that
// moves forward after stalls.
#include "machine/devices/pacing.h"

#include <algorithm>

namespace vm {

uint64_t Pacer::slice() const { return std::max<uint64_t>(1, uint64_t(ips_ * 0.005)); }

Pacer::Clock::duration Pacer::delay(uint64_t instructions, Clock::time_point now) {
    if (!active() || instructions < base_count_) return {};
    auto due =
        base_time_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(double(instructions - base_count_) / ips_));
    if (due > now) return due - now;
    if (now - due > kCatchUp) {
        base_time_ = now;
        base_count_ = instructions;
    }
    return {};
}

} // namespace vm
