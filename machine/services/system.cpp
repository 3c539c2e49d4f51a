// int 0x15: the system services; only the wait, which advances a virtual clock.
#include "machine/core/core.h"
#include "machine/devices/stop_request.h"

namespace vm {

void int15_system(Core &c) {
    switch (c.get(reg::AH)) {
    case 0x86: {
        uint64_t us = uint64_t(c.get(reg::CX)) << 16 | c.get(reg::DX);
        c.virtual_us += us;
        // A front end that really sleeps may sleep long: what the program wrote goes out first.
        if (us >= 50'000 && !flush_files_now(c)) break;
        c.front().sleep(us, c.deadline);
        if (int asked = stop_requested()) {
            c.stop(Stop::Requested, stop_reason(asked), asked);
            break;
        }
        c.set_carry(false);
        // A terminal sleeps for real; many waits in one slice must not outlast the limit.
        if (std::chrono::steady_clock::now() >= c.deadline) c.stop_at_time_limit(c.int_site());
        break;
    }
    default: c.unsupported(0x15); break;
    }
}

} // namespace vm
