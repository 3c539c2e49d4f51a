// DOS console output and the BIOS teletype, read back from the screen and the transcript.
#include "harness.h"

using namespace vmtest;

namespace {
const char *kExit = "\nmov ax, 0x4C00\nint 0x21\n";
}

TEST(Console, OutputFunctionsReachScreenAndTranscript) {
    struct Case {
        const char *name;
        std::string source;
        std::string transcript;
        std::string first_line;
    } cases[] = {
        {"int 21 AH=02", "mov ah, 2\nmov dl, 'A'\nint 0x21\nmov dl, 'b'\nint 0x21", "Ab", "Ab"},
        {"int 21 AH=09",
         "mov ah, 9\nmov dx, msg\nint 0x21" + std::string(kExit) +
             "msg: db 'Hello', 13, 10, 'World$'",
         "Hello\nWorld", "Hello"},
        {"int 21 AH=40 on handles 1 and 2",
         "mov ah, 0x40\nmov bx, 1\nmov cx, 3\nmov dx, msg\nint 0x21\nmov [0x300], ax\n"
         "mov ah, 0x40\nmov bx, 2\nmov cx, 2\nmov dx, msg\nint 0x21" +
             std::string(kExit) + "msg: db 'xyz'",
         "xyzxy", "xyzxy"},
        {"int 10 AH=0E", "mov ax, 0x0E41\nint 0x10\nmov al, 13\nint 0x10\nmov al, 'B'\nint 0x10",
         "AB", "B"},
        {"backspace and bell",
         "mov ax, 0x0E41\nint 0x10\nmov al, 8\nint 0x10\nmov al, 7\nint 0x10\n"
         "mov al, 'C'\nint 0x10",
         "A\bC", "C"},
        {"tab to the next multiple of 8",
         "mov ax, 0x0E41\nint 0x10\nmov al, 9\nint 0x10\nmov al, 'B'\nint 0x10", "A\tB",
         "A       B"},
    };
    for (const Case &c : cases) {
        Program r(c.source + kExit);
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.name << ": " << r.result.message;
        EXPECT_EQ(r.m().console_output(), c.transcript) << c.name;
        EXPECT_EQ(line(r.m().screen_text(), 0), c.first_line) << c.name;
    }
}

TEST(Console, WriteReturnsCountAndClearsCarry) {
    Program r("stc\nmov ah, 0x40\nmov bx, 1\nmov cx, 3\nmov dx, 0x200\nint 0x21\nint 0x20");
    EXPECT_EQ(r.m().regs().ax, 3);
    EXPECT_EQ(r.m().regs().flags & 1, 0);
}

TEST(Console, TeletypeWrapsAtColumn80AndScrollsAtTheBottom) {
    // 26 lines of 80 characters: each wraps onto the next line, the last one scrolls.
    Program r(R"(
        mov bl, 'A'
    line:
        mov cx, 80
    char:
        mov ah, 0x0E
        mov al, bl
        int 0x10
        loop char
        inc bl
        cmp bl, 'A' + 26
        jne line
        int 0x20
    )");
    std::string screen = r.m().screen_text();
    // The wraps after the 25th and the 26th line each scrolled.
    EXPECT_EQ(line(screen, 0), std::string(80, 'C'));
    EXPECT_EQ(line(screen, 23), std::string(80, 'Z'));
    EXPECT_EQ(line(screen, 24), "");
    EXPECT_EQ(r.m().cursor(), (std::pair<int, int>{24, 0}));
}

TEST(Console, TeletypeKeepsTheAttributeAndScrollsInAttribute7) {
    Program r(R"(
        mov ax, 0xB800
        mov es, ax
        mov byte [es:1], 0x1E        ; cell 0,0 yellow on blue
        mov byte [es:24*160+1], 0x4F ; bottom-left cell
        mov ax, 0x0E58               ; 'X' at 0,0
        int 0x10
        mov ah, 2
        mov bh, 0
        mov dx, 0x1800               ; row 24
        int 0x10
        mov ax, 0x0E0A               ; LF at the bottom scrolls
        int 0x10
        int 0x20
    )");
    EXPECT_EQ(r.m().attribute(23, 0), 0x4F); // moved up with its line
    EXPECT_EQ(r.m().attribute(24, 0), 0x07); // the new line
    EXPECT_EQ(r.m().character(24, 0), ' ');
    // Row 0 scrolled away; the X with its attribute was there before.
    Program k(
        "mov ax, 0xB800\nmov es, ax\nmov byte [es:1], 0x1E\nmov ax, 0x0E58\nint 0x10\nint 0x20");
    EXPECT_EQ(k.m().character(0, 0), 'X');
    EXPECT_EQ(k.m().attribute(0, 0), 0x1E);
}

// The transcript kept in memory stops growing at 8 MiB; the front end still sees everything.
// Without the bound a program printing in a loop grew the host process by gigabytes.
TEST(Console, TranscriptKeptInMemoryIsBounded) {
    struct Counter : vm::Frontend {
        uint64_t chars = 0;
        void console(char) override { chars++; }
    } counter;
    TempDir dir;
    vm::Machine m(dir.path.string());
    ASSERT_TRUE(m.load_com(assemble(R"(
        mov ax, 0x2000
        mov ds, ax
        mov es, ax
        xor di, di
        mov cx, 0xFFFF
        mov al, 'x'
        rep stosb
        mov si, 130
    again:
        mov ah, 0x40
        mov bx, 1
        mov cx, 0xFFFF
        xor dx, dx
        int 0x21
        dec si
        jnz again
        int 0x20
    )")));
    m.set_frontend(&counter);
    vm::Limits limits;
    limits.max_instructions = 1'000'000;
    ASSERT_EQ(m.run(limits).stop, vm::Stop::Exited);
    EXPECT_EQ(counter.chars, 130u * 0xFFFF);
    EXPECT_EQ(m.console_output().size(), size_t(8) << 20);
    EXPECT_EQ(m.console_output().find_first_not_of('x'), std::string::npos);
}
