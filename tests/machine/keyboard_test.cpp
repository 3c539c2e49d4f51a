// The keyboard BIOS and the DOS console input functions over one key queue.
#include "harness.h"

#include <set>
#include <unistd.h>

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

// --keys names with the codes int 0x16 gives: AH=0x10 reports every key, AH=0 (what `in tty`
// uses) gives 0 for the grey keys' 0xE0 and skips the keys the old BIOS never saw, here
// taking the 'z' after them instead.
TEST(Keyboard, ScriptNamesGiveTheBiosCodesOfBothFunctions) {
    struct Case {
        const char *keys;
        uint16_t extended, plain;
    } cases[] = {
        {"{f11}", 0x8500, 0x2C7A},    {"{f12}", 0x8600, 0x2C7A},     {"{s-f11}", 0x8700, 0x2C7A},
        {"{c-f12}", 0x8A00, 0x2C7A},  {"{a-f12}", 0x8C00, 0x2C7A},   {"{s-f1}", 0x5400, 0x5400},
        {"{c-f10}", 0x6700, 0x6700},  {"{a-f1}", 0x6800, 0x6800},    {"{up}", 0x48E0, 0x4800},
        {"{c-left}", 0x73E0, 0x7300}, {"{c-right}", 0x74E0, 0x7400}, {"{c-pgup}", 0x84E0, 0x8400},
        {"{c-up}", 0x8DE0, 0x2C7A},   {"{a-home}", 0x9700, 0x2C7A},  {"{S-DEL}", 0x53E0, 0x5300},
        {"{a-x}", 0x2D00, 0x2D00},    {"{c-a}", 0x1E01, 0x1E01},     {"{a-1}", 0x7800, 0x7800},
        {"{s-tab}", 0x0F00, 0x0F00},  {"{c-enter}", 0x1C0A, 0x1C0A}, {"{a-esc}", 0x0100, 0x2C7A},
        {"{c-bs}", 0x0E7F, 0x0E7F},   {"{wait 5}q", 0x1071, 0x1071}, {"{s-x}", 0x1A7B, 0x1A7B},
        {"{wait x}", 0x1A7B, 0x1A7B}, {"é", 0x0082, 0x0082},         {"€é", 0x0082, 0x0082},
    };
    for (const Case &c : cases)
        for (bool extended : {true, false}) {
            Program r(std::string("mov ah, ") + (extended ? "0x10" : "0") +
                          "\nint 0x16\nmov [0x300], ax\nint 0x20",
                      std::string(c.keys) + "z", 5'000'000, Feed::Typed);
            ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.keys << ": " << r.result.message;
            EXPECT_EQ(r.m().word(0x300), extended ? c.extended : c.plain)
                << c.keys << (extended ? " AH=0x10" : " AH=0");
        }
}

// DOS reads the keyboard as AH=0x10 does: F11 arrives as 0 and its scan code, as in DOSBox.
TEST(Keyboard, DosCharacterInputSeesF11) {
    Program r("mov ah, 8\nint 0x21\nmov [0x300], al\nmov ah, 8\nint 0x21\nmov [0x301], al\n"
              "int 0x20",
              "{f11}", 5'000'000, Feed::Typed);
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    EXPECT_EQ(r.m().word(0x300), 0x8500);
}

