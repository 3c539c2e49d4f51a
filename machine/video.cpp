// The video BIOS, int 0x10: modes 3 (80 x 25 text) and 0x13 (320 x 200, 256 colours), the
// cursor, scrolling, teletype output, the border and the DAC. Where the VGA BIOS and DOSBox
// differ, DOSBox is followed; those places say so.
#include "machine/core.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

// A character cell is 8 x 8 pixels in mode 0x13: 40 x 25 cells.
void put_glyph(Core &c, int row, int col, uint8_t ch, uint8_t colour) {
    const uint8_t *bits = glyph(ch);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t at = kFrameBase + uint32_t((row * 8 + y) * kFrameWidth + col * 8 + x);
            c.write8(at, (bits[y] & (0x80 >> x)) ? colour : 0);
        }
}

uint32_t cell(int row, int col) { return kTextBase + uint32_t((row * kTextColumns + col) * 2); }

// Copies one character row of the window (columns c0..c1) from row `from` to row `to`, or
// fills it when from < 0.
void move_row(Core &c, int from, int to, int c0, int c1, uint8_t fill) {
    if (c.video.graphics()) {
        for (int y = 0; y < 8; y++) {
            uint32_t dst = kFrameBase + uint32_t((to * 8 + y) * kFrameWidth + c0 * 8);
            size_t n = size_t(c1 - c0 + 1) * 8;
            if (from < 0)
                std::fill(c.mem + dst, c.mem + dst + n, fill);
            else
                std::copy_n(c.mem + kFrameBase + (from * 8 + y) * kFrameWidth + c0 * 8, n,
                            c.mem + dst);
        }
        return;
    }
    for (int col = c0; col <= c1; col++) {
        if (from < 0) {
            c.write8(cell(to, col), ' ');
            c.write8(cell(to, col) + 1, fill);
        } else {
            c.write16(cell(to, col), c.read16(cell(from, col)));
        }
    }
}

void write_char(Core &c, uint8_t ch, uint8_t colour) {
    if (c.video.graphics())
        put_glyph(c, c.video.row, c.video.col, ch, colour);
    else
        c.write8(cell(c.video.row, c.video.col), ch); // the attribute stays
}

void record_console(Core &c, uint8_t ch) {
    if (ch == '\r' || ch == 7) return;
    if (c.console_text.size() < kTranscriptLimit) c.console_text += char(ch);
    c.front().console(char(ch));
}

void set_dac(Core &c, int index, uint8_t r, uint8_t g, uint8_t b) {
    c.video.dac[index & 0xFF] = Rgb{uint8_t(r & 0x3F), uint8_t(g & 0x3F), uint8_t(b & 0x3F)};
}

// AH=0x10: palette and DAC registers.
void palette(Core &c) {
    auto &v = c.video;
    uint16_t bx = c.get(reg::BX), cx = c.get(reg::CX);
    uint32_t table = c.linear(c.get(reg::ES), c.get(reg::DX));
    switch (c.get(reg::AL)) {
    case 0x01: v.border = uint8_t(c.get(reg::BH)); break;
    case 0x08: c.set(reg::BH, v.border); break;
    case 0x10:
        set_dac(c, bx, uint8_t(c.get(reg::DH)), uint8_t(c.get(reg::CH)), uint8_t(c.get(reg::CL)));
        break;
    case 0x12:
        for (int i = 0; i < cx && bx + i < 256; i++)
            set_dac(c, bx + i, c.read8(table + i * 3), c.read8(table + i * 3 + 1),
                    c.read8(table + i * 3 + 2));
        break;
    case 0x15: {
        Rgb rgb = v.dac[bx & 0xFF];
        c.set(reg::DH, rgb[0]);
        c.set(reg::CH, rgb[1]);
        c.set(reg::CL, rgb[2]);
        break;
    }
    case 0x17:
        for (int i = 0; i < cx && bx + i < 256; i++)
            for (int k = 0; k < 3; k++) c.write8(table + i * 3 + k, v.dac[bx + i][k]);
        if (bx < 256) c.code_written(table, uint32_t(std::min<int>(cx, 256 - bx)) * 3);
        break;
    default: c.unsupported(0x10); break;
    }
}

// The EGA colours that mode 3 shows through its DAC entries 0..63.
Rgb ega_colour(int i) {
    auto level = [&](int hi, int lo) {
        return uint8_t(((i >> hi) & 1) * 0x2A + ((i >> lo) & 1) * 0x15);
    };
    return Rgb{level(2, 5), level(1, 4), level(0, 3)};
}

} // namespace

