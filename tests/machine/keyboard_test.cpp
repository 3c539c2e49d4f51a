// The keyboard BIOS and the DOS console input functions over one key queue.
#include "harness.h"

using namespace vmtest;

TEST(Keyboard, KeyNamesGiveScanCodesAndCharacters) {
    // Reads five keys with int 0x16 AH=0 and stores AX of each.
    std::string prog = R"(
        mov di, 0x300
        mov cx, 5
    next:
        mov ah, 0
        int 0x16
        mov [di], ax
        add di, 2
        loop next
        int 0x20
    )";
    struct Case {
        const char *keys;
        uint16_t ax[5];
    } cases[] = {
        {"aZ1 \\n", {0x1E61, 0x2C5A, 0x0231, 0x3920, 0x1C0D}},
        {"{up}{down}{left}{right}{esc}", {0x4800, 0x5000, 0x4B00, 0x4D00, 0x011B}},
        {"{f1}{f10}{home}{end}{pgup}", {0x3B00, 0x4400, 0x4700, 0x4F00, 0x4900}},
        {"{pgdn}{ins}{del}\\t\\b", {0x5100, 0x5200, 0x5300, 0x0F09, 0x0E08}},
        {"\\e\\\\\\r{x}", {0x011B, 0x2B5C, 0x1C0D, 0x1A7B, 0x2D78}},
        {"{ENTER}{e\x01\x1a", {0x1C0D, 0x1A7B, 0x1265, 0x1E01, 0x2C1A}}, // Ctrl+A, Ctrl+Z
    };
    for (const Case &c : cases) {
        Program r(prog, c.keys);
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.keys << ": " << r.result.message;
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(r.m().word(uint16_t(0x300 + 2 * i)), c.ax[i]) << c.keys << " key " << i;
    }
}

TEST(Keyboard, Int16StatusSetsZeroFlagAndLeavesTheKey) {
    // AH=1 twice (key stays queued), AH=0 takes it, AH=1 then finds none.
    std::string prog = R"(
        mov ah, 1
        int 0x16
        pushf
        pop word [0x300]
        mov [0x302], ax
        mov ah, 1
        int 0x16
        mov [0x304], ax
        mov ah, 0
        int 0x16
        mov ax, 0x0100
        int 0x16
        pushf
        pop word [0x306]
        int 0x20
    )";
    Program with(prog, "q");
    EXPECT_EQ(with.m().word(0x300) & 0x40, 0);
    EXPECT_EQ(with.m().word(0x302), 0x1071);
    EXPECT_EQ(with.m().word(0x304), 0x1071);
    EXPECT_EQ(with.m().word(0x306) & 0x40, 0x40);
    Program without("mov ah, 1\nint 0x16\npushf\npop word [0x300]\nint 0x20");
    EXPECT_EQ(without.m().word(0x300) & 0x40, 0x40);
}

TEST(Keyboard, DosStatusFlushAndCharacterInput) {
    struct Case {
        const char *name;
        const char *source;
        const char *keys;
        uint16_t result; // the word at 0x300
        const char *echo;
    } cases[] = {
        {"0B with a key", "mov ah, 0x0B\nint 0x21\nmov [0x300], al", "x", 0xFF, ""},
        {"0B without", "mov ah, 0x0B\nint 0x21\nmov [0x300], al", "", 0x00, ""},
        {"0C AL=0 flushes", "mov ax, 0x0C00\nint 0x21\nmov ah, 0x0B\nint 0x21\nmov [0x300], al",
         "xyz", 0x00, ""},
        {"0C then 1 reads after the flush", "mov ax, 0x0C01\nint 0x21\nmov [0x300], al", "ab", 0,
         ""},
        {"01 echoes", "mov ah, 1\nint 0x21\nmov [0x300], al", "k", 'k', "k"},
        {"08 does not echo", "mov ah, 8\nint 0x21\nmov [0x300], al", "k", 'k', ""},
        {"07 extended key as 0 then scan",
         "mov ah, 7\nint 0x21\nmov [0x300], al\nmov ah, 7\nint 0x21\nmov [0x301], al", "{up}",
         0x4800, ""},
        {"06 input", "mov ah, 6\nmov dl, 0xFF\nint 0x21\nmov [0x300], al", "m", 'm', ""},
    };
    for (const Case &c : cases) {
        Program r(std::string(c.source) + "\nint 0x20", c.keys);
        if (std::string(c.name) == "0C then 1 reads after the flush") {
            // The fed keys are flushed, so the read waits and the keys are used up.
            EXPECT_EQ(r.result.stop, vm::Stop::KeysExhausted) << c.name;
            continue;
        }
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.name << ": " << r.result.message;
        EXPECT_EQ(r.m().word(0x300) & (c.result > 0xFF ? 0xFFFF : 0xFF), c.result) << c.name;
        EXPECT_EQ(r.m().console_output(), c.echo) << c.name;
    }
}

TEST(Keyboard, ConsoleHandleReadsALineWithEchoAndCrLf) {
    // Two reads of handle 0: the first takes 4 bytes of the line, the second the rest.
    Program r(R"(
        mov ah, 0x3F
        xor bx, bx
        mov cx, 4
        mov dx, 0x300
        int 0x21
        mov [0x3F0], ax
        mov ah, 0x3F
        mov cx, 20
        mov dx, 0x304
        int 0x21
        mov [0x3F2], ax
        int 0x20
    )",
              "helxx\\b\\blo\\n");
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    EXPECT_EQ(r.m().word(0x3F0), 4);
    EXPECT_EQ(r.m().word(0x3F2), 3);
    auto bytes = r.m().memory(r.m().segment() * 16 + 0x300, 7);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello\r\n");
    EXPECT_EQ(line(r.m().screen_text(), 0), "hello");
    EXPECT_EQ(r.m().cursor(), (std::pair<int, int>{1, 0}));
}

TEST(Keyboard, BufferedInputFunction0A) {
    Program r("mov ah, 0x0A\nmov dx, 0x300\nint 0x21\nint 0x20\n"
              "times 0x300-0x100-($-$$) db 0\ndb 5",
              "abcdefg\\n");
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    EXPECT_EQ(r.m().byte(0x301), 4); // room for 4 characters and the CR
    auto bytes = r.m().memory(r.m().segment() * 16 + 0x302, 5);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcd\r");
}

TEST(Keyboard, WaitingWithNoKeysLeftStops) {
    for (const char *wait : {"mov ah, 0\nint 0x16", "mov ah, 1\nint 0x21",
                             "mov ah, 0x3F\nxor bx, bx\nmov cx, 1\nmov dx, 0x300\nint 0x21"}) {
        Program r(std::string("mov ah, 0\nint 0x16\n") + wait + "\nint 0x20", "a");
        EXPECT_EQ(r.result.stop, vm::Stop::KeysExhausted) << wait;
        EXPECT_EQ(vm::exit_status(r.result), 123);
        EXPECT_NE(r.result.message.find("waiting for a key"), std::string::npos)
            << r.result.message;
    }
}

TEST(System, WaitAdvancesTheVirtualClock) {
    Program r(
        "stc\nmov ah, 0x86\nmov cx, 0x0001\nmov dx, 0x86A0\nint 0x15\npushf\npop word [0x300]\n"
        "mov ah, 0x86\nxor cx, cx\nmov dx, 500\nint 0x15\nint 0x20");
    EXPECT_EQ(r.m().virtual_microseconds(), 100000u + 500u);
    EXPECT_EQ(r.m().word(0x300) & 1, 0);
}
