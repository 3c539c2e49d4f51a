// The video BIOS, int 0x10: modes 3 (80 x 25 text) and 0x13 (320 x 200, 256 colours), the
// cursor, scrolling, teletype output, the border and the DAC. Where the VGA BIOS and DOSBox
// differ, DOSBox is followed; those places say so.
#include "machine/core/core.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace vm {

namespace {

// Text pages are 4096 bytes apart at B800 in mode 3; the BIOS keeps a cursor for each of the
// eight in its data area.
constexpr int kPages = 8, kPageBytes = 0x1000;
constexpr uint32_t kCursors = 0x450, kVideoRomBase = 0xC0000;

// A text cell of a page. The offset wraps at 64 KiB as the BIOS's 16-bit arithmetic does, so
// rows and columns past the screen reach other pages and, beyond them, the video BIOS ROM.
uint32_t cell(int page, int row, int col) {
    return kTextBase + uint16_t(page * kPageBytes + (row * kTextColumns + col) * 2);
}
// Writes there, except into the ROM, which ignores them.
void write_text(Core &c, uint32_t at, uint8_t v) {
    if (at < kVideoRomBase) c.write8(at, v);
}

// A pixel of mode 0x13 by column and row; the offset wraps within the 64 KiB segment.
void put_pixel(Core &c, int x, int y, uint8_t colour) {
    c.write8(kFrameBase + uint16_t(y * kFrameWidth + x), colour);
}

// A character cell is 8 x 8 pixels in mode 0x13: 40 x 25 cells.
void put_glyph(Core &c, int row, int col, uint8_t ch, uint8_t colour) {
    const uint8_t *bits = glyph(ch);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            put_pixel(c, col * 8 + x, row * 8 + y, (bits[y] & (0x80 >> x)) ? colour : 0);
}

// One character at a cell of a page; text mode keeps the attribute unless asked to set it.
void write_char(Core &c, int page, int row, int col, uint8_t ch, uint8_t attr, bool set_attr) {
    if (c.video.graphics()) return put_glyph(c, row, col, ch, attr);
    write_text(c, cell(page, row, col), ch);
    if (set_attr) write_text(c, cell(page, row, col) + 1, attr);
}

// The cursor of a page, as row and column bytes.
std::pair<uint8_t, uint8_t> cursor_of(const Core &c, int page) {
    if (page == 0) return {c.video.row, c.video.col};
    uint32_t at = kCursors + uint32_t(page & (kPages - 1)) * 2;
    return {c.read8(at + 1), c.read8(at)};
}

// The BIOS keeps any row and column it is given, also past the screen's edges; the teletype
// and the write services then work there.
void set_cursor(Core &c, int page, uint8_t row, uint8_t col) {
    page &= kPages - 1;
    if (page == 0) {
        c.video.row = row;
        c.video.col = col;
    }
    c.write8(kCursors + uint32_t(page) * 2, col);
    c.write8(kCursors + uint32_t(page) * 2 + 1, row);
}

// Copies columns c0 up to (not including) c1 of character row `from` to row `to` of the
// screen, or fills row `to` when from < 0.
void move_row(Core &c, int from, int to, int c0, int c1, uint8_t fill) {
    if (c.video.graphics()) {
        for (int y = 0; y < 8; y++) {
            uint32_t dst = kFrameBase + uint32_t((to * 8 + y) * kFrameWidth + c0 * 8);
            size_t n = size_t(c1 - c0) * 8;
            if (from < 0)
                std::fill(c.mem + dst, c.mem + dst + n, fill);
            else
                std::copy_n(c.mem + kFrameBase + (from * 8 + y) * kFrameWidth + c0 * 8, n,
                            c.mem + dst);
        }
        return;
    }
    for (int col = c0; col < c1; col++) {
        uint32_t dst = kTextBase + uint32_t((to * kTextColumns + col) * 2);
        if (from < 0) {
            c.write8(dst, ' ');
            c.write8(dst + 1, fill);
        } else {
            c.write16(dst, c.read16(kTextBase + uint32_t((from * kTextColumns + col) * 2)));
        }
    }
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
    // Blocks go through the DAC's address register, which counts on from BL and wraps from
    // 255 to 0.
    case 0x12:
        for (int i = 0; i < cx; i++)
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
        for (int i = 0; i < cx; i++)
            for (int k = 0; k < 3; k++) c.write8(table + i * 3 + k, v.dac[(bx + i) & 0xFF][k]);
        if (uint32_t n = uint32_t(cx) * 3, room = kMemorySize - table; n > room) {
            c.code_written(table, room); // and on from address 0, where the writes wrapped
            c.code_written(0, n - room);
        } else {
            c.code_written(table, n);
        }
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
    v.kept_memory = keep_memory;
    v.row = v.col = 0;
    v.cursor_shape = 0x0607;
    v.border = 0; // the mode's attribute registers replace the overscan colour
    if (mode == 0x13) {
        v.dac = standard_palette();
        if (!keep_memory) std::memset(c.mem + kFrameBase, 0, 0x10000);
    } else {
        // Only the 64 entries the text attributes reach are loaded; DOSBox keeps the others.
        for (int i = 0; i < 64; i++) v.dac[i] = ega_colour(i);
        if (!keep_memory) // all eight pages
            for (int i = 0; i < kPages * kPageBytes / 2; i++) c.write16(kTextBase + i * 2, 0x0720);
    }
    // The BIOS data area, for programs that look there.
    c.write8(0x449, mode);
    c.write16(0x44A, uint16_t(v.columns()));
    for (int page = 0; page < kPages; page++) c.write16(kCursors + uint32_t(page) * 2, 0);
}

void scroll_window(Core &c, bool up, int lines, uint8_t fill, int r0, int c0, int r1, int c1) {
    // As a VGA BIOS does. DOSBox differs where its byte arithmetic goes wrong: a window that
    // starts below the screen or right of it, and a count beyond the window's height or
    // from 128 on, make it write outside the window (or hang, in mode 0x13).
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
        move_row(c, inside ? from : -1, to, c0, c1 + 1, fill);
    }
}

