// File, device and console I/O statements: the code they emit, and what programs do with
// files, the keyboard and the screen in the machine.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The code of a program that declares h (0x11A) and x (0x11C) before `statements`.
std::string code_with(const std::string &statements) {
    // FIN is followed by a line end because a last token that runs into the end of the source is
    // lost.
    return code_hex("*h = 0 ; *x = 0 ; " + statements + " ; FIN\n");
}

struct CodeCase {
    const char *statements;
    const char *bytes;
};

// "A" as the first string literal lives at 0x11E, right after h and x.
TEST(Io, Code) {
    // Decoded: mov bx, 0x116; mov cx, 1; or ax, ax; jnz +2; mov [bx], cx. AX holds the count that
    // the DOS read returned, so the end-of-file word at 0x116 becomes 1 only when nothing was
    // read, and a successful read does not clear it.
    const std::string eof_test = " BB 16 01 B9 01 00 0B C0 75 02 89 0F";
    // pop bx; push [bx]; pop bx. It turns the address of the handle variable, pushed at the start
    // of the statement, into the handle itself in BX, and so takes that address off the stack.
    const std::string handle = " 5B FF 37 5B";
    // Pushes the address of h, loads the condition 1 and tests it. The 75 04 skips four bytes, the
    // pop bx and the three-byte jump, so the operation runs when the condition is not zero. The
    // distance after E9 is the length of the operation: for close, 4 bytes of handle code and 4 of
    // DOS call make 08 00.
    const std::string condition = "BB 1A 01 53 B8 01 00 0B C0 75 04 5B ";
    // Omitted operands show as constants: a chunk without a size loads 0x40, that is 64 bytes, and
    // a seek without "by" loads a unit of 1. Seek multiplies with imul and moves DX:AX to CX:DX,
    // so the offset is a signed 32-bit product. Flush duplicates the handle (AH 0x45) and closes
    // the duplicate, which leaves the program's own handle open.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out tty x", "BB 1C 01 FF 37 8B 1E 18 01 30 FF 58 B4 0E CD 10"},
        {"out file(h) x",
         "BB 1A 01 53 BB 1C 01 FF 37 BB 06 01 58 89 07 89 DA" + handle + " B4 40 B9 01 00 CD 21"},
        {"in tty x", "BB 1C 01 32 E4 CD 16 88 07"},
        {"in file(h) x",
         "BB 1A 01 53 BB 1C 01 89 DA" + handle + " B4 3F B9 01 00 CD 21" + eof_test},
        {"in chunk(h, 10) x",
         "BB 1A 01 53 B8 0A 00 50 BB 1C 01 89 DA 59" + handle + " B4 3F CD 21" + eof_test},
        {"in chunk(h) x",
         "BB 1A 01 53 B8 40 00 50 BB 1C 01 89 DA 59" + handle + " B4 3F CD 21" + eof_test},
        {"create(h) = \"A\"", "BB 1A 01 53 B8 1E 01 89 C2 31 C9 B4 3C CD 21 5B 89 07"},
        {"open(h) = \"A\"",
         "BB 1A 01 53 B8 1E 01 89 C2 B8 00 3D CD 21 5B 89 07 BB 16 01 33 C0 89 07"},
        // A data file is opened for reading and writing.
        {"data(h) = \"A\"",
         "BB 1A 01 53 B8 1E 01 89 C2 B8 02 3D CD 21 5B 89 07 BB 16 01 33 C0 89 07"},
        // A zero condition drops the handle variable's address and jumps over the operation.
        {"close(h) = 1", condition + "E9 08 00" + handle + " B4 3E CD 21"},
        {"eof(h) = 1", condition + "E9 0D 00 31 C9 31 D2" + handle + " B8 02 42 CD 21"},
        {"flush(h) = 1", condition + "E9 0E 00" + handle + " B4 45 CD 21 89 C3 B4 3E CD 21"},
        {"flush tty", "B8 00 0C CD 21"},
        {"seek(h by 128) = 3",
         "BB 1A 01 53 B8 80 00 50 B8 03 00 5A F7 EA 89 D1 89 C2" + handle + " B8 00 42 CD 21"},
        {"seek(h) = 3",
         "BB 1A 01 53 B8 01 00 50 B8 03 00 5A F7 EA 89 D1 89 C2" + handle + " B8 00 42 CD 21"},
        {"print \"A\", EoL",
         "B8 1E 01 50 5E B4 0E 8A 04 0A C0 74 0C 8B 1E 18 01 30 FF CD 10 46 E9 EE FF "
         "8B 1E 18 01 30 FF B4 0E B0 0D CD 10 B0 0A CD 10"},
        {"print @(2, 3)", "B8 02 00 50 B8 03 00 89 C2 4A 58 48 8A F0 B4 02 31 DB CD 10"},
        // A row alone is dropped.
        {"print @(2)", "B8 02 00 32 C0 B4 4C"},
    };
    // The bytes are looked for anywhere in the code, since the prologue and the two declarations
    // come before them and the exit after them.
    for (const auto &[statements, bytes] : cases) {
        std::string code = code_with(statements);
        EXPECT_NE(code.find(bytes), std::string::npos)
            << statements << "\n  expected " << bytes << "\n  in " << code;
    }
}