TEST(Keyboard, TerminalSequencesDecodeToKeys) {
    struct Case {
        const char *bytes;
        bool final;
        std::vector<uint16_t> keys; // scan << 8 | character
        const char *left;           // what stays pending
    } cases[] = {
        {"\x1b[A", false, {0x48E0}, ""},
        {"\x1bOB", false, {0x50E0}, ""},
        {"\x1b[1;5D", false, {0x73E0}, ""},
        {"\x1b[1;2P", false, {0x5400}, ""},
        {"\x1bO2Q", false, {0x5500}, ""},
        {"\x1b[23~", false, {0x8500}, ""},
        {"\x1b[24;2~", false, {0x8800}, ""},
        {"\x1b[15;5~", false, {0x6200}, ""},
        {"\x1b[21;3~", false, {0x7100}, ""},
        {"\x1b[3~\x1b[2~", false, {0x53E0, 0x52E0}, ""},
        {"\x1b[3;3~", false, {0xA300}, ""},
        {"\x1b[5~\x1b[6~\x1b[H\x1b[F", false, {0x49E0, 0x51E0, 0x47E0, 0x4FE0}, ""},
        {"\x1b[1~\x1b[4~\x1bOH\x1bOF", false, {0x47E0, 0x4FE0, 0x47E0, 0x4FE0}, ""},
        {"\x1b[[A\x1b[[E", false, {0x3B00, 0x3F00}, ""}, // Linux console F1, F5
        {"\x1b[23^\x1b[2$\x1bOd\x1b[a", false, {0x8900, 0x52E0, 0x73E0, 0x48E0}, ""}, // rxvt
        {"\x1b[Z", false, {0x0F00}, ""},
        {"\x1bx\x1b"
         "1",
         false,
         {0x2D00, 0x7800},
         ""},
        {"a\x7f\r\t", false, {0x1E61, 0x0E08, 0x1C0D, 0x0F09}, ""},
        {"\x1b[99~b", false, {0x3062}, ""}, // a sequence of no key is dropped
        {"\x1b", false, {}, "\x1b"},
        {"\x1b", true, {0x011B}, ""},
        {"x\x1b[1;5", false, {0x2D78}, "\x1b[1;5"},
        {"\x1b[1;5", true, {}, ""},
        {"\x1b\x1b[A", false, {0x011B, 0x48E0}, ""},
        {"\x1b;", false, {0x011B, 0x273B}, ""}, // Alt+; has no code: Esc, then ';'
        // UTF-8 by its code page 437 code; what DOS has no code for (the euro) is no key
        {"é│☺", false, {0x0082, 0x00B3, 0x0001}, ""},
        {"€x", false, {0x2D78}, ""},
        {"x\xC3", false, {0x2D78}, "\xC3"},
        {"\xC3", true, {0x00C3}, ""},
        {"\xE9x", false, {0x00E9, 0x2D78}, ""}, // a Latin-1 byte stays a byte
    };
    for (const Case &c : cases) {
        std::string pending = c.bytes;
        std::vector<uint16_t> got;
        for (vm::Key k : vm::decode_terminal_keys(pending, c.final))
            got.push_back(uint16_t(k.scan << 8 | k.ch));
        EXPECT_EQ(got, c.keys) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(pending, c.left) << testing::PrintToString(std::string(c.bytes));
    }
}

// Every --keys name is a name of the shared table, and every table key has its four codes
// distinct where a PC keyboard gives distinct ones.
TEST(Keyboard, SpecialKeyTableCoversTheFunctionKeys) {
    for (const char *name : {"f1",   "f2",   "f3",  "f4",  "f5",   "f6",    "f7",    "f8",   "f9",
                             "f10",  "f11",  "f12", "up",  "down", "left",  "right", "home", "end",
                             "pgup", "pgdn", "ins", "del", "esc",  "enter", "tab",   "bs"})
        EXPECT_NE(vm::find_special_key(name), nullptr) << name;
    for (int i = 0; i < 12; i++) {
        const vm::SpecialKey *k = vm::find_special_key("f" + std::to_string(i + 1));
        ASSERT_NE(k, nullptr);
        std::set<uint8_t> scans{k->plain.scan, k->shift.scan, k->ctrl.scan, k->alt.scan};
        EXPECT_EQ(scans.size(), 4u) << "f" << i + 1;
    }
}

namespace {

// Polls with int 0x16 AH=1 until a key comes, counting the polls that found none, and reads
// it; twice. The counts land at 0x300 and 0x304, the keys at 0x302 and 0x306.
const char *kPollTwice = R"(
        mov di, 0x300
        mov bx, 2
    key:
        xor si, si
    again:
        mov ah, 1
        int 0x16
        jnz got
        inc si
        jmp again
    got:
        mov [di], si
        mov ah, 0
        int 0x16
        mov [di+2], ax
        add di, 4
        dec bx
        jnz key
        int 0x20
)";

} // namespace

// The typist types a key when the program waits, so a flush before a read loses nothing.
TEST(Typist, FlushThenReadGetsTheScriptedKey) {
    struct Case {
        const char *source;
        uint16_t result; // the word at 0x300
    } cases[] = {
        {"mov ax, 0x0C00\nint 0x21\nmov ah, 0\nint 0x16\nmov [0x300], ax", 0x1E61},
        {"mov ax, 0x0C01\nint 0x21\nmov [0x300], al", 'a'},
        {"mov ax, 0x0C08\nint 0x21\nmov [0x300], al\nmov ax, 0x0C08\nint 0x21\nmov [0x301], al",
         'a' | 'b' << 8},
    };
    for (const Case &c : cases) {
        Program r(std::string(c.source) + "\nint 0x20", "ab", 5'000'000, Feed::Typed);
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.source << ": " << r.result.message;
        EXPECT_EQ(r.m().word(0x300), c.result) << c.source;
    }
}

