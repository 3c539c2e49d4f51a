// The video BIOS: cursor, scrolling, modes, the DAC and the border.
#include "harness.h"

using namespace vmtest;

TEST(Video, CursorSetAndRead) {
    Program r(R"(
        mov ah, 2
        mov bh, 0
        mov dx, 0x0A05      ; row 10, column 5
        int 0x10
        mov ax, 0x0E2A
        int 0x10
        mov ah, 3
        int 0x10
        mov [0x300], dx
        mov [0x302], cx
        int 0x20
    )");
    EXPECT_EQ(r.m().word(0x300), 0x0A06);
    EXPECT_EQ(r.m().word(0x302), 0x0607);
    EXPECT_EQ(r.m().character(10, 5), '*');
    EXPECT_EQ(r.m().cursor(), (std::pair<int, int>{10, 6}));
}

// The fill writes only the character bytes, two apart, so every cell keeps the attribute it had.
// That lets the end of the test tell cells blanked by the scroll from untouched ones.
TEST(Video, ScrollWindow) {
    // Rows 0..4 hold 'a'..'e' in columns 0..9; the window is rows 1..3, columns 2..5.
    std::string fill = R"(
        mov ax, 0xB800
        mov es, ax
        xor di, di
        mov al, 'a'
    row:
        mov cx, 10
        push di
    col:
        mov [es:di], al
        add di, 2
        loop col
        pop di
        add di, 160
        inc al
        cmp al, 'f'
        jne row
    )";
    // AH 6 scrolls up and 7 down, with the line count in AL. Up 1 moves c and d into rows 1 and 2
    // and blanks row 3. A count of 0, or one above the window's three rows such as 9, blanks the
    // whole window. The member blank_row names a row that must end up blank.
    struct Case {
        const char *name;
        const char *call;
        const char *rows[5];
        int blank_row;
    } cases[] = {
        {"up 1",
         "mov ax, 0x0601",
         {"aaaaaaaaaa", "bbccccbbbb", "ccddddcccc", "dd    dddd", "eeeeeeeeee"},
         3},
        {"down 1",
         "mov ax, 0x0701",
         {"aaaaaaaaaa", "bb    bbbb", "ccbbbbcccc", "ddccccdddd", "eeeeeeeeee"},
         1},
        {"up 2",
         "mov ax, 0x0602",
         {"aaaaaaaaaa", "bbddddbbbb", "cc    cccc", "dd    dddd", "eeeeeeeeee"},
         3},
        {"clear",
         "mov ax, 0x0600",
         {"aaaaaaaaaa", "bb    bbbb", "cc    cccc", "dd    dddd", "eeeeeeeeee"},
         3},
        {"more lines than rows",
         "mov ax, 0x0709",
         {"aaaaaaaaaa", "bb    bbbb", "cc    cccc", "dd    dddd", "eeeeeeeeee"},
         3},
    };
    for (const Case &c : cases) {
        // CX holds the top left corner (row 1, column 2), DX the bottom right (row 3, column 5),
        // both inclusive, and BH the attribute for the blanked cells.
        Program r(fill + c.call +
                  "\nmov bh, 0x1F\nmov cx, 0x0102\nmov dx, 0x0305\nint 0x10\nint 0x20");
        std::string screen = r.m().screen_text();
        for (int row = 0; row < 5; row++)
            EXPECT_EQ(line(screen, row), c.rows[row]) << c.name << " row " << row;
        // Columns 2 and 5 are the window's edges; column 6 lies just outside and must keep 0x07.
        EXPECT_EQ(r.m().attribute(c.blank_row, 2), 0x1F) << c.name;
        EXPECT_EQ(r.m().attribute(c.blank_row, 5), 0x1F) << c.name;
        EXPECT_EQ(r.m().attribute(c.blank_row, 6), 0x07) << c.name;
    }
}

// Function 0x0F returns the columns in AH and the mode in AL, so 0x5003 means 80 columns in mode
// 3. BH is the active page, hence the shift of the stored BX.
TEST(Video, ModeSetClearsAndReports) {
    Program r(R"(
        mov ax, 0x0E41
        int 0x10
        mov ax, 0x0003
        int 0x10
        mov ah, 0x0F
        int 0x10
        mov [0x300], ax
        mov [0x302], bx
        mov ax, 0x0013
        int 0x10
        mov ah, 0x0F
        int 0x10
        mov [0x304], ax
        int 0x20
    )");
    EXPECT_EQ(r.m().word(0x300), 0x5003);
    EXPECT_EQ(r.m().word(0x302) >> 8, 0);
    // 40 character columns in mode 0x13, as the VGA BIOS and DOSBox report.
    EXPECT_EQ(r.m().word(0x304), 0x2813);
    EXPECT_EQ(r.m().video_mode(), 0x13);
    EXPECT_EQ(r.m().cursor(), (std::pair<int, int>{0, 0}));
}

