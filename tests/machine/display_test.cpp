// What a person sees of the machine: code page 437 as text, the 8 x 16 font, pictures with the
// border, frames over virtual time, and the rule that no escape sequence leaves the machine.
#include "common/cp437.h"
#include "harness.h"
#include "machine/devices/video.h"
#include "machine/frontends/frontends.h"
#include "machine/screen/text.h"

#include "../png_read.h"

#include <set>
#include <sys/stat.h>

using namespace vmtest;

namespace {

// The number of code points in a UTF-8 string, or -1 if it is not well formed.
int code_points(const std::string &s) {
    int n = 0;
    for (size_t i = 0; i < s.size(); n++) {
        auto b = uint8_t(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (!len || i + len > s.size()) return -1;
        for (size_t k = 1; k < len; k++)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return -1;
        i += len;
    }
    return n;
}

// Prints an OSC title, an erase-display CSI, the 8-bit CSI and a few glyphs, then exits.
const char *kEscapes = R"(
        mov ah, 9
        mov dx, text
        int 0x21
        int 0x20
    text: db 27, ']2;title', 7, 27, '[2J', 0x9B, '1m', 0xB3, 1, 0xC9, 0xCD, 9, 'x', 13, 10, '$'
)";

} // namespace

TEST(Text, EveryCodeIsOneGlyph) {
    struct Case {
        uint8_t code;
        const char *glyph;
    } cases[] = {{0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0D, "♪"}, {0x1B, "←"},
                 {0x41, "A"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9B, "¢"}, {0xB3, "│"},
                 {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"}};
    for (const Case &c : cases) EXPECT_STREQ(vm::cp437_utf8(c.code), c.glyph) << int(c.code);
    std::set<std::string> seen;
    for (int code = 0; code < 256; code++) {
        std::string g = vm::cp437_utf8(uint8_t(code));
        EXPECT_EQ(code_points(g), 1) << code;
        if (code != 0) {
            EXPECT_TRUE(seen.insert(g).second) << "two codes draw " << g;
        }
    }
}

TEST(Text, WhatLeavesTheMachineForAHostStream) {
    struct Case {
        uint8_t code;
        const char *utf8, *raw, *raw_terminal;
    } cases[] = {
        {'\n', "\n", "\n", "\n"},
        {'\r', "\r", "\r", "\r"},
        {'\t', "\t", "\t", "\t"},
        {'\b', "\b", "\b", "\b"},
        {7, "", "\x07", "?"},
        {0x1B, "←", "?", "?"},
        {0x9B, "¢", "?", "?"},
        {0x0C, "♀", "\x0C", "?"},
        {0x00, " ", "", "?"},
        {0xB3, "│", "\xB3", "\xB3"},
        {'a', "a", "a", "a"},
        {0x9D, "¥", "?", "?"},
        {0x90, "É", "?", "?"},
        {0x9F, "ƒ", "?", "?"},
        {0x9C, "£", "\x9C", "?"},
        // SO, ENQ, NEL, RI, DECID and DEL: a terminal acts on them too.
        {0x0E, "♫", "\x0E", "?"},
        {0x05, "♣", "\x05", "?"},
        {0x85, "à", "\x85", "?"},
        {0x8D, "ì", "\x8D", "?"},
        {0x9A, "Ü", "\x9A", "?"},
        {0x7F, "⌂", "\x7F", "?"},
        {0xA0, "á", "\xA0", "\xA0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm::host_text(c.code, vm::TextEncoding::Utf8), c.utf8) << int(c.code);
        std::string raw = c.code == 0 ? std::string(1, '\0') : c.raw;
        EXPECT_EQ(vm::host_text(c.code, vm::TextEncoding::Raw), raw) << int(c.code);
        EXPECT_EQ(vm::host_text(c.code, vm::TextEncoding::RawTerminal), c.raw_terminal)
            << int(c.code);
    }
}

namespace {

// Every code has a glyph of that many rows, lit but for the blanks 0x00, space and 0xFF.
void expect_a_glyph_for_every_code(const uint8_t *(*glyph)(uint8_t), int rows) {
    for (int code = 0; code < 256; code++) {
        const uint8_t *g = glyph(uint8_t(code));
        int lit = 0;
        for (int y = 0; y < rows; y++) lit += __builtin_popcount(g[y]);
        bool blank = code == 0 || code == 0x20 || code == 0xFF;
        EXPECT_EQ(lit == 0, blank) << "code " << code;
    }
}

} // namespace

TEST(Font, AllCodesHaveGlyphsOfSixteenRows) {
    expect_a_glyph_for_every_code(vm::glyph16, 16);
    for (int y = 0; y < 16; y++) EXPECT_EQ(vm::glyph16(0xDB)[y], 0xFF); // the full block
    EXPECT_EQ(vm::glyph16(0xB3)[0], 0x18); // a line through the middle of the cell, top to bottom
    EXPECT_EQ(vm::glyph16(0xB3)[15], 0x18);
}

// Text in mode 0x13 is drawn in the VGA BIOS's 8 x 8 font, which has a glyph for every code.
TEST(Font, AllCodesHaveGlyphsOfEightRowsAndModeThirteenDrawsThem) {
    expect_a_glyph_for_every_code(vm::glyph, 8);
    for (int y = 0; y < 8; y++) {
        EXPECT_EQ(vm::glyph(0xDB)[y], 0xFF); // the full block
        EXPECT_EQ(vm::glyph(0xB3)[y], 0x18); // a line through the middle, top to bottom
    }
    Program r("mov ax, 0x13\nint 0x10\nmov ax, 0x0E82\nmov bl, 9\nint 0x10\nint 0x20");
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(r.m().pixel(x, y), vm::glyph(0x82)[y] & 0x80 >> x ? 9 : 0) << x << "," << y;
}

// Pictures hold the border: in text mode in the 16 text colours, in mode 0x13 through the DAC.
TEST(Picture, TextAndGraphicsWithTheirBorders) {
    Program text(R"(
        mov ax, 0x1001
        mov bh, 4
        int 0x10
        mov ax, 0xB800
        mov es, ax
        mov word [es:0], 0x1EDB
        int 0x20
    )");
    ASSERT_EQ(text.result.stop, vm::Stop::Exited);
    vm::Picture p = vm::picture(text.m());
    ASSERT_EQ(p.width, 656);
    ASSERT_EQ(p.height, 416);
    auto rgb = [&](int x, int y) {
        const uint8_t *at = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
        return uint32_t(at[0]) << 16 | uint32_t(at[1]) << 8 | at[2];
    };
    EXPECT_EQ(rgb(0, 0), 0xAA0000u); // border: red
    EXPECT_EQ(rgb(655, 415), 0xAA0000u);
    EXPECT_EQ(rgb(8, 8), 0xFFFF55u); // the full block in yellow
    EXPECT_EQ(rgb(15, 23), 0xFFFF55u);
    EXPECT_EQ(rgb(16, 8), 0x000000u); // the next cell: a blank on black

    Program graphics(R"(
        mov ax, 0x13
        int 0x10
        mov ax, 0x1001
        mov bh, 9
        int 0x10
        mov ax, 0xA000
        mov es, ax
        mov byte [es:0], 14
        int 0x20
    )");
    ASSERT_EQ(graphics.result.stop, vm::Stop::Exited);
    p = vm::picture(graphics.m());
    ASSERT_EQ(p.width, 328);
    ASSERT_EQ(p.height, 208);
    EXPECT_EQ(rgb(0, 0), 0x5555FFu); // DAC 9
    EXPECT_EQ(rgb(4, 4), 0xFFFF55u); // pixel (0, 0), DAC 14
    EXPECT_EQ(rgb(5, 4), 0x000000u);
}

// A program's escape sequences must never reach the host terminal in pipe mode or --screen:
// control codes other than CR, LF, TAB and BS come out as their glyphs (BEL is dropped), and
// 0x9B is "¢"; --raw keeps the bytes but turns ESC and the 8-bit sequence openers into '?'.
TEST(Command, EscapeSequencesNeverLeaveTheMachine) {
    TempDir dir;
    std::string prog = program_file(dir, kEscapes);
    std::string screen = (dir.path / "screen.txt").string();
    std::string out;
    ASSERT_EQ(shell(std::string(VELMOR_RUN_BIN) + " --screen '" + screen + "' '" + prog +
                        "' </dev/null | cat",
                    &out),
              0);
    EXPECT_EQ(out, "←]2;title←[2J¢1m│☺╔═\tx\n");
    std::string first_rows = "←]2;title←[2J¢1m│☺╔═    x\n\n";
    EXPECT_EQ(dir.read("screen.txt").substr(0, first_rows.size()), first_rows);

    ASSERT_EQ(shell(std::string(VELMOR_RUN_BIN) + " --raw --screen '" + screen + "' '" + prog +
                        "' </dev/null | cat",
                    &out),
              0);
    EXPECT_EQ(out, "?]2;title?[2J?1m\xB3\x01\xC9\xCD\tx\n");
    first_rows = "?]2;title?[2J?1m\xB3\x01\xC9\xCD    x\n\n";
    EXPECT_EQ(dir.read("screen.txt").substr(0, first_rows.size()), first_rows);
}

// PNG files: the final frame with its border, in both modes.
TEST(Command, PngHoldsTheBorder) {
    TempDir dir;
    std::string prog = program_file(dir, "mov ax, 0x13\nint 0x10\nmov ax, 0x1001\nmov bh, 2\n"
                                         "int 0x10\nint 0x20");
    std::string png = (dir.path / "f.png").string();
    ASSERT_EQ(shell(std::string(VELMOR_RUN_BIN) + " --png '" + png + "' '" + prog + "' </dev/null"),
              0);
    testpng::Image image;
    ASSERT_TRUE(testpng::read(png, image));
    EXPECT_EQ(image.width, 328);
    EXPECT_EQ(image.height, 208);
    EXPECT_EQ(image.at(0, 0), 0x00AA00u);
    EXPECT_EQ(image.at(4, 4), 0x000000u);
}

// A program draws five screens, waiting 100 ms after each: one frame every 100 ms shows each of
// them (sampled in the middle of its interval), and the last frame shows the end.
TEST(Command, FramesFollowVirtualTime) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
        mov ax, 0x13
        int 0x10
        mov ax, 0xA000
        mov es, ax
        mov bl, 1
    next:
        mov [es:0], bl
        mov ah, 0x86
        mov cx, 1
        mov dx, 100000 - 65536
        int 0x15
        inc bl
        cmp bl, 6
        jne next
        mov byte [es:0], 15
        int 0x20
    )");
    std::string frames = (dir.path / "frames").string();
    ASSERT_EQ(shell(std::string(VELMOR_RUN_BIN) + " --frames '" + frames + "' --frame-every 100 '" +
                    prog + "' </dev/null"),
              0);
    const uint32_t expected[] = {0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xFFFFFF};
    for (size_t k = 0; k < std::size(expected); k++) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06zu.png", k);
        testpng::Image image;
        ASSERT_TRUE(testpng::read(frames + name, image)) << name;
        EXPECT_EQ(image.width, 328) << name;
        EXPECT_EQ(image.at(4, 4), expected[k]) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(frames + "/frame-000006.png"));
}

