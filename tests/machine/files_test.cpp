// The DOS handle functions and the sandbox around the run directory.
#include "harness.h"
#include "machine/devices/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <random>

using namespace vmtest;

namespace {

// Macros for the test programs: each DOS call stores AX and the carry flag at [slot].
const char *kMacros = R"(
%macro dos 1
    int 0x21
    mov [%1], ax
    pushf
    pop ax
    and ax, 1
    mov [%1+2], ax
%endmacro
)";

// The two words that `dos` leaves at a slot: AX first, then the carry flag, which is bit 0 of the
// flags, two bytes on. Slots must therefore lie at least 4 bytes apart, as 0x400 and 0x404 do. The
// macro ends with the flag in AX, so a program that needs a result, such as a new handle, loads it
// back from the slot.
struct Result {
    uint16_t ax;
    bool carry;
};

// The slot is an offset in the program's own segment, as in its `[slot]`. The sum is an int, so
// the cast brings it back to 16 bits.
Result at(vm::Machine &m, uint16_t slot) { return {m.word(slot), m.word(uint16_t(slot + 2)) != 0}; }

} // namespace

// One program makes all the calls and the checks come after it, so each slot depends on the calls
// before. The file is 11 bytes long: the read of 100 at position 6 gives 5, and the seek from the
// end takes CX:DX = 0xFFFFFFFB, which is -5, to 6. The last open gets handle 5 again because the
// close freed it.
TEST(Files, CreateWriteSeekReadClose) {
    Program r(std::string(kMacros) + R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        dos 0x400                 ; create: handle 5
        mov bx, [0x400]
        mov ah, 0x40
        mov cx, 11
        mov dx, text
        dos 0x404                 ; write 11
        mov ax, 0x4200
        xor cx, cx
        mov dx, 6
        dos 0x408                 ; seek to 6
        mov ah, 0x3F
        mov cx, 100
        mov dx, 0x500
        dos 0x40C                 ; read 5: "world"
        mov ah, 0x3F
        mov cx, 100
        mov dx, 0x500
        dos 0x410                 ; read 0 at the end
        mov ax, 0x4202
        mov cx, 0xFFFF
        mov dx, 0xFFFB
        dos 0x414                 ; seek end-5: 6
        mov [0x418], dx
        mov ax, 0x4201
        xor cx, cx
        xor dx, dx
        dos 0x41C                 ; current: 6
        mov ah, 0x40
        xor cx, cx
        dos 0x420                 ; write 0 bytes truncates at 6
        mov ah, 0x3E
        dos 0x424                 ; close
        mov ah, 0x3E
        dos 0x428                 ; close again: invalid handle
        mov ax, 0x3D00
        mov dx, lower
        dos 0x42C                 ; open read-only by another case
        mov bx, [0x42C]
        mov ah, 0x40
        mov cx, 1
        mov dx, text
        dos 0x430                 ; write on a read-only handle: access denied
        int 0x20
    name: db 'out.txt', 0
    lower: db 'OuT.TxT', 0
    text: db 'hello world'
    )");
    // Without a normal exit the later slots were not filled in, so nothing below would mean
    // anything.
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    vm::Machine &m = r.m();
    struct Expect {
        uint16_t slot;
        uint16_t ax;
        bool carry;
    } expects[] = {
        {0x400, 5, false},      {0x404, 11, false}, {0x408, 6, false}, {0x40C, 5, false},
        {0x410, 0, false},      {0x414, 6, false},  {0x41C, 6, false}, {0x420, 0, false},
        {0x424, 0x3E00, false}, {0x428, 6, true},   {0x42C, 5, false}, {0x430, 5, true},
    };
    // The carry tells how to read AX: in 0x42C the 5 is a handle, in 0x430 it is the error access
    // denied.
    for (const Expect &e : expects) {
        Result got = at(m, e.slot);
        EXPECT_EQ(got.carry, e.carry) << std::hex << "slot " << e.slot;
        // For the write of 0 bytes and the first close just the carry is compared; their AX values
        // in the table are not.
        if (e.slot != 0x420 && e.slot != 0x424) {
            EXPECT_EQ(got.ax, e.ax) << std::hex << "slot " << e.slot;
        }
    }
    // A seek returns a 32-bit position in DX:AX. Slot 0x414 has the low word and this is the high
    // one, stored after the macro, which leaves DX alone.
    EXPECT_EQ(m.word(0x418), 0);
    // `memory` takes a linear address, hence segment * 16 + offset. The second read used the same
    // buffer but moved 0 bytes, so the text of the first is still there.
    auto got = m.memory(m.segment() * 16 + 0x500, 5);
    EXPECT_EQ(std::string(got.begin(), got.end()), "world");
    // Created in upper case, as DOSBox does, and truncated at 6.
    EXPECT_EQ(r.dir.names(), std::vector<std::string>{"OUT.TXT"});
    // The write of 0 bytes at 6 cut off "world", and the refused write through the read-only
    // handle added nothing.
    EXPECT_EQ(r.dir.read("OUT.TXT"), "hello ");
}