// DOSBox's teletype: the cursor wraps to the next row only when it reaches the last column
// exactly, and the screen scrolls only when it reaches the row below the last; past the
// edges, characters land in the memory beyond the cell, and the column wraps at 256.
void teletype_page(Core &c, uint8_t ch, uint8_t colour, int page, bool set_attr) {
    auto &v = c.video;
    auto [row, col] = cursor_of(c, page);
    switch (ch) {
    case 7: break;
    case 8:
        if (col > 0) col--;
        break;
    case '\r': col = 0; break;
    case '\n': row++; break;
    case '\t':
        // Spaces up to the next multiple of 8; a VGA BIOS would draw the glyph of character 9.
        do {
            teletype_page(c, ' ', colour, page, set_attr);
            std::tie(row, col) = cursor_of(c, page);
        } while (col % 8);
        break;
    default: write_char(c, page, row, col, ch, colour, set_attr); col++;
    }
    if (col == v.columns()) {
        col = 0;
        row++;
    }
    if (row == kTextRows) {
        // DOSBox blanks the new line with attribute 7 in text mode (a VGA BIOS takes the
        // attribute under the cursor) and with colour 0 in mode 0x13.
        scroll_window(c, true, 1, v.graphics() ? 0 : 0x07, 0, 0, kTextRows - 1, v.columns() - 1);
        row--;
    }
    set_cursor(c, page, row, col);
}

void teletype(Core &c, uint8_t ch, uint8_t colour) {
    record_console(c, ch);
    teletype_page(c, ch, colour, 0, c.video.graphics());
}

// AH=9 and AH=0x0A: CX copies of a character from the cursor on, which stays. In mode 0x13
// the colour always counts.
void write_chars(Core &c, bool set_attr) {
    int page = c.video.graphics() ? 0 : c.get(reg::BH) & (kPages - 1);
    auto [row, col] = cursor_of(c, page);
    uint8_t ch = uint8_t(c.get(reg::AL)), attr = uint8_t(c.get(reg::BL));
    for (uint16_t n = c.get(reg::CX); n > 0; n--) {
        write_char(c, page, row, col, ch, attr, set_attr || c.video.graphics());
        if (++col == c.video.columns()) {
            col = 0;
            row++;
        }
    }
}

// AH=0x13: the string at ES:BP at DH, DL through the teletype, which sets the attributes too;
// AL bit 1 says that the string holds character and attribute pairs, bit 0 that the cursor
// stays at the string's end.
void write_string(Core &c) {
    int page = c.get(reg::BH) & (kPages - 1);
    uint8_t mode = uint8_t(c.get(reg::AL));
    auto saved = cursor_of(c, page);
    if (c.get(reg::DH) != 0xFF) // row 255: from the cursor on
        set_cursor(c, page, uint8_t(c.get(reg::DH)), uint8_t(c.get(reg::DL)));
    uint32_t at = c.linear(c.get(reg::ES), c.get(reg::BP));
    uint8_t attr = uint8_t(c.get(reg::BL));
    for (uint16_t n = c.get(reg::CX); n > 0; n--) {
        uint8_t ch = c.read8(at++);
        if (mode & 2) attr = c.read8(at++);
        if (page == 0) record_console(c, ch);
        teletype_page(c, ch, attr, page, true);
    }
    if (!(mode & 1)) set_cursor(c, page, saved.first, saved.second);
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
        set_cursor(c, c.get(reg::BH), uint8_t(c.get(reg::DH)), uint8_t(c.get(reg::DL)));
        break;
    case 0x03: {
        auto [row, col] = cursor_of(c, c.get(reg::BH));
        c.set(reg::DH, row);
        c.set(reg::DL, col);
        c.set(reg::CX, v.cursor_shape);
        break;
    }
    case 0x06:
    case 0x07:
        scroll_window(c, ah == 0x06, c.get(reg::AL), uint8_t(c.get(reg::BH)), c.get(reg::CH),
                      c.get(reg::CL), c.get(reg::DH), c.get(reg::DL));
        break;
    case 0x09:
    case 0x0A: write_chars(c, ah == 0x09); break;
    case 0x0E: teletype(c, uint8_t(c.get(reg::AL)), uint8_t(c.get(reg::BL))); break;
    case 0x13: write_string(c); break;
    case 0x0F:
        c.set(reg::AL, uint8_t(v.mode | (v.kept_memory ? 0x80 : 0)));
        c.set(reg::AH, uint16_t(v.columns()));
        c.set(reg::BH, 0);
        break;
    case 0x10: palette(c); break;
    default: c.unsupported(0x10); break;
    }
}

} // namespace vm