// Being in this unnamed namespace, it is found by the tests here ahead of the write_file that
// harness.h brings in. The stream is a temporary, so the file is closed before the function
// returns and a program run next sees all of it.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// I/O statements push handle addresses and sizes, so a push without its pop on any path taken
// shows as an SP other than 0xFFFE. A failed ASSERT leaves only this helper, not the test that
// called it.
void expect_balanced(const Program &p) {
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

TEST(Io, WriteThenReadBackToTheEnd) {
    std::string dir = temp_dir();
    // The flag is set only by a read that gets nothing, so the loop needs one read before it and
    // one at the end of each round. Three bytes are stored, the fourth read sets the flag, and the
    // next test of the condition ends the loop with n at 3.
    Program p = run("*h = 0 ; *c = 0 ; *n = 0 ; *buf * 16 = 0 ; *q = ^buf ;\n"
                    "create(h) = \"out.txt\" ; out file(h) 72 ; out file(h) 361 ;\n"
                    "out file(h) 10 ; close(h) = 1 ;\n"
                    "open(h) = \"out.txt\" ; in file(h) c ;\n"
                    "while eof = 0 { q^ BYTE = c ; q += 1 ; n += 1 ; in file(h) c } ;\n"
                    "close(h) = 1 ; FIN\n",
                    "", dir);
    expect_balanced(p);
    // The program says "out.txt", but the host file has the upper-case name, which matters where
    // file names are case-sensitive. 361 is 256 + 105, and 105 is 'i'.
    EXPECT_EQ(read_file(dir + "/OUT.TXT"), "Hi\n"); // only the low byte of 361 is written
    EXPECT_EQ(p.var("n"), 3);
    EXPECT_EQ(text_at(p, static_cast<uint16_t>(p.cell("buf"))), "Hi\n");
    EXPECT_EQ(p.var("c"), '\n'); // the read at the end left it alone
    // The loop's last condition read the flag as 1, and reading it cleared it.
    EXPECT_EQ(p.machine->word(0x116), 0);
}

// The flag stays set through further reads until open, data or reading eof.
TEST(Io, EndOfFileFlag) {
    std::string dir = temp_dir();
    write_file(dir + "/ONE.TXT", "A");
    // The file has one byte, so the first read succeeds and a is 0. Both reads into c find the
    // end; b takes the 1 and clears it, and c then gets 0. The read into d sets the flag again,
    // for the second open to clear.
    Program p = run("*h = 0 ; *x = 4660 ; *a = 0 ; *b = 0 ; *c = 0 ; *d = 0 ;\n"
                    "open(h) = \"one.txt\" ; in file(h) x ; a = eof ;\n"
                    "in file(h) c ; in file(h) c ; b = eof ; c = eof ;\n"
                    "in file(h) d ; open(h) = \"one.txt\" ; FIN\n",
                    "", dir);
    expect_balanced(p);
    EXPECT_EQ(p.var("x"), 0x1241); // one byte, the high byte kept
    EXPECT_EQ(p.var("a"), 0);
    EXPECT_EQ(p.var("b"), 1);
    EXPECT_EQ(p.var("c"), 0);
    EXPECT_EQ(p.machine->word(0x116), 0); // set by the last read, cleared by open
    // The same reads with neither eof nor a second open after them: the second read sets the flag
    // and the third leaves it set.
    Program q = run("*h = 0 ; *c = 0 ; open(h) = \"one.txt\" ; in file(h) c ; in file(h) c ;\n"
                    "in file(h) c ; FIN\n",
                    "", dir);
    expect_balanced(q);
    EXPECT_EQ(q.machine->word(0x116), 1);
}

// Up to 250 a byte's value is its own position, so a test can tell where a read took place.
// Counting restarts at 251 rather than 256, so that positions 256 apart differ: 0 holds 0, and 256
// holds 5.
std::string numbered_bytes(int n) {
    std::string bytes;
    for (int i = 0; i < n; i++) bytes += static_cast<char>(i % 251);
    return bytes;
}

TEST(Io, SeekAndPositions) {
    std::string dir = temp_dir();
    write_file(dir + "/DATA.BIN", numbered_bytes(1000));
    // Seek goes to 3 * 128 = 384 and the one-byte read moves on to 385. From 10, a read leaves 11
    // and gpos(h, 5) moves to 16, where e is read. A non-zero eof(h) goes to the end, 1000, and
    // the last seek to -1 * -5 = 5. Negative values are written as differences because the
    // language has no unary minus.
    Program p = run("*h = 0 ; *a = 0 ; *b = 0 ; *c = 0 ; *d = 0 ; *e = 0 ; *f = 0 ; *g = 0 ;\n"
                    "open(h) = \"data.bin\" ;\n"
                    "seek(h by 128) = 3 ; in file(h) a ; b = gpos(h, 0) ;\n"
                    "seek(h) = 10 ; in file(h) c ; d = gpos(h, 5) ; in file(h) e ;\n"
                    "eof(h) = 1 ; f = gpos(h, 0) ; seek(h by 0 - 1) = 0 - 5 ; g = gpos(h, 0) ;\n"
                    "FIN\n",
                    "", dir);
    expect_balanced(p);
    EXPECT_EQ(p.var("a"), 384 % 251);
    EXPECT_EQ(p.var("b"), 385);
    EXPECT_EQ(p.var("c"), 10);
    EXPECT_EQ(p.var("d"), 16); // moved 5 on from 11
    EXPECT_EQ(p.var("e"), 16);
    EXPECT_EQ(p.var("f"), 1000);
    EXPECT_EQ(p.var("g"), 5); // the product is signed
}

// A zero condition skips close, eof and flush and leaves the stack balanced; the file is
// still open and where it was.
TEST(Io, ZeroConditionsSkipTheOperation) {
    std::string dir = temp_dir();
    write_file(dir + "/DATA.BIN", numbered_bytes(100));
    // Had eof run, the position would be 100 instead of 7; had close run, the read into b would
    // fail and leave 0.
    Program p = run("*h = 0 ; *z = 0 ; *a = 0 ; *b = 0 ; open(h) = \"data.bin\" ;\n"
                    "seek(h) = 7 ; eof(h) = z ; close(h) = z ; flush(h) = z ;\n"
                    "a = gpos(h, 0) ; in file(h) b ; FIN\n",
                    "", dir);
    expect_balanced(p);
    EXPECT_EQ(p.var("a"), 7);
    EXPECT_EQ(p.var("b"), 7);
}

TEST(Io, CloseEndsTheHandle) {
    std::string dir = temp_dir();
    write_file(dir + "/DATA.BIN", numbered_bytes(100));
    Program p = run("*h = 0 ; *b = 4660 ; open(h) = \"data.bin\" ; close(h) = 1 ;\n"
                    "in file(h) b ; FIN\n",
                    "", dir);
    expect_balanced(p);
    EXPECT_EQ(p.var("b"), 4660); // the failed read changed nothing
    // A failed read returns a non-zero error code in AX, so the test after the read does not take
    // it for the end of the file.
    EXPECT_EQ(p.machine->word(0x116), 0);
}

TEST(Io, Chunks) {
    std::string dir = temp_dir();
    write_file(dir + "/DATA.BIN", numbered_bytes(100));
    // The positions go 0, 64, 74 and 100. The third chunk asks for 64 bytes and gets 26, which
    // does not set the flag; the fourth gets none and does. The variables guard and tail are
    // declared right after the arrays, to catch a store past their ends.
    Program p = run("*h = 0 ; *buf * 80 = 0 ; *guard = 4660 ; *small * 12 = 0 ; *tail = 4660 ;\n"
                    "*a = 0 ; *b = 0 ; *e = 0 ; *f = 0 ; open(h) = \"data.bin\" ;\n"
                    "in chunk(h) buf ; a = gpos(h, 0) ; in chunk(h, 10) small ;\n"
                    "b = gpos(h, 0) ; e = eof ; in chunk(h) buf ; in chunk(h) buf ; f = eof ;\n"
                    "FIN\n",
                    "", dir);
    expect_balanced(p);
    EXPECT_EQ(p.var("a"), 64);
    EXPECT_EQ(p.var("b"), 74);
    EXPECT_EQ(p.var("e"), 0);
    EXPECT_EQ(p.var("f"), 1);
    EXPECT_EQ(p.var("guard"), 4660);
    EXPECT_EQ(p.var("tail"), 4660);
    auto small = static_cast<uint16_t>(p.cell("small"));
    EXPECT_EQ(p.machine->byte(small), 64);
    EXPECT_EQ(p.machine->byte(small + 9), 73);
    // Exactly ten bytes were stored: with the default size, this one would hold 74.
    EXPECT_EQ(p.machine->byte(small + 10), 0);
    // The third chunk read the last 26 bytes (74..99) over the start of buf.
    auto buf = static_cast<uint16_t>(p.cell("buf"));
    EXPECT_EQ(p.machine->byte(buf), 74);
    EXPECT_EQ(p.machine->byte(buf + 25), 99);
    // Byte 26 is still the first chunk's, since a short read stores only the bytes it got.
    EXPECT_EQ(p.machine->byte(buf + 26), 26);
}

// A data file is read and updated in place through one handle.
TEST(Io, DataFileIsReadAndUpdated) {
    std::string dir = temp_dir();
    write_file(dir + "/STOCK.DAT", "abc");
    // Reading 'a' moves to position 1; the seek sets that position explicitly before the write. 97
    // - 32 is 65, so 'A' replaces 'b' and the bytes around it stay.
    Program p = run("*h = 0 ; *c = 0 ; data(h) = \"stock.dat\" ; in file(h) c ;\n"
                    "seek(h) = 1 ; out file(h) c - 32 ; close(h) = 1 ; FIN\n",
                    "", dir);
    expect_balanced(p);
    EXPECT_LT(p.var("h"), 20); // a handle, not an error code
    EXPECT_EQ(read_file(dir + "/STOCK.DAT"), "aAc");
}

// Watched destinations run their watcher once per store; handle stores run none.
TEST(Io, InputRunsTheWatcher) {
    std::string dir = temp_dir();
    write_file(dir + "/DATA.BIN", numbered_bytes(100));
    // x never becomes 77, so each store into it meets the watcher's condition: the key gives 113,
    // the file byte 0, and the chunk 1 and 2 in the first word, 513. The 64 bytes of the chunk
    // count as one store. The handle from open also meets its condition, yet k stays 0.
    Program p = run("*x * 80 = 0 ; *h = 0 ; *n = 0 ; *k = 0 ; should x <> 77 { n += 1 } ;\n"
                    "should h <> 0 { k += 1 } ; open(h) = \"data.bin\" ;\n"
                    "in tty x ; in file(h) x ; in chunk(h) x ; FIN\n",
                    "q", dir);
    expect_balanced(p);
    EXPECT_EQ(p.var("n"), 3);
    EXPECT_EQ(p.var("k"), 0);
}

TEST(Io, Teletype) {
    // 321 is 256 + 65, and only the low byte, 'A', is written. The empty string prints nothing.
    // EoL sends a carriage return and a line feed, which the captured output shows as one "\n".
    Program p = run("out tty 321 ; print \"BC\", EoL, \"\", \"D\" ; FIN\n");
    expect_balanced(p);
    EXPECT_EQ(p.machine->console_output(), "ABC\nD");
    EXPECT_EQ(p.machine->screen_text().substr(0, 6), "ABC\nD\n");
}

TEST(Io, CursorPositions) {
    struct Case {
        const char *items;
        int row, column;
    } cases[] = {
        {"@(1, 1)", 0, 0},
        {"@(25, 80)", 24, 79},
        {"@(5, 10), \"X\"", 4, 10},
        {"@(3, 4), @(7)", 2, 3}, // a row alone moves nothing
    };
    for (const Case &c : cases) {
        // Printing "zz" first takes the cursor away from the origin, so that @(1, 1) has to move
        // it back. Programs count rows and columns from 1 and the machine from 0; in the third
        // case "X" is printed at column 9 and leaves the cursor at 10.
        Program p = run("print \"zz\" ; print " + std::string(c.items) + " ; FIN\n");
        expect_balanced(p);
        EXPECT_EQ(p.machine->cursor(), std::make_pair(c.row, c.column)) << c.items;
    }
    Program p = run("print @(5, 10), \"X\" ; FIN\n");
    EXPECT_EQ(p.machine->character(4, 9), 'X');
}

TEST(Io, PollAndFlushTheKeyboard) {
    // Two keys are queued, so the flush has to discard what is waiting, not just one key. Poll
    // gives 255 when a key waits and 0 when none does.
    Program p = run("*a = poll tty ; flush tty ; *b = poll tty ; FIN\n", "ab");
    expect_balanced(p);
    EXPECT_EQ(p.var("a"), 255);
    EXPECT_EQ(p.var("b"), 0);
    EXPECT_EQ(p.machine->queued_keys(), 0u);
}

// The README's console example (tests/programs/readme-console) with a name longer than its
// buffer.
TEST(Io, ReadmeConsoleExampleStopsAtTheBuffer) {
    const std::string source =
        "NB Read a name from the keyboard, echoing each key, and greet its owner.\n"
        "*name * 32 = 0 ; *p = ^name ; *c = 0 ;\n"
        "print \"Your name? \" ;\n"
        "in tty c ;\n"
        "while c <> 13 & p < ^name + 31 {\n"
        "    out tty c ;\n"
        "    p^ BYTE = c ;\n"
        "    p += 1 ;\n"
        "    in tty c\n"
        "} ;\n"
        "print EoL, \"Hello, \", ^name, \"!\", EoL\n"
        "FIN\n";
    // A long name stops at the 31 bytes the buffer holds, with its zero byte after them.
    Program q = run(source, std::string(40, 'x') + "\n");
    ASSERT_TRUE(q.exited()) << q.result.message;
    EXPECT_EQ(text_at(q, static_cast<uint16_t>(q.cell("name"))), std::string(31, 'x'));
}

TEST(Io, OutGoesOnWithTheNextStatementForm) {
    // The report does not consume foo: parsing goes on from that word, so "foo = 5" is compiled as
    // an assignment. The permissive run is needed to execute a program that has errors.
    Program p = run_permissive("*foo = 0 ; out foo = 5 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_NE(p.compiled.diagnostics.find(
                  "Error (token 'foo', line 0): You made a mistake when you said 'out'.\n"),
              std::string::npos)
        << p.compiled.diagnostics;
    EXPECT_EQ(p.var("foo"), 5);
}

