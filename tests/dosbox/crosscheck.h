// Cross-check against DOSBox, the reference DOS: programs run in DOSBox and in the machine,
// and the text screen, cursor, mode, frame buffer, DAC, border and the files left behind
// must agree. All programs of one check share one DOSBox boot.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dosbox {

struct Case {
    std::string name;
    std::vector<uint8_t> image;
    // Keys in the keyboard buffer when the program starts: (scan code, character). DOSBox's
    // BIOS buffer holds 15.
    std::vector<std::pair<uint8_t, uint8_t>> keys;
};

// Whether dosbox and nasm (for the setup and dump programs) are installed.
bool available();
// Runs all cases in one DOSBox boot and each in a fresh machine; reports every disagreement
// as a test failure.
void expect_agreement(const std::vector<Case> &cases);

} // namespace dosbox
