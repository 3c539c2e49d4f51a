// Pictures of the screen, as --png, the terminal, the window and the playground show it. Kept
// apart from the PNG encoder so that a build without libpng draws the same pixels.
#include "machine/screen/picture.h"
#include "machine/devices/video.h"

#include <array>
#include <cstring>

namespace vm {

namespace {

uint8_t eight_bit(uint8_t six) { return uint8_t(six * 255 / 63); }

using Rgb8 = std::array<uint8_t, 3>;
Rgb8 eight_bit(const Rgb &c) { return {eight_bit(c[0]), eight_bit(c[1]), eight_bit(c[2])}; }

// A blank picture of the given inner size, filled with the border colour.
Picture framed(int width, int height, int border, Rgb8 colour) {
    Picture p;
    p.border = border;
    p.width = width + 2 * border;
    p.height = height + 2 * border;
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    for (size_t i = 0; i < p.rgb.size(); i += 3) std::memcpy(&p.rgb[i], colour.data(), 3);
    return p;
}

uint8_t *row_of(Picture &p, int y) {
    return &p.rgb[(size_t(y + p.border) * size_t(p.width) + size_t(p.border)) * 3];
}

} // namespace

ScreenState screen_state(const Machine &m) {
    ScreenState s;
    s.mode = m.video_mode();
    s.border = m.border();
    for (int i = 0; i < 256; i++) s.dac[size_t(i)] = m.dac(i);
    s.memory = s.mode == 0x13 ? m.memory(kFrameBase, size_t(kFrameWidth) * kFrameHeight)
                              : m.memory(kTextBase, size_t(kTextRows) * kTextColumns * 2);
    return s;
}

Picture picture(const Machine &m) { return picture(screen_state(m)); }

Picture picture(const ScreenState &s) {
    if (s.mode == 0x13) {
        std::array<Rgb8, 256> palette;
        for (size_t i = 0; i < 256; i++) palette[i] = eight_bit(s.dac[i]);
        // The border register indexes the DAC, as every pixel does.
        Picture p = framed(kFrameWidth, kFrameHeight, 4, palette[s.border]);
        for (int y = 0; y < kFrameHeight; y++) {
            uint8_t *out = row_of(p, y);
            const uint8_t *in = &s.memory[size_t(y) * kFrameWidth];
            for (int x = 0; x < kFrameWidth; x++, out += 3)
                std::memcpy(out, palette[in[x]].data(), 3);
        }
        return p;
    }
    std::array<Rgb8, 16> colours;
    for (int i = 0; i < 16; i++) colours[size_t(i)] = eight_bit(text_colour(i));
    // In text mode programs set the border with the 16 text colours.
    Picture p = framed(kTextColumns * 8, kTextRows * 16, 8, colours[s.border & 15]);
    for (int row = 0; row < kTextRows; row++)
        for (int col = 0; col < kTextColumns; col++) {
            size_t cell = size_t(row * kTextColumns + col) * 2;
            uint8_t attr = s.memory[cell + 1];
            const uint8_t *bits = glyph16(s.memory[cell]);
            const Rgb8 &fg = colours[attr & 15], &bg = colours[(attr >> 4) & 7];
            for (int y = 0; y < 16; y++) {
                uint8_t *out = row_of(p, row * 16 + y) + col * 8 * 3;
                for (int x = 0; x < 8; x++, out += 3)
                    std::memcpy(out, ((bits[y] & (0x80 >> x)) ? fg : bg).data(), 3);
            }
        }
    return p;
}

} // namespace vm
