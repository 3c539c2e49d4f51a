// The key queue that the keyboard BIOS and the DOS console functions share.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vm {

struct Key {
    uint8_t scan, ch; // as int 0x16 AH=0 returns them: AH scan code, AL character
};

struct Keyboard {
    std::deque<Key> queue;
    int pending_scan = -1;   // DOS char input returns an extended key as 0, then its scan code
    std::string cooked_line; // console line read by handle 0 but not yet handed out
};

// The key a PC keyboard gives for an ASCII character (scan code 0 if it has none).
Key key_for_char(uint8_t ch);
// Parses --keys text; see Machine::feed_keys for the syntax.
std::vector<Key> parse_keys(const std::string &text);

} // namespace vm