struct DiagnosticCase {
    const char *statement;
    const char *message;
};

TEST(Io, Diagnostics) {
    // The token in a report is the one at which the statement stopped making sense, often the ";"
    // that the test adds. A string token keeps its opening quote but not its closing one, hence
    // '"a'.
    const std::vector<DiagnosticCase> cases = {
        {"out file h", "Error (token 'h', line 0): You made a mistake when you said 'out'.\n"},
        {"out file(h x", "Error (token 'x', line 0): You made a mistake when you said 'out'.\n"},
        {"in x", "Error (token 'x', line 0): Bad syntax for in.\n"},
        {"in file h", "Error (token 'h', line 0): Bad syntax for in.\n"},
        {"in chunk(h, 3 x", "Error (token 'x', line 0): Bad syntax for in.\n"},
        {"create h", "Error (token 'h', line 0): Incorrect create() syntax.\n"},
        {"create(h) \"a\"", "Error (token '\"a', line 0): Incorrect create() syntax.\n"},
        {"open(h = 1", "Error (token '=', line 0): Incomplete open().\n"},
        {"data(h) 5", "Error (token '5', line 0): Incorrect data base specifier.\n"},
        {"close h", "Error (token 'h', line 0): Syntax error.\n"},
        {"eof(h)", "Error (token ';', line 0): Syntax error in eof() assignment.\n"},
        {"flush h", "Error (token 'h', line 0): Bad syntax: use flush(x) = expression or flush "
                    "tty instead.\n"},
        {"seek h", "Error (token 'h', line 0): Unlawful syntax for seek.\n"},
        {"seek(h by 2) 1", "Error (token '1', line 0): Unlawful syntax for seek.\n"},
        {"print @(1, 2", "Error (token ';', line 0): You forgot the ).\n"},
        {"print @ 1", "Error (token '1', line 0): This might be supported some day, but not "
                      "right now.\n"},
    };
    for (const DiagnosticCase &c : cases) {
        Compilation r = compile("*h = 0 ; *x = 0 ;\n" + std::string(c.statement) + " ;\nFIN\n");
        EXPECT_NE(r.diagnostics.find(c.message), std::string::npos)
            << c.statement << ": " << r.diagnostics;
    }
}