// A program that never waits still gets frames, by its instruction count.
TEST(Command, FramesOfAProgramThatNeverWaits) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
        mov cx, 0
    first:
        loop first
    second:
        loop second
        int 0x20
    )");
    std::string frames = (dir.path / "frames").string();
    // 2 x 65536 loop instructions and a few more: 13.1 ms at 10,000 instructions a millisecond.
    ASSERT_EQ(shell(std::string(VELMOR_RUN_BIN) + " --frames '" + frames + "' --frame-every 2 '" +
                    prog + "' </dev/null"),
              0);
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(frames)) n += e.is_regular_file();
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, 8u);
}

// A program that waits 400 s of virtual time gets its frames, one every 40 ms, as links to one
// file: a frame that repeats the one before costs no bytes, and the run's status stays its own.
TEST(Command, RepeatedFramesAreLinksToOneFile) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
        mov cx, 400
    l:  push cx
        mov ah, 0x86
        mov cx, 0x0F
        mov dx, 0x4240
        int 0x15
        pop cx
        loop l
        mov ax, 0x4C00
        int 0x21
    )");
    std::string frames = (dir.path / "frames").string();
    ASSERT_EQ(
        shell(std::string(VELMOR_RUN_BIN) + " --frames '" + frames + "' '" + prog + "' </dev/null"),
        0);
    struct stat first, last;
    ASSERT_EQ(stat((frames + "/frame-000000.png").c_str(), &first), 0);
    ASSERT_EQ(stat((frames + "/frame-010000.png").c_str(), &last), 0);
    EXPECT_FALSE(std::filesystem::exists(frames + "/frame-010001.png"));
    EXPECT_EQ(first.st_ino, last.st_ino);
    EXPECT_EQ(first.st_nlink, 10001u);
}

