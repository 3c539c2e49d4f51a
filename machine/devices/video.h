// Video state: the mode, the cursor, the border and the DAC. The text screen and the frame
// buffer live in the machine's memory, where programs may write them directly.
#pragma once

#include <array>
#include <cstdint>

namespace vm {

struct Core;

constexpr uint32_t kTextBase = 0xB8000;
constexpr uint32_t kFrameBase = 0xA0000;
constexpr int kTextRows = 25, kTextColumns = 80; // the text buffer at B800
constexpr int kFrameWidth = 320, kFrameHeight = 200;

using Rgb = std::array<uint8_t, 3>; // 6-bit VGA components

struct Video {
    uint8_t mode = 3;
    bool kept_memory = false; // the mode was set with bit 7, which AH=0x0F reports back
    uint8_t row = 0, col = 0;
    uint16_t cursor_shape = 0x0607;
    uint8_t border = 0;
    std::array<Rgb, 256> dac{};
    bool graphics() const { return mode == 0x13; }
    int columns() const { return graphics() ? 40 : 80; }
};

// Sets a mode as int 0x10 AH=0 does: clears the screen or frame buffer unless keep_memory.
void set_video_mode(Core &, uint8_t mode, bool keep_memory = false);
// BIOS teletype: in mode 0x13 the character is drawn in colour; text mode keeps attributes.
void teletype(Core &, uint8_t ch, uint8_t colour);
// Scrolls the window rows r0..r1, columns c0..c1 by lines (0 = clear), filling with fill.
void scroll_window(Core &, bool up, int lines, uint8_t fill, int r0, int c0, int r1, int c1);

// The default 256-colour palette of mode 0x13.
std::array<Rgb, 256> standard_palette();
// The 16 text colours as 6-bit RGB, for drawing the text screen.
Rgb text_colour(int index);
// The 8 x 8 glyph of any of the 256 characters of code page 437, as the VGA BIOS draws text in
// mode 0x13: 8 bytes, bit 7 at the left.
const uint8_t *glyph(uint8_t ch);
// The 8 x 16 glyph of any of the 256 characters of code page 437, as the VGA draws the text
// screen: 16 bytes, bit 7 at the left.
const uint8_t *glyph16(uint8_t ch);

} // namespace vm
