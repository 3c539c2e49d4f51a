// Loading and ending a .COM as DOS does.
#include "harness.h"
#include "machine/core/loader.h"

#include <cstring>

using namespace vmtest;

TEST(Loader, ProgramSegmentPrefixAndStack) {
    // The program copies what it finds at load into its data, then ends with a plain ret.
    Program r(R"(
        mov [0x300], sp
        mov [0x302], ax
        mov [0x304], cs
        mov [0x306], ds
        mov [0x308], es
        mov [0x30A], ss
        mov ax, [0xFFFE]
        mov [0x30C], ax
        ret
    )");
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    EXPECT_EQ(r.result.exit_code, 0);
    vm::Machine &m = r.m();
    uint16_t regs = 0x300;
    EXPECT_EQ(m.word(regs), 0xFFFE);
    for (int i = 2; i < 6; i++) EXPECT_EQ(m.word(uint16_t(regs + 2 * i)), m.segment()) << i;
    EXPECT_EQ(m.byte(0), 0xCD);
    EXPECT_EQ(m.byte(1), 0x20);
    EXPECT_EQ(m.byte(0x80), 0);
    EXPECT_EQ(m.byte(0x81), 0x0D);
    EXPECT_EQ(m.word(0x30C), 0); // the word on the stack at load
    // The ret popped the zero word and reached int 0x20 at PSP:0.
    EXPECT_EQ(m.regs().ip, 2);
    EXPECT_EQ(m.regs().sp, 0);
}

TEST(Loader, ExitCodeAndRegistersAtTermination) {
    struct Case {
        const char *source;
        int code;
        uint16_t sp;
    } cases[] = {
        {"mov ax, 0x4C07\nint 0x21", 7, 0xFFFE},
        {"push ax\npush ax\nmov ax, 0x4CFF\nint 0x21", 255, 0xFFFA},
        {"int 0x20", 0, 0xFFFE},
        {"mov ax, 0x0007\nint 0x21", 0, 0xFFFE}, // the first DOS's termination, code 0
        {"call f\nf: mov ax, 0x4C01\nint 0x21", 1, 0xFFFC},
    };
    for (const Case &c : cases) {
        Program r(c.source);
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.source << ": " << r.result.message;
        EXPECT_EQ(r.result.exit_code, c.code) << c.source;
        EXPECT_EQ(r.m().regs().sp, c.sp) << c.source;
        EXPECT_EQ(r.m().regs().cs, r.m().segment()) << c.source;
    }
}

TEST(Loader, RejectsImagesLargerThanASegmentAllows) {
    vm::Machine m;
    std::string error;
    EXPECT_TRUE(m.load_com(std::vector<uint8_t>(65280, 0x90), &error));
    EXPECT_FALSE(m.load_com(std::vector<uint8_t>(65281, 0x90), &error));
    EXPECT_NE(error.find("65280"), std::string::npos) << error;
}

TEST(Loader, CallsEndingInRetWork) {
    Program r(R"(
        mov cx, 10
    again:
        call add_one
        loop again
        mov ah, 0x4C
        int 0x21
    add_one:
        inc al
        ret
    )");
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    EXPECT_EQ(r.result.exit_code, 10);
    EXPECT_EQ(r.m().regs().sp, 0xFFFE);
}

// The command tail and the two FCBs that COMMAND.COM fills from the first two arguments.
TEST(Loader, CommandTailAndItsFcbs) {
    struct Case {
        std::vector<std::string> arguments;
        const char *tail, *fcb1, *fcb2; // the FCBs' drive byte as a digit, then name and extension
    } cases[] = {
        {{}, "", "0           ", "0           "},
        {{"a:file.txt", "*.c"}, " a:file.txt *.c", "1FILE    TXT", "0????????C  "},
        {{"LongerName.text", "b:x"}, " LongerName.text b:x", "0LONGERNATEX", "2X          "},
        {{"/w", "in.dat"}, " /w in.dat", "0           ", "0           "},
    };
    for (const Case &c : cases) {
        vm::Machine m;
        ASSERT_TRUE(m.load_com(assemble("int 0x20")));
        ASSERT_TRUE(m.set_command_tail(c.arguments));
        auto psp = m.memory(m.segment() * 16u, 0x100);
        EXPECT_EQ(psp[0x80], std::strlen(c.tail)) << c.tail;
        EXPECT_EQ(std::string(psp.begin() + 0x81, psp.begin() + 0x81 + psp[0x80]), c.tail);
        EXPECT_EQ(psp[0x81 + psp[0x80]], 0x0D) << c.tail;
        for (auto [at, want] : {std::pair{0x5C, c.fcb1}, std::pair{0x6C, c.fcb2}}) {
            std::string got(1, char('0' + psp[size_t(at)]));
            got.append(psp.begin() + at + 1, psp.begin() + at + 12);
            EXPECT_EQ(got, want) << c.tail << " at " << at;
        }
    }
    vm::Machine m;
    ASSERT_TRUE(m.load_com(assemble("int 0x20")));
    std::string error;
    EXPECT_FALSE(m.set_command_tail({std::string(126, 'x')}, &error));
    EXPECT_EQ(error, "command tail too long (127 characters, at most 126)");
}

// Only plain text with a line that VELMOR starts or ends with counts as source; a program
// whose bytes happen to be text, or a text that is not VELMOR, does not.
TEST(Loader, SourceIsToldFromPrograms) {
    struct Case {
        std::string bytes;
        bool source;
    } cases[] = {
        {"print \"hi\", EoL\nFIN\n", true},
        {"x = 1\r\nFIN\r\n", true},
        {"   FIN", true},
        {"NB a comment\n", true},
        {"MODULE = {\n} END MODULE\n", true},
        {"print \"caf\xC3\xA9\"\nFIN\n", true}, // UTF-8 in a string
        {"FINE\n", false},
        {"hello world\n", false},
        {"", false},
        {"\xB4\x09\xBA\x0A\x01\xCD\x21\xC3", false},
        {std::string("FIN\n\0", 5), false}, // a NUL is no source text
        {"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vm::looks_like_source(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())),
                  c.source)
            << c.bytes;
}