// Frames that change every time (noise in mode 0x13) stop at the byte limit; the program runs
// on to its end, and its status is its own.
TEST(Command, FramesStopAtTheirByteLimitAndTheRunGoesOn) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
        mov ax, 0x13
        int 0x10
        mov ax, 0xA000
        mov es, ax
        mov bp, 300
        mov ax, 1
    frame:
        xor di, di
        mov si, 32000
    pixel:
        mov bx, ax      ; a 16-bit xorshift
        mov cl, 7
        shl bx, cl
        xor ax, bx
        mov bx, ax
        mov cl, 9
        shr bx, cl
        xor ax, bx
        mov bx, ax
        mov cl, 8
        shl bx, cl
        xor ax, bx
        stosw
        dec si
        jnz pixel
        push ax
        mov ah, 0x86
        xor cx, cx
        mov dx, 1000
        int 0x15
        pop ax
        dec bp
        jnz frame
        mov ax, 0x4C07
        int 0x21
    )");
    std::string frames = (dir.path / "frames").string();
    std::string err;
    // No wall-clock limit: the run is bounded by its frames, and a sanitizer build takes
    // several times as long to write them.
    EXPECT_EQ(shell(std::string(VELMOR_RUN_BIN) + " --timeout 0 --frames '" + frames +
                        "' --frame-every 1 --max-frame-bytes 2000000 '" + prog +
                        "' 2>&1 >/dev/null </dev/null",
                    &err),
              7);
    // The bytes of the files, each counted once however many frames link to it.
    std::set<ino_t> seen;
    uintmax_t bytes = 0;
    for (auto &e : std::filesystem::directory_iterator(frames)) {
        struct stat st;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        if (seen.insert(st.st_ino).second) bytes += uintmax_t(st.st_size);
    }
    EXPECT_LE(bytes, 2000000u);
    EXPECT_GE(seen.size(), 5u);
    EXPECT_NE(err.find("velmor-run: --frames stopped at frame "), std::string::npos) << err;
    EXPECT_NE(err.find(", and the limit is 2000000 (--max-frame-bytes)\n"), std::string::npos)
        << err;
}
