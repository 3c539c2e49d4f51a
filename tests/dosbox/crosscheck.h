// Cross-check against DOSBox, the reference DOS: programs run in DOSBox and in the machine,
// and the text screen, cursor, mode, frame buffer, DAC, border and the files left behind
// must agree. All programs of one check share one DOSBox boot.
#pragma once

#include <cstdint>
#include <map>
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

// What a program left behind: the state the dump program reads, and the files.
struct Outcome {
    std::string text, frame, dac; // 4000, 64000 and 768 bytes
    uint16_t cursor = 0;          // row << 8 | column
    uint8_t mode = 0, border = 0;
    std::map<std::string, std::string> files;
    std::string failure; // why there is no outcome ("" when there is one)
};

// Whether dosbox and nasm (for the setup and dump programs) are installed.
bool available();
// Runs all cases in one DOSBox boot (stopped after timeout seconds), one outcome per case.
std::vector<Outcome> run_in_dosbox(const std::vector<Case> &cases, int timeout = 120);
// Runs a case in a fresh machine over a scratch directory.
Outcome run_in_machine(const Case &c);
// The first difference between DOSBox's outcome and the machine's, "" when they agree. In
// mode 0x13 the text buffer is not compared, in text mode the frame buffer is not.
std::string difference(const Outcome &dosbox, const Outcome &machine);
// Runs all cases in one DOSBox boot and each in a fresh machine; reports every disagreement
// as a test failure.
void expect_agreement(const std::vector<Case> &cases);

} // namespace dosbox
