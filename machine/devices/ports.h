// The state of the port devices that programs reach with in and out; their behaviour, which
// reads the machine's clock, is in services/ports.cpp.
#pragma once

#include <cstdint>

namespace vm {

// The port devices: the VGA DAC's index registers, the timer's counter 0 and port 0x61.
struct Ports {
    uint8_t dac_read = 0, dac_write = 0; // palette entry the next data access reaches
    uint8_t dac_component = 0;           // red, green, blue of that entry: 0..2
    bool dac_reading = false;            // the last index written was the read index
    uint16_t pit_reload = 0;             // 0 counts 65536
    uint8_t pit_access = 3;              // 1 low byte, 2 high byte, 3 low then high
    bool pit_high_next = false;          // the next access of a 16-bit transfer is the high byte
    bool pit_latched = false;
    uint16_t pit_latch = 0;
    uint8_t port61 = 0;
    uint8_t last_scan = 0; // of the key the BIOS last took
};

} // namespace vm
