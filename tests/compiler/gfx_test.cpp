// The graphics routines: their bytes in the data area, that a program carries them once
// (also when first reached inside a routine literal), and what they do in the machine:
// pixel offsets with the row wrap, mode switches and ES.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gen/emit.h"
#include "gen/runtime.h"
#include "harness.h"
#include "scan/scanner.h"

namespace {

const char *const HGR = "B8 13 00 CD 10 B8 00 A0 8E C0 C3";
const char *const TEXT = "B8 03 00 CD 10 8C D8 8E C0 C3";
const char *const HPLOT = "88 C4 32 C0 89 C2 D1 E8 D1 E8 01 D0 01 D8 50 5F 26 88 0D C3";
const char *const HINDEX = "88 C4 32 C0 89 C2 D1 E8 D1 E8 01 D0 01 D8 50 5F C3";

// The areas as the driver leaves them: the three program cells allocated.
void fresh() {
    areas_reset();
    gfx_reset();
    compile_failed = false;
    diagnostics.clear();
    stalloc(20);
}

TEST(Gfx, RoutinesInOrderWithTheirBytes) {
    fresh();
    g_mov_ax(5);
    place_label_point();
    uint8_t *code_before = code_cursor;
    runtime_gfx();
    EXPECT_EQ(code_cursor, code_before);
    EXPECT_EQ(at_label_point, 0);
    EXPECT_EQ(gfx_installed, 1);
    EXPECT_EQ(caddr(hgr_routine), 0x11A);
    EXPECT_EQ(hex(hgr_routine, text_routine), HGR);
    EXPECT_EQ(hex(text_routine, hplot_routine), TEXT);
    EXPECT_EQ(hex(hplot_routine, hindex_routine), HPLOT);
    EXPECT_EQ(hex(hindex_routine, hget_routine), HINDEX);
    // The block routines follow the four, hget first, each ending in ret.
    ASSERT_LT(hget_routine, hput_routine);
    ASSERT_LT(hput_routine, data_cursor);
    EXPECT_EQ(hput_routine[-1], 0xC3);
    EXPECT_EQ(data_cursor[-1], 0xC3);
    EXPECT_EQ(hex(code_area, code_cursor), "B8 05 00");
}

TEST(Gfx, SecondCallGeneratesNothing) {
    fresh();
    runtime_gfx();
    uint8_t *data_end = data_cursor, *code_end = code_cursor;
    place_label_point();
    runtime_gfx();
    EXPECT_EQ(data_cursor, data_end);
    EXPECT_EQ(code_cursor, code_end);
    EXPECT_EQ(at_label_point, 1);
}

// One copy of the routines however many graphics statements there are.
TEST(Gfx, OncePerProgram) {
    Compilation one = compile("hgr ; FIN\n");
    Compilation many = compile("hgr ; hplot 1, 2, 3 ; hplot 4, 5, 6 ; text ; hgr ; FIN\n");
    Compilation none = compile("*x = 1 ; FIN\n");
    ASSERT_TRUE(one.ok && many.ok && none.ok) << one.diagnostics << many.diagnostics;
    std::vector<uint8_t> d1 = data_of(one), dn = data_of(many), d0 = data_of(none);
    EXPECT_EQ(d1.size(), dn.size());
    EXPECT_EQ(d0.size(), 22u);
    std::string routines = std::string(HGR) + " " + TEXT + " " + HPLOT + " " + HINDEX;
    EXPECT_EQ(hex({d1.begin() + 20, d1.begin() + 78}), routines);
    // "text" alone gets all of them too.
    Compilation text = compile("text ; FIN\n");
    ASSERT_TRUE(text.ok);
    EXPECT_EQ(data_of(text), d1);
}

// Generated while a routine literal is being built: the routines land in the data area
// before the literal, whose bytes are untouched, and a later statement does not add more.
TEST(Gfx, FirstReachedInsideARoutineLiteral) {
    Program p = run("*f = { hgr ; hplot 5, 6, 7 } ; *n = 1 ; do f ; hplot 8, 9, 10 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->video_mode(), 0x13);
    EXPECT_EQ(p.machine->pixel(5, 6), 7);
    EXPECT_EQ(p.machine->pixel(8, 9), 10);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
    std::vector<uint8_t> dat = data_of(p.compiled);
    // f's cell, then the routines, then the literal.
    EXPECT_EQ(hex({dat.begin() + 22, dat.begin() + 33}), HGR);
    Compilation plain = compile("*f = { hgr ; hplot 5, 6, 7 } ; FIN\n");
    EXPECT_EQ(data_of(plain).size() + 2, dat.size()); // only n's cell more
}

struct PixelCase {
    const char *operands;
    int x, y;
    uint8_t colour;
};

TEST(Gfx, PixelOffsets) {
    const PixelCase cases[] = {
        {"319, 199, 15", 319, 199, 15},                         // offset 63999
        {"0, 0, 1", 0, 0, 1},           {"7, 256, 9", 7, 0, 9}, // only the row's low byte counts
        {"3, 205, 12", 67, 0, 12},  // 65600 + 3 wraps to 67, inside the first row
        {"330, 2, 5", 10, 3, 5},    // the column counts in full
        {"20, 30, 261", 20, 30, 5}, // only the colour's low byte counts
    };
    for (const PixelCase &c : cases) {
        Program p = run(std::string("hgr ; hplot ") + c.operands + " ; FIN\n");
        ASSERT_TRUE(p.exited()) << c.operands << ": " << p.result.message;
        EXPECT_EQ(p.machine->pixel(c.x, c.y), c.colour) << c.operands;
        uint16_t frame = 0xA000;
        std::vector<uint8_t> screen = p.machine->memory(frame * 16u, 64000);
        int set = 0;
        for (uint8_t b : screen) set += b != 0;
        EXPECT_EQ(set, 1) << c.operands;
    }
}

TEST(Gfx, ModesAndEs) {
    Program g = run("hgr ; FIN\n");
    ASSERT_TRUE(g.exited());
    EXPECT_EQ(g.machine->video_mode(), 0x13);
    EXPECT_EQ(g.machine->regs().es, 0xA000);

    Program t = run("hgr ; hplot 1, 1, 1 ; text ; FIN\n");
    ASSERT_TRUE(t.exited());
    EXPECT_EQ(t.machine->video_mode(), 3);
    EXPECT_EQ(t.machine->regs().es, t.machine->regs().ds);

    // Every hgr sets the mode again, which clears the screen.
    Program again = run("hgr ; hplot 1, 1, 1 ; hgr ; FIN\n");
    ASSERT_TRUE(again.exited());
    EXPECT_EQ(again.machine->pixel(1, 1), 0);
}

} // namespace

namespace {

// The programs kept for the DOSBox cross-check compile cleanly and run to their exit with
// the stack balanced.
TEST(Gfx, CrossCheckProgramsRun) {
    for (const char *name : {"graphics.vlm", "qwl.vlm"}) {
        std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/tests/compiler/dosbox_programs/" +
                         name);
        std::string source((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(source.empty()) << name;
        Program p = run(source);
        EXPECT_EQ(p.compiled.diagnostics, "") << name;
        ASSERT_TRUE(p.exited()) << name << ": " << p.result.message;
        EXPECT_EQ(p.machine->regs().sp, 0xFFFE) << name;
    }
}

} // namespace
