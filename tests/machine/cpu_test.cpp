// The CPU inside the machine: interrupts through the vector table, stores seen by the next
// fetch, the 1 MiB wrap, the encodings only an 8086 runs, and the I/O ports.
#include "harness.h"
#include "machine/cpu/cpu.h"

using namespace vmtest;

namespace {

// Exit codes of programs that end with `mov ah, 0x4C ; int 0x21`.
int exit_code(const Program &r) {
    EXPECT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    return r.result.exit_code;
}

const char kExit[] = "\nmov ah, 0x4C\nint 0x21\n";

} // namespace

// A program's handler in the vector table takes the interrupt; chaining to the vector it
// replaced reaches the machine's service.
TEST(Cpu, ProgramsHookInterruptVectors) {
    Program r(std::string(R"(
        xor ax, ax
        mov es, ax
        mov ax, [es:0x21*4]
        mov [old], ax
        mov ax, [es:0x21*4+2]
        mov [old+2], ax
        mov word [es:0x21*4], hook
        mov [es:0x21*4+2], cs
        mov ah, 2
        mov dl, 'A'
        int 0x21
        mov ah, 2
        mov dl, 'B'
        int 0x21
        mov al, [calls]
        jmp done
    hook:
        inc byte [cs:calls]
        jmp far [cs:old]
    old: dd 0
    calls: db 0
    done:)") + kExit);
    EXPECT_EQ(exit_code(r), 2); // the two prints (the exit goes through the hook too)
    EXPECT_EQ(r.m().console_output(), "AB");
}

// The 8086 pushes the address after the division, so a handler's iret goes on from there.
TEST(Cpu, DivideErrorReachesTheProgramsHandler) {
    Program r(std::string(R"(
        xor ax, ax
        mov es, ax
        mov word [es:0], handler
        mov [es:2], cs
        mov ax, 100
        xor cl, cl
        div cl
        mov al, [seen]
        jmp done
    handler:
        mov byte [cs:seen], 42
        iret
    seen: db 0
    done:)") + kExit);
    EXPECT_EQ(exit_code(r), 42);
}

// AAM with a base of 0 traps as a division by zero does, and pushes the flags of the
// division's first step, zero less zero: ZF and PF set, SF, OF, AF and CF clear, whatever AL
// and the flags were before. AX stays, and the pushed address is the instruction's end.
TEST(Cpu, AamOfZeroTrapsWithTheFlagsOfZeroLessZero) {
    struct Case {
        uint16_t ax, flags_before;
    };
    const Case cases[] = {
        {0x0000, 0x0000}, // nothing set before
        {0x1234, 0x08D5}, // every arithmetic flag set before
        {0x00FF, 0x0080}, // a negative AL, SF set before
        {0xAB81, 0x0801}, // OF and CF set before
        {0x7F10, 0x0044}, // ZF and PF set before: they stay set
        {0x0A0A, 0x0410}, // DF and AF set before: DF stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "ax " << c.ax << ", flags before " << c.flags_before);
        Program r("xor ax, ax\nmov es, ax\nmov word [es:0], handler\nmov [es:2], cs\n"
                  "mov ax, " +
                  std::to_string(c.flags_before) + "\npush ax\npopf\nmov ax, " +
                  std::to_string(c.ax) +
                  "\ndb 0xD4, 0\n"
                  "after:\nmov [0x300], ax\nmov ax, [0x302]\nsub ax, after\n"
                  "mov ah, 0x4C\nint 0x21\n"
                  "handler:\nmov bp, sp\nmov bx, [bp]\nmov [0x302], bx\n"
                  "mov bx, [bp+4]\nmov [0x304], bx\niret\n");
        ASSERT_EQ(exit_code(r), 0) << "the pushed address is past the instruction";
        EXPECT_EQ(r.m().word(0x300), c.ax);
        uint16_t pushed = r.m().word(0x304);
        EXPECT_EQ(pushed & 0x08D5, vm::cpu::ZF | vm::cpu::PF) << std::hex << pushed;
        EXPECT_EQ(pushed & vm::cpu::DF, c.flags_before & vm::cpu::DF);
    }
}

// INT 3, INTO and the trap flag's single steps have handlers like any vector; without one,
// INTO and single steps go on, as with a PC's BIOS.
TEST(Cpu, TrapsAndOverflow) {
    Program traced(std::string(R"(
        xor ax, ax
        mov es, ax
        mov word [es:4], step
        mov [es:6], cs
        pushf
        pop ax
        or ax, 0x100
        push ax
        popf
        nop
        nop
        nop
        pushf
        pop ax
        and ax, 0xFEFF
        push ax
        popf
        mov al, [steps]
        jmp done
    step:
        inc byte [cs:steps]
        iret
    steps: db 0
    done:)") + kExit);
    // A trap after each instruction from the first nop to the popf that clears the flag.
    EXPECT_EQ(exit_code(traced), 8);

    Program into(std::string("mov al, 0x7F\nadd al, 1\ninto\nmov al, 7") + kExit);
    EXPECT_EQ(exit_code(into), 7);
}

// A store is seen by the next fetch, whether the program, a DOS read or the loader made it.
TEST(Cpu, StoresReachTheNextFetch) {
    Program patched(std::string("mov byte [next+1], 5\nnext: mov al, 0") + kExit);
    EXPECT_EQ(exit_code(patched), 5);

    // Instructions that overwrite themselves: a store of the byte already there, and a call
    // whose push lands on its own displacement; it still goes where its bytes said.
    Program itself(std::string("mov cx, 2\nl: mov byte [l], 0xC6\nloop l\nmov al, 6") + kExit);
    EXPECT_EQ(exit_code(itself), 6);
    Program pushed(std::string("mov sp, c+3\nc: call t\nmov al, 0\njmp n\nt: mov al, 7\n"
                               "n: mov sp, 0xFFFE") +
                   kExit);
    EXPECT_EQ(exit_code(pushed), 7);
    // A push (first of a pair run as one) onto the pop after it: the bytes it pushed run.
    Program paired(std::string("mov sp, n+2\nmov ax, 0x07B0\npush ax\nn: pop bx\npop bx") + kExit);
    EXPECT_EQ(exit_code(paired), 7);
    // The last of three instructions run as one, rewritten after they first ran together.
    Program three(std::string("xor ax, ax\nmov bx, 5\nmov cx, 2\nl: add ax, bx\nxor si, ax\n"
                              "t: inc bx\nmov byte [t], 0x4B\nloop l\nmov al, bl") +
                  kExit);
    EXPECT_EQ(exit_code(three), 5);
    // A loop over registers, run as one handler that goes round it, with three of its
    // instructions rewritten before the second time round the outer loop: the INC made a
    // DEC, DEC CX a DEC DI, JNZ a JNS (one round more, down to -1).
    Program loop(std::string("mov bx, 5\nmov cx, 3\nmov dx, 2\nl: add ax, bx\nxor si, ax\n"
                             "t: inc bx\nc: dec cx\nj: jnz l\nmov byte [t], 0x4B\n"
                             "mov byte [c], 0x4F\nmov byte [j], 0x79\nmov di, 3\ndec dx\n"
                             "jnz l\nmov al, bl") +
                 kExit);
    EXPECT_EQ(exit_code(loop), 4);

    TempDir dir;
    const char code[] = {'\xB8', '\x2A', '\x4C', '\xCD', '\x21'}; // mov ax, 0x4C2A ; int 0x21
    dir.write("CODE.BIN", std::string(code, sizeof code));
    vm::Machine m(dir.path.string());
    ASSERT_TRUE(m.load_com(assemble(R"(
        mov ax, 0x3D00
        mov dx, name
        int 0x21
        mov bx, ax
        mov ah, 0x3F
        mov cx, 5
        mov dx, buf
        int 0x21
    buf:
        mov ax, 0x4C01
        int 0x21
    name: db "code.bin", 0)")));
    vm::RunResult r = m.run();
    EXPECT_EQ(r.stop, vm::Stop::Exited) << r.message;
    EXPECT_EQ(r.exit_code, 42);
}

// Segment:offset addresses above 1 MiB wrap to its start, and offsets within their segment,
// as on the 8086.
TEST(Cpu, AddressesWrapAtOneMebibyte) {
    Program r(std::string(R"(
        mov ax, 0xFFFF
        mov es, ax
        mov byte [es:0x0030], 0xA5
        xor ax, ax
        mov es, ax
        mov al, [es:0x0020])") +
              kExit);
    EXPECT_EQ(exit_code(r), 0xA5);

    // A word at offset 0xFFFF ends at the segment's first byte: the PSP's int 0x20 (CD 20).
    Program popped(std::string("mov sp, 0xFFFF\npop ax\npop bx\nmov al, ah") + kExit);
    EXPECT_EQ(exit_code(popped), 0xCD);
}

// Encodings that other CPUs refuse or treat differently execute as on the 8086.
TEST(Cpu, EncodingsOfTheEightySixItself) {
    struct Case {
        const char *name;
        const char *source;
        int code;
    } cases[] = {
        {"lock cmpsb", "mov si, a\nmov di, a\ndb 0xF0, 0xA6\nmov al, 0\njnz n\nmov al, 1\nn:", 1},
        {"lock cmp",
         "mov bx, a\nmov ax, [a]\ndb 0xF0, 0x39, 0x07\nmov al, 0\njnz n\nmov al, 2\nn:", 2},
        // A far call through a register takes its pointer at the last memory operand.
        {"call far ax",
         "mov bx, pointer\nmov ax, [bx]\ndb 0xFF, 0xD8\nmov al, 0\njmp n\npointer: dw target, "
         "0x1000\n"
         "target: mov al, 3\nn:",
         3},
        {"salc", "stc\ndb 0xD6\nand al, 4", 4},
        {"0x60 as jo", "mov al, 0x7F\nadd al, 1\ndb 0x60, 2\nmov al, 0\nmov al, 5", 5},
        // PUSH SP stores SP after the decrement.
        {"push sp", "mov bx, sp\npush sp\npop ax\nsub bx, ax\nmov al, bl", 2},
        {"shift count unmasked",
         "mov ax, 1\nmov cl, 33\nshl ax, cl\nmov al, 6\njz n\nmov al, 0\nn:", 6},
        {"ret as 0xC1", "call f\nmov al, 7\njmp n\nf: db 0xC1\nn:", 7},
    };
    for (const Case &c : cases) {
        std::string source = std::string(c.source) + kExit + "a: dw 0x1234\n";
        Program r(source);
        EXPECT_EQ(r.result.stop, vm::Stop::Exited) << c.name << ": " << r.result.message;
        EXPECT_EQ(r.result.exit_code, c.code) << c.name;
    }
}

// The VGA DAC through its ports is the palette the BIOS sets and reads.
TEST(Cpu, DacPortsShareThePaletteWithTheBios) {
    Program r(std::string(R"(
        mov dx, 0x3C8
        mov al, 200
        out dx, al
        inc dx
        mov al, 0x3F
        out dx, al
        mov al, 0x20
        out dx, al
        mov al, 0x41
        out dx, al
        mov ax, 0x1010
        mov bx, 7
        mov dh, 1
        mov ch, 2
        mov cl, 3
        int 0x10
        mov dx, 0x3C7
        mov al, 7
        out dx, al
        mov dx, 0x3C9
        in al, dx
        mov bl, al
        in al, dx
        add bl, al
        in al, dx
        add bl, al
        mov al, bl)") +
              kExit);
    EXPECT_EQ(exit_code(r), 6);
    EXPECT_EQ(r.m().dac(200), (std::array<uint8_t, 3>{0x3F, 0x20, 0x01}));
}

// The retrace bit comes and goes with the virtual clock, so a wait for it ends; the timer
// counts down; the keyboard controller shows the key waiting; other ports read 0xFF.
TEST(Cpu, StatusPorts) {
    Program retrace(std::string(R"(
        mov dx, 0x3DA
    in_retrace:
        in al, dx
        test al, 8
        jnz in_retrace
    before:
        in al, dx
        test al, 8
        jz before
        mov al, 1)") +
                    kExit);
    EXPECT_EQ(exit_code(retrace), 1);

    Program timer(std::string(R"(
        mov al, 0
        out 0x43, al
        in al, 0x40
        mov bl, al
        in al, 0x40
        mov bh, al
        mov cx, 1000
    l:  loop l
        mov al, 0
        out 0x43, al
        in al, 0x40
        mov ah, al
        in al, 0x40
        xchg al, ah
        sub bx, ax
        mov al, 0
        jz n
        cmp bx, 1000
        jae n
        mov al, 1
    n:)") + kExit);
    EXPECT_EQ(exit_code(timer), 1); // counted down in between, by about 240

    Program keys(std::string("in al, 0x60\nmov bl, al\nin al, 0x64\nand al, 1\nadd al, bl") + kExit,
                 "a");
    EXPECT_EQ(keys.result.stop, vm::Stop::Exited) << keys.result.message;
    EXPECT_EQ(keys.result.exit_code, 0x1E + 1); // 'a' is scan code 0x1E

    Program nothing(std::string("mov dx, 0x2F8\nin al, dx\nout dx, al") + kExit);
    EXPECT_EQ(exit_code(nothing), 0xFF);
}
