// The screen and graphics statements: the code around each call, and what the programs do
// in the machine: border colour, palette writes and reads, pixels, and the block copies of
// hget and hput.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "harness.h"

namespace {

TEST(Screen, StatementCode) {
    struct Case {
        const char *source;
        const char *code;
    } cases[] = {
        // pop ax folds into the literal; mov ah, al ; xchg bx, ax ; mov ax, 0x1001 ; int 0x10
        {"border 4", "B8 04 00 88 C4 93 B8 01 10 CD 10"},
        // pop cx, pop ax, mov ch, al, pop ax, mov dh, al, pop bx, mov ax, 0x1010, int 0x10
        {"out dac 1 63 0 0",
         "B8 01 00 50 B8 3F 00 50 33 C0 50 33 C0 89 C1 58 88 C5 58 8A F0 5B B8 10 10 CD 10"},
        // hgr: mov ax, offset ; call ax (the routines start at 0x11A)
        {"hgr", "B8 1A 01 FF D0"},
        // text: the text routine follows the 11 bytes of the graphics routine
        {"text", "B8 25 01 FF D0"},
        // hplot: pop cx, pop ax, pop bx, mov dx, offset, call dx
        {"hplot 1, 2, 3", "B8 01 00 50 B8 02 00 50 B8 03 00 89 C1 58 5B BA 2F 01 FF D2"},
    };
    for (const Case &c : cases) {
        Compilation comp = compile(std::string(c.source) + " ; FIN\n");
        ASSERT_TRUE(comp.ok) << c.source << comp.diagnostics;
        EXPECT_EQ(body(comp), c.code) << c.source;
        EXPECT_EQ(comp.diagnostics, "") << c.source;
    }
}

TEST(Screen, BlockStatementsCallWithScreenOffset) {
    // hget: pop ax, pop bx, mov dx, hindex, call dx, push di, then pop ax (fifth),
    // pop bx (fourth), pop di, pop cx, mov dx, hget, call dx.
    Compilation get = compile("hget 100, 2, 3, 4, 5 ; FIN\n");
    Compilation put = compile("hput 100, 2, 3, 4, 5 ; FIN\n");
    ASSERT_TRUE(get.ok && put.ok) << get.diagnostics << put.diagnostics;
    const std::string operands = "B8 64 00 50 B8 02 00 50 B8 03 00 5B BA 43 01 FF D2 57 "
                                 "B8 04 00 50 B8 05 00 ";
    std::string g = body(get), p = body(put);
    ASSERT_EQ(g.rfind(operands, 0), 0u) << g;
    ASSERT_EQ(p.rfind(operands, 0), 0u) << p;
    EXPECT_EQ(g.substr(operands.size(), 14), "5B 5F 59 BA 54");    // pop bx after the fold
    EXPECT_EQ(p.substr(operands.size(), 17), "89 C3 58 5F 59 BA"); // height to bx, width pop
}

TEST(Screen, BorderColour) {
    Program p = run("border 4 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->border(), 4);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

TEST(Screen, PaletteWritesAndReads) {
    Program p = run("out dac 1 63 0 0 ; out dac 7 10 20 30 ;"
                    " *r = 99 ; *g = 99 ; *b = 99 ;"
                    " in dac 7 red r ; in dac 7 green g ; in dac 7 blue b ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->dac(1), (std::array<uint8_t, 3>{63, 0, 0}));
    EXPECT_EQ(p.machine->dac(7), (std::array<uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(p.var("r"), 10);
    EXPECT_EQ(p.var("g"), 20);
    EXPECT_EQ(p.var("b"), 30);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
    // The "(" after the register number is skipped.
    EXPECT_EQ(code_of(compile("out dac 1 (63 0 0 ; FIN\n")),
              code_of(compile("out dac 1 63 0 0 ; FIN\n")));
}

// After the colour diagnostic no component was pushed: the token is taken as the
// destination, whose address is dropped, and nothing is stored, so the stack stays balanced.
TEST(Screen, InDacBadColourKeepsStackBalanced) {
    Program p = run_permissive("*v = 5 ; *w = 1 ; in dac 0 v ; w = 2 ; FIN\n");
    EXPECT_EQ(count(p.compiled.diagnostics, "Need valid primary luminous colour here"), 1)
        << p.compiled.diagnostics;
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.var("v"), 5);
    EXPECT_EQ(p.var("w"), 2);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

TEST(Screen, MissingCommasAreReportedAndCompileTheSame) {
    Compilation bare = compile_permissive("hplot 10 20 15 ; FIN\n");
    Compilation commas = compile("hplot 10, 20, 15 ; FIN\n");
    ASSERT_TRUE(bare.ok && commas.ok);
    EXPECT_EQ(count(bare.diagnostics, "Missing ,"), 2) << bare.diagnostics;
    EXPECT_EQ(bare.image, commas.image);
    Compilation get = compile("hget 0 1 2 3 4 ; FIN\n");
    EXPECT_EQ(count(get.diagnostics, "Missing ,"), 4) << get.diagnostics;
}

// A 3 x 2 block copied off the screen and back onto it elsewhere, row by row.
TEST(Screen, HgetAndHputCopyBlocks) {
    Program p = run("hgr ; *y = 0 ;"
                    " while y < 2 { *x = 0 ; while x < 3 { hplot 10 + x, 20 + y, 1 + x + 3 * y ;"
                    " x += 1 } ; y += 1 } ;"
                    " *buf * 8 = 0 ; hget ^buf, 10, 20, 3, 2 ;"
                    " hput ^buf, 300, 199, 3, 1 ; hput ^buf, 100, 50, 3, 2 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    int buf = p.cell("buf");
    for (int i = 0; i < 6; i++) EXPECT_EQ(p.machine->byte(uint16_t(buf + i)), i + 1) << i;
    EXPECT_EQ(p.machine->byte(uint16_t(buf + 6)), 0);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(p.machine->pixel(100 + x, 50 + y), 1 + x + 3 * y);
    EXPECT_EQ(p.machine->pixel(103, 50), 0);
    EXPECT_EQ(p.machine->pixel(100, 52), 0);
    for (int x = 0; x < 3; x++) EXPECT_EQ(p.machine->pixel(300 + x, 199), 1 + x);
    // Segments and the stack are as before the statements.
    vm::Regs r = p.machine->regs();
    EXPECT_EQ(r.es, 0xA000);
    EXPECT_EQ(r.ds, r.cs);
    EXPECT_EQ(r.sp, 0xFFFE);
}

// Zero width or height copies nothing.
TEST(Screen, EmptyBlocks) {
    Program p =
        run("hgr ; hplot 0, 0, 9 ; *buf = 7 ; hget ^buf, 0, 0, 0, 5 ;"
            " hget ^buf, 0, 0, 2, 0 ; hput ^buf, 5, 5, 0, 3 ; hput ^buf, 5, 5, 3, 0 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.var("buf"), 7);
    EXPECT_EQ(p.machine->pixel(5, 5), 0);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

} // namespace