// A polling program finds a scripted key once it has polled for the typing pause of virtual
// time; a {wait MS} holds the next key back for MS of virtual time. The program's own
// instructions count too (a hundredth of a poll each here), hence the margin.
TEST(Typist, PollingFindsKeysAfterThePauseAndTheWaits) {
    const uint16_t pause_polls = vm::kTypingPause / vm::kPollCost;
    struct Case {
        const char *keys;
        uint16_t polls1, polls2; // empty polls before each key
    } cases[] = {
        {"ab", uint16_t(pause_polls - 1), uint16_t(pause_polls - 1)},
        {"a{wait 500}b", uint16_t(pause_polls - 1), uint16_t(500'000 / vm::kPollCost - 1)},
        {"{wait 20}{wait 30}ab", uint16_t(50'000 / vm::kPollCost - 1), uint16_t(pause_polls - 1)},
    };
    for (const Case &c : cases) {
        Program r(kPollTwice, c.keys, 5'000'000, Feed::Typed);
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.keys << ": " << r.result.message;
        EXPECT_NEAR(r.m().word(0x300), c.polls1, c.polls1 / 50 + 1) << c.keys;
        EXPECT_EQ(r.m().word(0x302), 0x1E61) << c.keys;
        EXPECT_NEAR(r.m().word(0x304), c.polls2, c.polls2 / 50 + 1) << c.keys;
        EXPECT_EQ(r.m().word(0x306), 0x3062) << c.keys;
    }
}

// Typing ahead puts the script's head in the buffer before the run: as many keys as the
// BIOS buffer holds, up to the first pause; a script that starts with a pause types none ahead.
TEST(Typist, TypeAheadFillsTheBufferUpToItsRoomAndTheFirstPause) {
    struct Case {
        const char *keys;
        size_t ahead;
    } cases[] = {
        {"", 0},
        {"ab\\n", 3},
        {"abcdefghijklmnopqrst", vm::kBufferKeys},
        {"{up}{f12}x{wait 5}yz", 3},
        {"{wait 5}ab", 0},
    };
    for (const Case &c : cases) {
        vm::Machine m;
        m.type_keys(c.keys);
        m.type_ahead();
        EXPECT_EQ(m.queued_keys(), c.ahead) << c.keys;
    }
}

// A program that polls once as it starts finds a key typed ahead, and none typed as a person
// would; the keys beyond the buffer's room are typed as the program reads them, in order.
TEST(Typist, AProgramThatPollsOnceFindsTheKeysTypedAhead) {
    const char *source = R"(
        mov ah, 1
        int 0x16
        jz read
        mov [0x300], ax
    read:
        mov di, 0x310
        mov cx, 20
    next:
        mov ah, 0
        int 0x16
        stosb
        loop next
        int 0x20
    )";
    const std::string keys = "abcdefghijklmnopqrst";
    for (Feed feed : {Feed::Typed, Feed::TypedAhead}) {
        Program r(source, keys, 5'000'000, feed);
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
        EXPECT_EQ(r.m().word(0x300), feed == Feed::TypedAhead ? 0x1E61 : 0);
        auto read = r.m().memory(r.m().segment() * 16 + 0x310, keys.size());
        EXPECT_EQ(std::string(read.begin(), read.end()), keys);
    }
}

// A program that waits for a key after a {wait MS} has waited MS of virtual time.
TEST(Typist, WaitingThroughAPauseAdvancesTheVirtualClock) {
    Program r("mov ah, 0\nint 0x16\nmov ah, 0\nint 0x16\nint 0x20", "{wait 250}a{wait 1000}b",
              5'000'000, Feed::Typed);
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    EXPECT_EQ(r.m().virtual_microseconds(), 1'250'000u);
}

// A game loop (poll with DOS 0x0B, read with 8, wait 50 ms) takes its three keys, then, with no
// keys left to come, ends after a second of virtual time of polling: status 123.
TEST(Typist, PollingWithNoKeysLeftEndsAfterOneSecond) {
    std::string game = R"(
    frame:
        mov ah, 0x0B
        int 0x21
        or al, al
        jz idle
        mov ah, 8
        int 0x21
        inc byte [0x300]
    idle:
        mov ah, 0x86
        xor cx, cx
        mov dx, 50000
        int 0x15
        jmp frame
    )";
    struct Case {
        const char *keys;
        uint8_t read;
        uint64_t from, to; // the virtual time of the end
    } cases[] = {
        {"abc", 3, 1'300'000, 1'400'000},
        {"", 0, 1'000'000, 1'100'000},
        {"a{wait 3000}", 1, 3'050'000, 3'150'000}, // a trailing wait keeps it at the keyboard
    };
    for (const Case &c : cases) {
        Program r(game, c.keys, 50'000'000, Feed::Typed);
        EXPECT_EQ(r.result.stop, vm::Stop::KeysExhausted) << c.keys << ": " << r.result.message;
        EXPECT_EQ(vm::exit_status(r.result), 123);
        EXPECT_EQ(r.result.message.rfind("polling for a key, none left to feed, at 1000:", 0), 0u)
            << r.result.message;
        EXPECT_EQ(r.m().byte(0x300), c.read) << c.keys;
        EXPECT_GE(r.m().virtual_microseconds(), c.from) << c.keys;
        EXPECT_LT(r.m().virtual_microseconds(), c.to) << c.keys;
    }
    // A tight loop of polls stops after a second's worth of them.
    Program tight("l: mov ah, 1\nint 0x16\njz l\nint 0x20", "", 50'000'000, Feed::Typed);
    EXPECT_EQ(tight.result.stop, vm::Stop::KeysExhausted);
    EXPECT_LE(tight.m().virtual_microseconds(), vm::kPollingWithoutKeys);
    EXPECT_GE(tight.m().virtual_microseconds(), vm::kPollingWithoutKeys * 49 / 50);
}

// Keys from a file descriptor are typed the same way, read as the program needs them.
TEST(Typist, KeysFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "hi", 2), 2);
    close(fds[1]);
    TempDir dir;
    vm::Machine m(dir.path.string());
    ASSERT_TRUE(m.load_com(assemble(R"(
        mov ax, 0x0C00
        int 0x21
        mov ah, 0
        int 0x16
        mov [0x300], al
        mov ah, 0
        int 0x16
        mov [0x301], al
        mov ah, 0
        int 0x16
        int 0x20
    )")));
    m.type_from(fds[0]);
    vm::Limits limits;
    limits.max_instructions = 1'000'000;
    vm::RunResult r = m.run(limits);
    close(fds[0]);
    EXPECT_EQ(r.stop, vm::Stop::KeysExhausted) << r.message;
    EXPECT_EQ(r.message.rfind("waiting for a key", 0), 0u) << r.message;
    EXPECT_EQ(m.word(0x300), 'h' | 'i' << 8);
}

// The shift state of the enhanced keyboard reads as nothing held; setting the typematic rate is
// accepted and changes nothing.
TEST(Keyboard, ShiftStatesAndTypematicRate) {
    for (const char *source :
         {"mov ax, 0xFFFF\nmov ah, 0x12\nint 0x16\nmov [0x300], ax",
          "mov ax, 0x02FF\nint 0x16\nmov [0x300], al", "mov ax, 0x0305\nxor bx, bx\nint 0x16"}) {
        Program r(std::string(source) + "\nint 0x20");
        EXPECT_EQ(r.result.stop, vm::Stop::Exited) << source << ": " << r.result.message;
        EXPECT_EQ(r.m().word(0x300), 0) << source;
    }
}

// On the command line a brace that names no key or pause is refused with status 121, naming
// the brace and where it stands, instead of being typed as its characters; \{ types a brace.
TEST(Keyboard, KeysOptionRefusesBracesThatNameNothing) {
    TempDir dir;
    std::string prog = program_file(dir, R"(
    next:
        mov ah, 0
        int 0x16
        cmp al, 13
        je done
        mov dl, al
        mov ah, 2
        int 0x21
        jmp next
    done:
        int 0x20
    )");
    struct Case {
        const char *keys;
        int status;
        std::string out; // standard output, or the message
    } cases[] = {
        {"{enetr}", 121,
         "velmor-run: --keys: {enetr} at character 1 is no key name (see --help; \\{ types a "
         "brace)\n"},
        {"ab{c-}", 121,
         "velmor-run: --keys: {c-} at character 3 is no key name (see --help; \\{ types a "
         "brace)\n"},
        {"{wait 5", 121,
         "velmor-run: --keys: the brace at character 1 is not closed (\\{ types a brace)\n"},
        {"x{wait 5{enter}", 121,
         "velmor-run: --keys: the brace at character 2 is not closed (\\{ types a brace)\n"},
        {"{wait -1}", 121,
         "velmor-run: --keys: {wait -1} at character 1 needs milliseconds from 1 to 86400000\n"},
        {"{wait 0}", 121,
         "velmor-run: --keys: {wait 0} at character 1 needs milliseconds from 1 to 86400000\n"},
        {"{}", 121,
         "velmor-run: --keys: {} at character 1 is no key name (see --help; \\{ types a brace)\n"},
        // Names are taken in any case, the pause's too; \{ and a lone } are characters.
        {"{WAIT 5}a\\{b}{ENTER}", 0, "a{b}"},
    };
    for (const Case &c : cases) {
        std::string out;
        int status = shell(std::string(VELMOR_RUN_BIN) + " --keys " + support::quoted(c.keys) +
                               " '" + prog + "' 2>&1 </dev/null",
                           &out);
        EXPECT_EQ(status, c.status) << c.keys;
        EXPECT_EQ(out, c.out) << c.keys;
    }
}