Rgb text_colour(int index) {
    static const uint8_t ega[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    return ega_colour(ega[index & 15]);
}

std::array<Rgb, 256> standard_palette() {
    std::array<Rgb, 256> p{};
    for (int i = 0; i < 16; i++) p[i] = text_colour(i);
    static const uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; i++) p[16 + i] = Rgb{greys[i], greys[i], greys[i]};
    // Three intensities, each in three saturations, each a circle of 24 hues built from five
    // component levels: blue, to magenta, red, yellow, green, cyan and back.
    static const uint8_t levels[9][5] = {
        {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
        {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
        {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
        {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
        {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
    };
    // Level index of red, green and blue for each hue step.
    static const uint8_t hues[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
    };
    int n = 32;
    for (auto &lv : levels)
        for (auto &h : hues) p[n++] = Rgb{lv[h[0]], lv[h[1]], lv[h[2]]};
    return p; // 248..255 stay black
}

void set_video_mode(Core &c, uint8_t mode, bool keep_memory) {
    auto &v = c.video;
    v.mode = mode;
    v.row = v.col = 0;
    v.cursor_shape = 0x0607;
    if (mode == 0x13) {
        v.dac = standard_palette();
        if (!keep_memory) std::memset(c.mem + kFrameBase, 0, 0x10000);
    } else {
        v.dac = {};
        for (int i = 0; i < 64; i++) v.dac[i] = ega_colour(i);
        if (!keep_memory)
            for (int i = 0; i < kTextRows * kTextColumns; i++) c.write16(kTextBase + i * 2, 0x0720);
    }
    // The BIOS data area, for programs that look there.
    c.write8(0x449, mode);
    c.write16(0x44A, uint16_t(v.columns()));
    c.write16(0x450, 0);
}

void scroll_window(Core &c, bool up, int lines, uint8_t fill, int r0, int c0, int r1, int c1) {
    int cols = c.video.columns();
    r1 = std::min(r1, kTextRows - 1);
    c1 = std::min(c1, cols - 1);
    if (r0 > r1 || c0 > c1) return;
    int height = r1 - r0 + 1;
    if (lines == 0 || lines > height) lines = height;
    for (int i = 0; i < height; i++) {
        int to = up ? r0 + i : r1 - i;
        int from = up ? to + lines : to - lines;
        bool inside = up ? from <= r1 : from >= r0;
        move_row(c, inside ? from : -1, to, c0, c1, fill);
    }
}

void teletype(Core &c, uint8_t ch, uint8_t colour) {
    auto &v = c.video;
    record_console(c, ch);
    switch (ch) {
    case 7: break;
    case 8:
        if (v.col > 0) v.col--;
        break;
    case '\r': v.col = 0; break;
    case '\n': v.row++; break;
    case '\t':
        // DOSBox expands a tab to spaces up to the next multiple of 8; a VGA BIOS would draw
        // the glyph of character 9.
        do {
            write_char(c, ' ', colour);
            if (++v.col == v.columns()) break;
        } while (v.col % 8);
        break;
    default: write_char(c, ch, colour); v.col++;
    }
    if (v.col >= v.columns()) {
        v.col = 0;
        v.row++;
    }
    if (v.row >= kTextRows) {
        // DOSBox blanks the new line with attribute 7 in text mode (a VGA BIOS takes the
        // attribute under the cursor) and with colour 0 in mode 0x13.
        scroll_window(c, true, 1, v.graphics() ? 0 : 0x07, 0, 0, kTextRows - 1, v.columns() - 1);
        v.row = kTextRows - 1;
    }
    c.write8(0x450, v.col);
    c.write8(0x451, v.row);
}

void int10_video(Core &c) {
    auto &v = c.video;
    uint8_t ah = uint8_t(c.get(reg::AH));
    switch (ah) {
    case 0x00: {
        uint8_t al = uint8_t(c.get(reg::AL));
        uint8_t mode = al & 0x7F;
        if (mode != 3 && mode != 0x13) return c.unsupported(0x10);
        set_video_mode(c, mode, al & 0x80);
        break;
    }
    case 0x01: v.cursor_shape = c.get(reg::CX); break;
    case 0x02:
        v.row = uint8_t(std::min<int>(c.get(reg::DH), kTextRows - 1));
        v.col = uint8_t(std::min<int>(c.get(reg::DL), v.columns() - 1));
        c.write8(0x450, v.col);
        c.write8(0x451, v.row);
        break;
    case 0x03:
        c.set(reg::DH, v.row);
        c.set(reg::DL, v.col);
        c.set(reg::CX, v.cursor_shape);
        break;
    case 0x06:
    case 0x07:
        scroll_window(c, ah == 0x06, c.get(reg::AL), uint8_t(c.get(reg::BH)), c.get(reg::CH),
                      c.get(reg::CL), c.get(reg::DH), c.get(reg::DL));
        break;
    case 0x0E: teletype(c, uint8_t(c.get(reg::AL)), uint8_t(c.get(reg::BL))); break;
    case 0x0F:
        c.set(reg::AL, v.mode);
        c.set(reg::AH, uint16_t(v.columns()));
        c.set(reg::BH, 0);
        break;
    case 0x10: palette(c); break;
    default: c.unsupported(0x10); break;
    }
}

} // namespace vm