TEST(Video, UnsupportedModeStops) {
    Program r("mov ax, 0x0012\nint 0x10\nint 0x20");
    EXPECT_EQ(r.result.stop, vm::Stop::Unsupported);
    // The first mov takes three bytes from 0100, which puts the int at 0103. The message names the
    // service by AH, not the mode asked for in AL.
    EXPECT_EQ(r.result.message, "unsupported service int 0x10 AH=0x00 at 1000:0103");
}

// The second write goes to offset 199*320+319 = 63999, the last of the picture's 64000 bytes. Note
// that pixel() takes x first, while character() takes the row first.
TEST(Video, Mode13PixelsAndStandardPalette) {
    Program r(R"(
        mov ax, 0x13
        int 0x10
        mov ax, 0xA000
        mov es, ax
        mov byte [es:0], 15
        mov byte [es:199*320+319], 40
        int 0x20
    )");
    EXPECT_EQ(r.m().pixel(0, 0), 15);
    EXPECT_EQ(r.m().pixel(319, 199), 40);
    EXPECT_EQ(r.m().pixel(1, 0), 0);
    // DAC components run from 0 to 63. Entry 6 is brown, with green at 21 instead of 42, and the
    // samples at 16, 23 and 31 come from the grey ramp.
    struct Entry {
        int index;
        std::array<uint8_t, 3> rgb;
    } entries[] = {
        {0, {0, 0, 0}},    {1, {0, 0, 42}},    {6, {42, 21, 0}},    {15, {63, 63, 63}},
        {16, {0, 0, 0}},   {23, {24, 24, 24}}, {31, {63, 63, 63}},  {32, {0, 0, 63}},
        {40, {63, 0, 0}},  {44, {63, 63, 0}},  {48, {0, 63, 0}},    {56, {31, 31, 63}},
        {104, {0, 0, 28}}, {176, {0, 0, 16}},  {247, {11, 12, 16}}, {248, {0, 0, 0}},
        {255, {0, 0, 0}},
    };
    for (const Entry &e : entries) EXPECT_EQ(r.m().dac(e.index), e.rgb) << "DAC " << e.index;
}

// Values are changed between a write and its read so that stale registers cannot pass: CL goes in
// as 0x41 and must come back as 0x01, and BH is zeroed before the border is read.
TEST(Video, DacAndBorderRegisters) {
    Program r(R"(
        mov ax, 0x13
        int 0x10
        mov ax, 0x1010
        mov bx, 200
        mov dh, 0x3F
        mov ch, 0x20
        mov cl, 0x41     ; only 6 bits are kept
        int 0x10
        mov ax, 0x1015
        mov bl, 200
        int 0x10
        mov [0x300], dh
        mov [0x301], ch
        mov [0x302], cl
        mov ax, 0x1001
        mov bh, 9
        int 0x10
        mov bh, 0
        mov ax, 0x1008
        int 0x10
        mov [0x303], bh
        mov ax, 0x1017   ; DAC 199..201 into 0x310
        mov bx, 199
        mov cx, 3
        mov dx, 0x310
        int 0x10
        int 0x20
    )");
    EXPECT_EQ(r.m().dac(200), (std::array<uint8_t, 3>{0x3F, 0x20, 0x01}));
    EXPECT_EQ(r.m().byte(0x300), 0x3F);
    EXPECT_EQ(r.m().byte(0x301), 0x20);
    EXPECT_EQ(r.m().byte(0x302), 0x01);
    EXPECT_EQ(r.m().border(), 9);
    EXPECT_EQ(r.m().byte(0x303), 9);
    // The block read stores three bytes per entry, red first: entry 199 at 0x310, entry 200 at
    // 0x313 to 0x315.
    auto d199 = r.m().dac(199);
    EXPECT_EQ(r.m().byte(0x310), d199[0]);
    EXPECT_EQ(r.m().byte(0x313), 0x3F);
    EXPECT_EQ(r.m().byte(0x315), 0x01);
}

TEST(Video, TeletypeInMode13DrawsInTheForegroundColour) {
    Program r("mov ax, 0x13\nint 0x10\nmov ax, 0x0E41\nmov bl, 12\nint 0x10\nint 0x20");
    // Counting pixels in the first 8 by 8 cell avoids tying the test to the exact glyph: enough
    // must be colour 12, and none may be anything but 12 or 0.
    int lit = 0, other = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            uint8_t p = r.m().pixel(x, y);
            if (p == 12)
                lit++;
            else if (p != 0)
                other++;
        }
    EXPECT_GT(lit, 8);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(r.m().cursor(), (std::pair<int, int>{0, 1}));
    EXPECT_EQ(r.m().console_output(), "A");
}
