// Pictures of the screen, as --png, the terminal, the window and the playground show them,
// and PNG files of them.
#pragma once

#include "machine/core/machine.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// What a picture is drawn from: the mode, the border, the DAC, and the text screen's cells or
// the frame buffer's pixels.
struct ScreenState {
    uint8_t mode = 3, border = 0;
    std::array<std::array<uint8_t, 3>, 256> dac{};
    std::vector<uint8_t> memory;
    bool operator==(const ScreenState &) const = default;
};
ScreenState screen_state(const Machine &);

// The screen as a person sees it, 8-bit RGB row by row: mode 0x13 as 320 x 200 pixels with its
// palette inside a border of 4, the text screen as 640 x 400 (8 x 16 glyphs in the 16 text
// colours) inside a border of 8, so the border is as wide on both once mode 0x13 is doubled.
struct Picture {
    int width = 0, height = 0, border = 0;
    std::vector<uint8_t> rgb;
};
Picture picture(const ScreenState &);
Picture picture(const Machine &);

bool encode_png(const Picture &, std::string &out);
bool write_png(const Picture &, const std::string &path, std::string *error);

bool write_png(const Machine &, const std::string &path, std::string *error);

} // namespace vm