// Sources that end inside a statement end the compilation, with a diagnostic.
TEST(Io, TruncatedSourcesEnd) {
    // Each source breaks off where more is expected. A parser that waited for the missing token
    // without checking for the end of the source would hang here instead of failing.
    for (const char *source :
         {"*h = 0 ; print", "*h = 0 ; print @(", "*h = 0 ; in chunk(h,", "*h = 0 ; seek(h by",
          "*h = 0 ; out file(", "*h = 0 ; flush", "*h = 0 ; print \"a\",", "*h = 0 ; eof(h) ="}) {
        Compilation r = compile(source);
        EXPECT_FALSE(r.ok) << source;
        EXPECT_NE(r.diagnostics.find("Could not find FIN"), std::string::npos) << source;
    }
}

// The programs of the DOSBox cross-check run here too, with the results the machine has to
// agree on with a real DOS.
struct CrossCheck {
    const char *program;
    // In the machine's escape syntax, where {f1} stands for a function key.
    const char *keys;
    // Text that must stand on the final screen, each up to the end of its row; their order is not
    // checked.
    std::vector<std::string> lines;
};

TEST(Io, CrossCheckPrograms) {
    // Key values show the low byte being replaced: 4673 is 0x1241, with 'A' (0x41) below a high
    // byte of 0x12, and 4608 is 0x1200, with zero as the character of F1.
    const std::vector<CrossCheck> programs = {
        {"files.vlm",
         "",
         {"create 5", "written to 100", "read 100 last 68", "flag 1 then 0",
          "byte 48 is 65, now at 49", "seek 5 at 5, ahead 7 at 12", "eof 0 at 10", "eof 1 at 100",
          "chunk to 64", "chunk 10 to 74", "rest to 100 flag 0", "empty chunk flag 1",
          "first 65, now ABzyE", "missing 2", "closed read 4660 flag 0"}},
        {"console.vlm",
         "",
         {"top right", "line two", "three", "at row 10, column 20", "after row 12", "poll 0"}},
        {"keys.vlm",
         "A{f1}\nxy",
         {"A gives 4673", "F1 gives 4608", "Enter gives 13", "waiting 255", "after flush 0"}},
    };
    for (const CrossCheck &c : programs) {
        // A fresh directory for each program keeps files that one creates from being found by the
        // next.
        std::string dir = temp_dir();
        Program p = run(read_file(std::string(VELMOR_SOURCE_DIR) +
                                  "/tests/compiler/dosbox_programs/" + c.program),
                        c.keys, dir);
        expect_balanced(p);
        std::string screen = p.machine->screen_text();
        for (const std::string &line : c.lines)
            EXPECT_NE(screen.find(line + "\n"), std::string::npos)
                << c.program << ": " << line << "\n"
                << screen;
    }
}

} // namespace
