// The I/O ports a DOS program reaches with in and out: the VGA DAC (the palette that the video
// BIOS also sets), the VGA input status with its retrace, the timer's counter 0, the keyboard
// controller and port 0x61. Other ports read 0xFF, as on a bus where nothing answers, and
// ignore writes. Time here is the machine's virtual clock, so runs are repeatable.
#include "machine/core/core.h"

namespace vm {

namespace {

// VGA timing at 70 Hz: a frame of 449 lines of 31.78 us, the last 35 of them vertical
// blanking (of which 2 lines of retrace proper), 80 % of a line displayed.
constexpr uint64_t kFrameNs = 14'268'000;
constexpr uint64_t kLineNs = 31'778;
constexpr uint64_t kRetraceNs = 2 * kLineNs;
constexpr uint64_t kLineDisplayNs = kLineNs * 4 / 5;
// The timer's input clock: 1.193182 MHz.
constexpr uint64_t kPitHz = 1'193'182;

uint64_t clock_ns(const Core &c) { return c.clock_us() * 1000; }

uint8_t input_status(const Core &c) {
    uint64_t in_frame = clock_ns(c) % kFrameNs;
    bool retrace = in_frame >= kFrameNs - kRetraceNs;
    bool blank = retrace || in_frame % kLineNs >= kLineDisplayNs;
    return uint8_t((retrace ? 0x08 : 0) | (blank ? 0x01 : 0));
}

// Counter 0 counts down from its reload value (0 for 65536) at the timer's clock.
uint16_t pit_count(const Core &c) {
    uint64_t ticks = c.clock_us() * kPitHz / 1'000'000;
    uint64_t period = c.ports.pit_reload ? c.ports.pit_reload : 0x10000;
    return uint16_t(period - ticks % period);
}

uint8_t pit_read(Core &c) {
    Ports &p = c.ports;
    uint16_t count = p.pit_latched ? p.pit_latch : pit_count(c);
    bool high = p.pit_access == 2 || (p.pit_access == 3 && p.pit_high_next);
    if (p.pit_access == 3) p.pit_high_next = !p.pit_high_next;
    if (p.pit_access != 3 || !p.pit_high_next) p.pit_latched = false;
    return uint8_t(high ? count >> 8 : count);
}

void pit_write(Core &c, uint8_t v) {
    Ports &p = c.ports;
    switch (p.pit_access) {
    case 1: p.pit_reload = v; break;
    case 2: p.pit_reload = uint16_t(v << 8); break;
    default:
        p.pit_reload = p.pit_high_next ? uint16_t((p.pit_reload & 0xFF) | v << 8) : v;
        p.pit_high_next = !p.pit_high_next;
        break;
    }
}

void pit_control(Core &c, uint8_t v) {
    if (v >> 6 != 0) return; // counters 1 and 2 (and read-back) are not connected
    Ports &p = c.ports;
    uint8_t access = v >> 4 & 3;
    if (access == 0) {
        p.pit_latch = pit_count(c);
        p.pit_latched = true;
    } else {
        p.pit_access = access;
    }
    p.pit_high_next = false;
}

// The keyboard controller's data: the scan code of the key waiting for the BIOS, or the last
// key's with the release bit once none waits.
uint8_t keyboard_data(const Core &c) {
    if (!c.keyboard.queue.empty()) return c.keyboard.queue.front().scan;
    return uint8_t(c.ports.last_scan | 0x80);
}

uint8_t dac_read(Core &c) {
    Ports &p = c.ports;
    uint8_t v = c.video.dac[p.dac_read][p.dac_component];
    if (++p.dac_component == 3) {
        p.dac_component = 0;
        p.dac_read++;
    }
    return v;
}

void dac_write(Core &c, uint8_t v) {
    Ports &p = c.ports;
    c.video.dac[p.dac_write][p.dac_component] = v & 0x3F;
    if (++p.dac_component == 3) {
        p.dac_component = 0;
        p.dac_write++;
    }
}

} // namespace

uint8_t Core::in(uint16_t port) {
    switch (port) {
    case 0x3C7: return ports.dac_reading ? 0x03 : 0x00;
    case 0x3C8: return ports.dac_write;
    case 0x3C9: return dac_read(*this);
    case 0x3DA: return input_status(*this);
    case 0x40: return pit_read(*this);
    case 0x60: return keyboard_data(*this);
    case 0x64: return uint8_t(0x14 | (keyboard.queue.empty() ? 0 : 0x01));
    case 0x61:
        // Bit 4 toggles with the memory refresh, every 15 us; some programs time with it.
        return uint8_t((ports.port61 & 0x0F) | (clock_us() / 15 % 2 ? 0x10 : 0));
    }
    return 0xFF;
}

void Core::out(uint16_t port, uint8_t v) {
    switch (port) {
    case 0x3C7:
        ports.dac_read = v;
        ports.dac_component = 0;
        ports.dac_reading = true;
        break;
    case 0x3C8:
        ports.dac_write = v;
        ports.dac_component = 0;
        ports.dac_reading = false;
        break;
    case 0x3C9: dac_write(*this, v); break;
    case 0x40: pit_write(*this, v); break;
    case 0x43: pit_control(*this, v); break;
    case 0x61: ports.port61 = v; break;
    }
}

} // namespace vm