// The host file has a lower-case name and the program asks for it in upper case, first with open
// and then with create. The create comes while the first handle is still open.
TEST(Files, OpenFindsHostNamesWithoutRegardToCase) {
    TempDir dir;
    dir.write("data.txt", "abc");
    vm::Machine m(dir.path.string());
    ASSERT_TRUE(m.load_com(assemble(std::string(kMacros) + R"(
        mov ax, 0x3D02
        mov dx, name
        dos 0x400
        mov bx, [0x400]
        mov ah, 0x3F
        mov cx, 10
        mov dx, 0x500
        dos 0x404
        mov ah, 0x3C              ; create an existing name truncates the host file
        xor cx, cx
        mov dx, name
        dos 0x408
        int 0x20
    name: db 'DATA.TXT', 0
    )")));
    ASSERT_EQ(m.run().stop, vm::Stop::Exited);
    // The program asks for 10 bytes; the file has 3, and AX is the number read.
    EXPECT_EQ(m.word(0x404), 3);
    EXPECT_EQ(m.byte(0x500), 'a');
    // A create that looked for the exact spelling would leave a second file, DATA.TXT, beside this
    // one.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.txt"});
    EXPECT_EQ(dir.read("data.txt"), "");
}

// Each case runs in a program and a directory of its own, so no handle or file carries over to the
// next.
TEST(Files, ErrorCodes) {
    struct Case {
        const char *call; // AH, AL set up; the name is at `name`
        const char *name;
        // The DOS error expected in AX: 1 invalid function, 2 file not found, 3 path not found, 5
        // access denied, 6 invalid handle, 0x0C invalid access mode.
        uint16_t error;
    } cases[] = {
        {"mov ax, 0x3D00", "MISSING.TXT", 2},
        {"mov ax, 0x3D03", "X.TXT", 0x0C},
        {"mov ax, 0x3D04", "X.TXT", 0x0C}, // DOSBox refuses 4 too
        {"mov ax, 0x3D00", "", 2},
        {"mov ax, 0x3D00", "SUB\\X.TXT", 3},
        {"mov ax, 0x3C00", "TOOLONGNAME.TXT", 3},
        {"mov ax, 0x3C00", "A.TEXT", 3},
        {"mov ax, 0x3C00", "A*.TXT", 3},
        {"mov ax, 0x3C00", "A B", 3},
        {"mov ax, 0x3C00", "D:X", 3},
        {"mov ax, 0x3C00", "CON", 5},
        {"mov ax, 0x3C00", "nul.txt", 5},
        {"mov ax, 0x3C00", "LPT1", 5},
        {"mov ah, 0x3E\nmov bx, 7", "", 6},
        {"mov ah, 0x3F\nmov bx, 300\nmov cx, 1", "", 6},
        {"mov ah, 0x40\nmov bx, 19\nmov cx, 1", "", 6},
        {"mov ax, 0x4203\nmov bx, 1", "", 1},
        {"mov ah, 0x45\nmov bx, 12", "", 6},
    };
    for (const Case &c : cases) {
        // X.TXT is created first and stays open as handle 5. The cases with a bad access mode thus
        // name a file that exists, and fail for the mode and not for a missing file. DX is set
        // after the call's own registers, so `call` must not need DX for anything but the name.
        Program r(std::string(kMacros) + "mov ah, 0x3C\nmov dx, made\nint 0x21\n" + c.call +
                  "\nmov dx, name\ndos 0x400\nint 0x20\nmade: db 'X.TXT', 0\nname: db '" + c.name +
                  "', 0");
        ASSERT_EQ(r.result.stop, vm::Stop::Exited) << c.call << " " << c.name;
        // AX alone would not do: a dup of handle 12 must fail with error 6, but 6 is also the
        // handle that a successful dup would return here, with 5 taken.
        EXPECT_TRUE(at(r.m(), 0x400).carry) << c.call << " " << c.name;
        EXPECT_EQ(at(r.m(), 0x400).ax, c.error) << c.call << " " << c.name;
        // A refused create must not leave an entry behind, neither under the bad name nor under a
        // shortened form of it.
        EXPECT_EQ(r.dir.names(), std::vector<std::string>{"X.TXT"}) << c.name;
    }
}

// The run directory is a subdirectory of the temporary one, so its parent belongs to the test too
// and a name that climbs out of it would leave a visible trace there.
TEST(Files, NamesCannotReachOutsideTheRunDirectory) {
    TempDir outer;
    std::filesystem::create_directory(outer.path / "run");
    std::string run = (outer.path / "run").string();
    // A symbolic link may be made before its target exists; the target is written on the next
    // line.
    std::filesystem::create_symlink(outer.path / "secret.txt", outer.path / "run" / "LINK.TXT");
    outer.write("secret.txt", "secret");
    // The full host path of a file that does not exist, tried as a DOS name.
    std::string victim = (outer.path / "X").string();
    // /tmp is shared with other programs, so the test compares the state before and after and does
    // not demand that the file be absent.
    bool tmp_x_existed = std::filesystem::exists("/tmp/x");
    vm::Machine m(run);
    // Tries each name with create and open for writing; counts the calls that failed.
    std::string names[] = {"..\\X", "../X", "/tmp/x", victim,     "C:\\X", "C:..\\X",
                           "..",    "NUL",  "CLOCK$", "LINK.TXT", "D:X"};
    // SI counts the failures: `adc si, 0` adds the carry flag, which DOS sets when a call fails.
    std::string prog = std::string(kMacros) + "xor si, si\n";
    for (size_t i = 0; i < std::size(names); i++) {
        prog +=
            "mov ah, 0x3C\nxor cx, cx\nmov dx, n" + std::to_string(i) + "\nint 0x21\nadc si, 0\n";
        prog += "mov ax, 0x3D01\nmov dx, n" + std::to_string(i) + "\nint 0x21\nadc si, 0\n";
    }
    prog += "mov [0x400], si\nint 0x20\n";
    // The names follow the final `int 0x20`, so they are not run as code. Code and names together
    // must end below 0x400, where the count is stored.
    for (size_t i = 0; i < std::size(names); i++)
        prog += "n" + std::to_string(i) + ": db '" + names[i] + "', 0\n";
    ASSERT_TRUE(m.load_com(assemble(prog)));
    ASSERT_EQ(m.run().stop, vm::Stop::Exited);
    // Both calls must fail for each name: 11 names give 22.
    EXPECT_EQ(m.word(0x400), 2 * std::size(names));
    // A create that followed LINK.TXT would have emptied this file.
    EXPECT_EQ(outer.read("secret.txt"), "secret");
    EXPECT_FALSE(std::filesystem::exists(outer.path / "X"));
    EXPECT_EQ(std::filesystem::exists("/tmp/x"), tmp_x_existed);
    std::vector<std::string> left;
    for (auto &e : std::filesystem::directory_iterator(run))
        left.push_back(e.path().filename().string());
    // The link is still there, and no refused name turned into a file inside the run directory,
    // such as a plain X.
    EXPECT_EQ(left, std::vector<std::string>{"LINK.TXT"});
}

// A dup is a second number for the same open file, so moving one handle moves the other. A
// separate open would have a position of its own, and handle 6 would then report 0 and not 3.
TEST(Files, DupSharesThePositionAndHandlesRunOut) {
    Program r(std::string(kMacros) + R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        mov bx, ax
        mov ah, 0x45
        dos 0x400                 ; dup: handle 6
        mov ah, 0x40
        mov cx, 3
        mov dx, name
        int 0x21                  ; write 3 through handle 5
        mov bx, [0x400]
        mov ax, 0x4201
        xor cx, cx
        xor dx, dx
        dos 0x404                 ; position through handle 6: 3
        mov di, 0x410
    more:                         ; open until DOS runs out of handles
        mov ax, 0x3D00
        mov dx, name
        int 0x21
        jc full
        inc word [0x40C]
        jmp more
    full:
        mov [0x40E], ax
        int 0x20
    name: db 'F.DAT', 0
    )");
    ASSERT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    EXPECT_EQ(r.m().word(0x400), 6);
    EXPECT_EQ(r.m().word(0x404), 3);
    // The table has 20 handles: 0 to 4 are open from the start, 5 and 6 are the create and the
    // dup. The program counts with `inc` and does not clear the word first, so it relies on memory
    // that starts as zero.
    EXPECT_EQ(r.m().word(0x40C), 13); // handles 7..19
    // DOS error 4, too many open files.
    EXPECT_EQ(r.m().word(0x40E), 4);
}

// The program has no exit of its own: it writes 1000 bytes at a time until the machine stops it.
TEST(Files, WriteCapStopsTheRun) {
    TempDir dir;
    vm::Machine m(dir.path.string());
    ASSERT_TRUE(m.load_com(assemble(R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        mov bx, ax
    again:
        mov ah, 0x40
        mov cx, 1000
        mov dx, 0
        int 0x21
        jmp again
    name: db 'BIG', 0
    )")));
    vm::Limits limits;
    // Ten writes of 1000 fill the cap exactly and are allowed; the eleventh goes over it and ends
    // the run.
    limits.max_file_bytes = 10000;
    vm::RunResult r = m.run(limits);
    EXPECT_EQ(r.stop, vm::Stop::WriteLimit);
    EXPECT_EQ(vm::exit_status(r), 122);
    // The bytes written before the stop are kept, and the write that crossed the cap adds none.
    EXPECT_EQ(std::filesystem::file_size(dir.path / "BIG"), 10000u);
}

TEST(Files, NewFilesOfARunAreCapped) {
    // Creates and closes XAAA, XAAB, ... until a create fails; ends with the error code. (The
    // X keeps the names clear of devices such as AUX.)
    Program p(R"(
    again:
        mov ah, 0x3C
        xor cx, cx
        mov dx, fname
        int 0x21
        jc failed
        mov bx, ax
        mov ah, 0x3E
        int 0x21
        mov si, fname + 3
    next:
        inc byte [si]
        cmp byte [si], 'Z' + 1
        jne again
        mov byte [si], 'A'
        dec si
        jmp next
    failed:
        mov ah, 0x4C
        int 0x21
    fname: db 'XAAA', 0
    )",
              "", 50'000'000);
    // Every file is closed before the next create, so the loop cannot end early for want of
    // handles.
    EXPECT_EQ(p.result.stop, vm::Stop::Exited) << p.result.message;
    // The failed create returns its error in AX. Setting AH to 0x4C keeps AL, so the error becomes
    // the exit code.
    EXPECT_EQ(p.result.exit_code, 5); // access denied
    // The count is exact: the create that failed left no file.
    EXPECT_EQ(p.dir.names().size(), size_t(vm::kMaxNewFiles));
}

// Positions stay within 0..2^31-1 as DOSBox keeps them, and a write or truncation beyond the
// end counts the gap it leaves against the cap: no huge sparse file from one byte.
TEST(Files, SeeksFarBeyondTheEndCannotBypassTheWriteCap) {
    // The cap is 1000 bytes in each case. A gap of 900 and 101 bytes make 1001, one too many, so
    // nothing is written; a gap of 100 and 1 byte make 101 and fit. A seek whose target falls
    // outside the range puts the position at 0: the second move by 0x7FFFFFFF does so, and the
    // byte written next lands at 0 and leaves both size and position at 1.
    struct Case {
        const char *name;
        const char *code; // BX is the handle of a new empty file; DX:AX is stored at 0x400
        vm::Stop stop;
        uintmax_t size;
        // Compared just for the cases that exit; where the cap ends the run it shows where the
        // write was tried.
        uint32_t position;
    } cases[] = {
        {"one byte at 1.75 GiB",
         "mov ax, 0x4200\nmov cx, 0x7000\nxor dx, dx\nint 0x21\n"
         "mov ah, 0x40\nmov cx, 1\nint 0x21",
         vm::Stop::WriteLimit, 0, 0x70000000},
        {"truncation to 1.75 GiB",
         "mov ax, 0x4200\nmov cx, 0x7000\nxor dx, dx\nint 0x21\n"
         "mov ah, 0x40\nxor cx, cx\nint 0x21",
         vm::Stop::WriteLimit, 0, 0x70000000},
        {"a small gap fits",
         "mov ax, 0x4200\nxor cx, cx\nmov dx, 100\nint 0x21\n"
         "mov ah, 0x40\nmov cx, 1\nint 0x21",
         vm::Stop::Exited, 101, 101},
        {"the cap counts gap and bytes",
         "mov ax, 0x4200\nxor cx, cx\nmov dx, 900\nint 0x21\n"
         "mov ah, 0x40\nmov cx, 101\nint 0x21",
         vm::Stop::WriteLimit, 0, 900},
        {"past 2 GiB from the current position",
         "mov si, 2\nl: mov ax, 0x4201\nmov cx, 0x7FFF\nmov dx, 0xFFFF\nint 0x21\n"
         "mov [0x400], ax\nmov [0x402], dx\ndec si\njnz l\nmov ah, 0x40\nmov cx, 1\nint 0x21",
         vm::Stop::Exited, 1, 1},
        {"to the last position", "mov ax, 0x4200\nmov cx, 0x7FFF\nmov dx, 0xFFFF\nint 0x21",
         vm::Stop::Exited, 0, 0x7FFFFFFF},
        {"to 2 GiB from the end",
         "mov ax, 0x4202\nmov cx, 0x8000\nxor dx, dx\nint 0x21\n"
         "mov [0x400], ax\nmov [0x402], dx",
         vm::Stop::Exited, 0, 0},
    };
    for (const Case &c : cases) {
        TempDir dir;
        vm::Machine m(dir.path.string());
        // The case's code must keep BX, since the handle is used once more after it. The closing
        // seek by 0 from the current position overwrites whatever was stored at 0x400, so the test
        // sees the position after the whole case and not the result of its last call.
        ASSERT_TRUE(m.load_com(assemble(std::string(R"(
            mov ah, 0x3C
            xor cx, cx
            mov dx, name
            int 0x21
            mov bx, ax
            )") + c.code + R"(
            mov [0x400], ax
            mov [0x402], dx
            mov ax, 0x4201
            xor cx, cx
            xor dx, dx
            int 0x21
            mov [0x400], ax
            mov [0x402], dx
            int 0x20
        name: db 'GAP.DAT', 0
        )")));
        vm::Limits limits;
        // Ends a case whose program would go on without end.
        limits.max_instructions = 100000;
        limits.max_file_bytes = 1000;
        vm::RunResult r = m.run(limits);
        EXPECT_EQ(r.stop, c.stop) << c.name << ": " << r.message;
        EXPECT_EQ(std::filesystem::file_size(dir.path / "GAP.DAT"), c.size) << c.name;
        // The write limit stops the run inside the write, before the closing seek has stored a
        // position.
        if (r.stop == vm::Stop::Exited) {
            // The cast comes before the shift because a 16-bit word would be promoted to a signed
            // int. 0x7FFF and 0xFFFF give 0x7FFFFFFF.
            EXPECT_EQ(uint32_t(m.word(0x402)) << 16 | m.word(0x400), c.position) << c.name;
        }
    }
}

// What is not a regular file with one name is refused with access denied by open (each access)
// and create, and is never opened on the host: a hard link may be a host file outside the
// directory, and opening a FIFO or a device can block or act.
TEST(Files, EntriesThatAreNotPlainFilesAreRefusedUnopened) {
    TempDir outer;
    std::filesystem::create_directory(outer.path / "run");
    std::filesystem::path run = outer.path / "run";
    outer.write("secret", "secret");
    std::filesystem::create_hard_link(outer.path / "secret", run / "LINKED");
    std::filesystem::create_symlink(outer.path / "secret", run / "SYM");
    std::filesystem::create_directory(run / "SUB");
    // Opening this for reading on the host would wait for a writer, and there is none, so a wrong
    // open shows as a hang.
    ASSERT_EQ(mkfifo((run / "PIPE").c_str(), 0644), 0);
    std::vector<std::string> names = {"LINKED", "SYM", "SUB", "PIPE"};
    // Root can make a device node (a null device) as well; others cannot.
    if (mknod((run / "DEV").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("DEV");
    for (const std::string &name : names) {
        vm::Machine m(run.string());
        ASSERT_TRUE(m.load_com(assemble(std::string(kMacros) + R"(
            mov ax, 0x3D00
            mov dx, name
            dos 0x400
            mov ax, 0x3D01
            mov dx, name
            dos 0x404
            mov ax, 0x3D02
            mov dx, name
            dos 0x408
            mov ah, 0x3C
            xor cx, cx
            mov dx, name
            dos 0x40C
            int 0x20
        name: db ')" + name + "', 0")));
        // The counter is shared by all machines of the process. It is taken after loading, so the
        // difference counts the opens of this run alone.
        uint64_t opens = vm::host_file_calls().opens;
        ASSERT_EQ(m.run().stop, vm::Stop::Exited);
        // Four slots: open for reading, for writing and for both, then create.
        for (uint16_t slot = 0x400; slot <= 0x40C; slot += 4) {
            EXPECT_TRUE(at(m, slot).carry) << name << " " << std::hex << slot;
            EXPECT_EQ(at(m, slot).ax, 5) << name << " " << std::hex << slot;
        }
        EXPECT_EQ(vm::host_file_calls().opens, opens) << name;
    }
    // A create through LINKED or SYM would have emptied it.
    EXPECT_EQ(outer.read("secret"), "secret");
    // Still 2: the create did not replace the link with a new file either.
    EXPECT_EQ(std::filesystem::hard_link_count(outer.path / "secret"), 2u);
}

// A byte-at-a-time copy of a 100 KB file costs a few host reads and writes, not one per byte.
TEST(Files, ByteAtATimeReadsAndWritesAreBuffered) {
    TempDir dir;
    std::string data;
    // The pattern repeats every 251 bytes, a prime, so it does not line up with blocks whose size
    // is a power of two: 4096 bytes on it has moved by 80 places. A block copied to the wrong
    // place or copied twice would show in the last comparison.
    for (int i = 0; i < 100000; i++) data += char(i * 7 % 251);
    dir.write("IN.DAT", data);
    vm::Machine m(dir.path.string());
    ASSERT_TRUE(m.load_com(assemble(R"(
        mov ax, 0x3D00
        mov dx, source
        int 0x21
        mov si, ax
        mov ah, 0x3C
        xor cx, cx
        mov dx, target
        int 0x21
        mov di, ax
    l:  mov ah, 0x3F
        mov bx, si
        mov cx, 1
        mov dx, one
        int 0x21
        or ax, ax
        jz done
        mov ah, 0x40
        mov bx, di
        mov cx, 1
        int 0x21
        jmp l
    done:
        int 0x20
    source: db 'IN.DAT', 0
    target: db 'OUT.DAT', 0
    one: db 0
    )")));
    // The counts run on for the whole process, so the test works with differences.
    vm::HostFileCalls before = vm::host_file_calls();
    vm::Limits limits;
    // The loop takes 12 instructions a byte, about 1.2 million for the file, well below this
    // limit.
    limits.max_instructions = 10'000'000;
    ASSERT_EQ(m.run(limits).stop, vm::Stop::Exited);
    // The program makes 100001 DOS reads, the last one finding the end, so a host read has to
    // bring in about 10000 bytes on average.
    EXPECT_LE(vm::host_file_calls().reads - before.reads, 10u);
    // Pending bytes also go out every 0.1 s, which a slow (sanitizer) build sees a few times.
    EXPECT_LE(vm::host_file_calls().writes - before.writes, 200u);
    // The program exits without closing OUT.DAT; the end of the run has to write what is pending.
    EXPECT_EQ(dir.read("OUT.DAT"), data);
}

// The cache is invisible: every handle of a file sees what the others wrote, sizes and seeks
// to the end count pending bytes, truncation and gaps behave as on the host, and what was
// written is on the host as soon as the run stops, however it stops.
TEST(Files, BufferedBytesAreSeenByEveryHandleAndReachTheHost) {
    // A and B come from separate opens, so each has its own position, but they must share one view
    // of the contents. A stands at 5 after its write, which is why its later read starts at the
    // gap B left.
    Program r(std::string(kMacros) + R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        mov si, ax                ; handle A
        mov ax, 0x3D02
        mov dx, name
        int 0x21
        mov di, ax                ; handle B, opened separately
        mov ah, 0x40
        mov bx, si
        mov cx, 5
        mov dx, hello
        int 0x21                  ; A writes "hello"
        mov ah, 0x3F
        mov bx, di
        mov cx, 10
        mov dx, 0x500
        dos 0x400                 ; B reads 5: "hello"
        mov ax, 0x4202
        mov bx, di
        xor cx, cx
        xor dx, dx
        dos 0x404                 ; B's end: 5
        mov ax, 0x4200
        mov bx, di
        xor cx, cx
        mov dx, 8
        int 0x21
        mov ah, 0x40
        mov bx, di
        mov cx, 2
        mov dx, hello
        int 0x21                  ; B writes "he" at 8: "hello\0\0\0he"
        mov ah, 0x3F
        mov bx, si
        mov cx, 10
        mov dx, 0x510
        dos 0x408                 ; A reads 5 from 5: "\0\0\0he"
        mov ax, 0x4200
        mov bx, si
        xor cx, cx
        mov dx, 7
        int 0x21
        mov ah, 0x40
        mov bx, si
        xor cx, cx
        int 0x21                  ; A truncates at 7
        mov ax, 0x4202
        mov bx, di
        xor cx, cx
        xor dx, dx
        dos 0x40C                 ; B's end: 7
        mov ax, 0x4200
        mov bx, si
        xor cx, cx
        mov dx, 1
        int 0x21
        mov ah, 0x40
        mov bx, si
        mov cx, 1
        mov dx, hello + 4
        int 0x21                  ; A writes "o" at 1: "hollo\0\0"
        mov ax, 0x4200
        mov bx, di
        xor cx, cx
        xor dx, dx
        int 0x21
        mov ah, 0x3F
        mov bx, di
        mov cx, 3
        mov dx, 0x520
        dos 0x410                 ; B reads 3 from 0: "hol"
        mov ah, 0x40
        mov bx, di
        mov cx, 1
        mov dx, hello + 3
        int 0x21                  ; B writes "l" at 3, and the run ends without a close
    stay:
        jmp stay
    name: db 'SHARED.DAT', 0
    hello: db 'hello'
    )",
              "", 100'000);
    // The loop at `stay` has no exit, so the instruction limit ends the run with both handles
    // open.
    EXPECT_EQ(r.result.stop, vm::Stop::InstructionLimit) << r.result.message;
    vm::Machine &m = r.m();
    // Inside the lambda `at` is the offset, not the function of that name.
    auto bytes = [&](uint16_t at, size_t n) {
        auto v = m.memory(m.segment() * 16 + at, n);
        return std::string(v.begin(), v.end());
    };
    EXPECT_EQ(at(m, 0x400).ax, 5);
    EXPECT_EQ(bytes(0x500, 5), "hello");
    EXPECT_EQ(at(m, 0x404).ax, 5);
    EXPECT_EQ(at(m, 0x408).ax, 5);
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(bytes(0x510, 5), std::string("\0\0\0he", 5));
    // A cut the file from 10 bytes to 7, and B, asking for the end, must see it.
    EXPECT_EQ(at(m, 0x40C).ax, 7);
    EXPECT_EQ(at(m, 0x410).ax, 3);
    EXPECT_EQ(bytes(0x520, 3), "hol");
    // The cut left "hello" and two zero bytes, and A's "o" at 1 made it "hollo". No handle was
    // closed before this comparison.
    EXPECT_EQ(r.dir.read("SHARED.DAT"), std::string("hollo\0\0", 7));
}

// The window against a plain model of the file: random reads, writes (small, spanning and
// larger than the window, within, at and beyond the end) and truncations, with the host file
// compared after each flush.
TEST(Files, TheCacheAgreesWithAModelOfTheFile) {
    TempDir dir;
    // A fixed seed gives the same operations in every run, so the round and operation numbers in a
    // failure can be found again.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; round++) {
        std::string path = (dir.path / "F").string();
        std::string model(size_t(rng() % 50000), 'x');
        dir.write("F", model);
        int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct stat st;
        // The file is described by device, inode and size, which have to be those of the
        // descriptor added below.
        ASSERT_EQ(fstat(fd, &st), 0);
        {
            vm::HostFile h("F", st.st_dev, st.st_ino, st.st_size);
            h.add_fd(fd, true, true);
            // The bound itself can come up: pick(20) gives 0 to 20.
            auto pick = [&](size_t bound) { return size_t(rng() % (bound + 1)); };
            for (int op = 0; op < 400; op++) {
                // Up to 100 bytes past the end, so that writes leave gaps, truncations can
                // lengthen the file and reads can start beyond it.
                size_t pos = pick(model.size() + 100);
                // One operation in eight takes up to 80000 bytes; the others take 1 to 21.
                size_t n = rng() % 8 == 0 ? pick(80000) : 1 + pick(20);
                switch (rng() % 10) {
                case 0: {
                    ASSERT_EQ(h.truncate(int64_t(pos)), vm::HostFile::Ok);
                    // Growing fills with zeros, as a host file does.
                    model.resize(pos, '\0');
                    break;
                }
                case 1: {
                    ASSERT_EQ(h.flush(), vm::HostFile::Ok);
                    // The host file is compared just after a flush, since between flushes it may
                    // lag behind the model.
                    ASSERT_EQ(dir.read("F"), model) << round << " " << op;
                    break;
                }
                case 2:
                case 3:
                case 4:
                case 5: {
                    std::string data(n, '\0');
                    for (char &ch : data) ch = char('a' + rng() % 26);
                    ASSERT_EQ(
                        h.write(int64_t(pos), reinterpret_cast<const uint8_t *>(data.data()), n),
                        vm::HostFile::Ok);
                    // The model is lengthened first, zeros in the gap, because `replace` puts the
                    // data over bytes that must exist: with 10 bytes and a write of 5 at 20, it
                    // grows to 25 and the data covers 20 to 24.
                    if (pos + n > model.size()) model.resize(pos + n, '\0');
                    model.replace(pos, n, data);
                    break;
                }
                default: {
                    std::vector<uint8_t> out(n);
                    size_t got = 0;
                    ASSERT_EQ(h.read(int64_t(pos), out.data(), n, &got), vm::HostFile::Ok);
                    // `substr` throws for a start beyond the end, where the read must return 0
                    // bytes. Near the end it cuts the length, as a short read does.
                    std::string want = pos < model.size() ? model.substr(pos, n) : "";
                    ASSERT_EQ(std::string(out.begin(), out.begin() + long(got)), want)
                        << round << " " << op;
                }
                }
                // Checked after each operation, so the size must count bytes that are not yet on
                // the host.
                ASSERT_EQ(h.size(), int64_t(model.size()));
            }
        }
        EXPECT_EQ(dir.read("F"), model) << round; // written when the last handle went
    }
}

// Opening and closing a file again and again while another handle keeps it open holds no
// more host descriptors than the one open file needs.
TEST(Files, ReopeningAnOpenFileHoldsNoMoreDescriptors) {
    // /proc/self/fd has one entry for each open descriptor of this process, including the one that
    // reads the listing.
    auto open_fds = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    // Taken before the machine exists; the later count comes while `r` is alive and its first
    // handle is still open, so what the machine holds is in the difference.
    auto before = open_fds();
    Program r(R"(
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21                  ; kept open
        mov si, 3000
    l:  mov ax, 0x3D02
        mov dx, name
        int 0x21
        jc failed
        mov bx, ax
        mov ah, 0x3E
        int 0x21
        dec si
        jnz l
        int 0x20
    failed:
        mov ah, 0x4C
        int 0x21
    name: db 'F.DAT', 0
    )",
              "", 1'000'000);
    EXPECT_EQ(r.result.stop, vm::Stop::Exited) << r.result.message;
    // A failed open would end the program with its DOS error as the exit code. One descriptor kept
    // for each of the 3000 rounds would pass the usual limit of 1024 for a process and end up
    // there.
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_LE(open_fds() - before, 4); // the directory, the open file, the listing's
}
