// The instruction emitters: bytes and growth of every emitter, the look-back folds, and
// the areas with their bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "harness.h"
#include "scan/scanner.h"

namespace {

// Drives the instruction emitters and the two output areas directly and compares the resulting
// bytes as hex text. The emitters share global state: the code and data cursors, the label-point
// flag, the failure flag and the diagnostics text. A case therefore starts with fresh(), emits in
// order, then reads the code area up to its cursor. An emitter returns how far the code grew,
// which is negative when a fold removes more than it adds. The jump and lambda tests build on the
// same cursors, so their expected displacements and offsets are plain byte counts.
std::string code() { return hex(code_area, code_cursor); }

// The failure flag and diagnostics are globals, so without this a failed case would leak into the
// next one.
void fresh() {
    areas_reset();
    compile_failed = false;
    diagnostics.clear();
}

struct EmitterCase {
    const char *name;
    std::function<int()> emit;
    const char *bytes;
    int grows;
};

// Every emitter alone on an empty code area; arguments 0x1234 (words) and 0x125A (bytes:
// only the low byte may appear).
const std::vector<EmitterCase> emitters = {
#include "emit_cases.inc"
};

TEST(Emitters, EachEmitsItsInstruction) {
    // The count catches a row dropped from the included table, which the loop alone would pass
    // over silently.
    EXPECT_EQ(emitters.size(), 172u);
    for (const EmitterCase &c : emitters) {
        fresh();
        int grown = c.emit();
        EXPECT_EQ(code(), c.bytes) << c.name;
        EXPECT_EQ(grown, c.grows) << c.name;
        // A flag left set would make the next emitter believe a jump can land there and refuse a
        // valid fold.
        EXPECT_EQ(at_label_point, 0) << c.name << " leaves a label point";
    }
}

// Loading zero becomes an exclusive-or of the register with itself, and for ax that takes 2 bytes
// instead of 3. Unlike a move it changes the processor flags. The test for zero looks at the byte
// that is stored, so 0x100 into al counts as zero.
TEST(Emitters, ZeroImmediatesBecomeClears) {
    struct Case {
        std::function<int()> emit;
        const char *bytes;
    } cases[] = {
        {[] { return g_mov_ax(0); }, "33 C0"},     {[] { return g_mov_bx(0); }, "31 DB"},
        {[] { return g_mov_cx(0); }, "31 C9"},     {[] { return g_mov_dx(0); }, "31 D2"},
        {[] { return g_mov_al(0x100); }, "32 C0"}, {[] { return g_mov_ah(0); }, "32 E4"},
        {[] { return g_mov_bl(0); }, "30 DB"},     {[] { return g_mov_bh(0); }, "30 FF"},
        {[] { return g_mov_cl(0); }, "30 C9"},     {[] { return g_mov_ch(0); }, "30 ED"},
        {[] { return g_mov_dl(0); }, "30 D2"},     {[] { return g_mov_dh(0); }, "30 F6"},
    };
    for (const Case &c : cases) {
        fresh();
        EXPECT_EQ(c.emit(), 2);
        EXPECT_EQ(code(), c.bytes);
    }
}

// last_grows is the result of the final step only. In push bx, pop ax the one-byte push is
// replaced by a two-byte move, so the pop reports 1; in push ax, pop ax it reports -1.
struct Sequence {
    const char *what;
    std::vector<std::function<int()>> steps;
    const char *bytes;
    int last_grows;
};

// Lets a label point stand among the emitter steps. It emits no bytes, hence the 0.
int label() {
    place_label_point();
    return 0;
}

TEST(Emitters, LookBack) {
    // The label rows show what stops a fold: code jumping to the label would otherwise miss an
    // instruction that had been merged away. The operand rows need real instruction boundaries:
    // mov ax 0xE432 ends in 32 E4, the bytes that clear ah, yet the following xor al al must not
    // merge with them. A nop yields a byte only at a label point, so the second of two adds
    // nothing.
    const Sequence cases[] = {
        {"push ax, pop ax", {g_push_ax, g_pop_ax}, "", -1},
        {"push bx, pop ax", {g_push_bx, g_pop_ax}, "89 D8", 1},
        {"push ax, label, pop ax", {g_push_ax, label, g_pop_ax}, "50 58", 1},
        {"push dx, pop bx", {g_push_dx, g_pop_bx}, "89 D3", 1},
        {"push cx, pop ax", {g_push_cx, g_pop_ax}, "89 C8", 1},
        {"push ax, pop cx", {g_push_ax, g_pop_cx}, "89 C1", 1},
        {"push bx, pop dx", {g_push_bx, g_pop_dx}, "89 DA", 1},
        {"push si, pop si", {g_push_si, g_pop_si}, "", -1},
        {"push di, pop di", {g_push_di, g_pop_di}, "", -1},
        {"push si, pop ax", {g_push_si, g_pop_ax}, "56 58", 1},
        {"push bp, pop bp", {g_push_bp, g_pop_bp}, "55 5D", 1},
        {"call ax, ret", {g_call_ax, g_ret}, "FF E0", 0},
        {"call ax, label, ret", {g_call_ax, label, g_ret}, "FF D0 C3", 1},
        {"mov al 0, mov ah 0",
         {[] { return g_mov_al(0); }, [] { return g_mov_ah(0); }},
         "33 C0",
         0},
        {"mov ah 0, mov al 0",
         {[] { return g_mov_ah(0); }, [] { return g_mov_al(0); }},
         "33 C0",
         0},
        {"mov al 0, mov ah 4C",
         {[] { return g_mov_al(0); }, [] { return g_mov_ah(0x4C); }},
         "32 C0 B4 4C",
         2},
        {"dec ax, inc ax", {g_dec_ax, g_inc_ax}, "", -1},
        {"inc ax, dec ax", {g_inc_ax, g_dec_ax}, "", -1},
        {"dec ax, label, inc ax", {g_dec_ax, label, g_inc_ax}, "48 40", 1},
        {"xchg dx ax twice", {g_xchg_dx_ax, g_xchg_dx_ax}, "", -1},
        {"xchg bx ax twice", {g_xchg_bx_ax, g_xchg_bx_ax}, "", -1},
        {"xchg cx ax twice", {g_xchg_cx_ax, g_xchg_cx_ax}, "", -1},
        {"xchg si ax twice", {g_xchg_si_ax, g_xchg_si_ax}, "96 96", 1},
        {"label, nop, nop", {label, g_nop, g_nop}, "90", 0},
        {"nop without label", {g_nop}, "", 0},
        {"jz +3", {[] { return g_jz(3); }}, "74 03", 2},
        {"jmp to itself", {[] { return g_jmp(-3); }}, "E9 FD FF", 3},
        // Folds go on down a run of pushes.
        {"push bx, push ax, pop ax, pop dx",
         {g_push_bx, g_push_ax, g_pop_ax, g_pop_dx},
         "89 DA",
         1},
        // An operand byte that equals an opcode is not an instruction.
        {"mov ax 0x5000, pop dx", {[] { return g_mov_ax(0x5000); }, g_pop_dx}, "B8 00 50 5A", 1},
        {"mov ax 0x5312, push ax, pop ax, pop dx",
         {[] { return g_mov_ax(0x5312); }, g_push_ax, g_pop_ax, g_pop_dx},
         "B8 12 53 5A",
         1},
        {"mov bx 0x4840, inc ax", {[] { return g_mov_bx(0x4840); }, g_inc_ax}, "BB 40 48 40", 1},
        {"cmp ax 0xFFD0 then ret", {[] { return g_cmp_ax(0xD0FF); }, g_ret}, "3D FF D0 C3", 1},
        {"mov ax 0xE432, xor al al",
         {[] { return g_mov_ax(0xE432); }, g_xor_al_al},
         "B8 32 E4 32 C0",
         2},
        // A segment prefix keeps the label point of the instruction it belongs to.
        {"label, es, dec ax, inc ax", {label, g_es, g_dec_ax, g_inc_ax}, "26", -1},
    };
    for (const Sequence &c : cases) {
        fresh();
        int grown = 0;
        for (const auto &step : c.steps) grown = step();
        EXPECT_EQ(code(), c.bytes) << c.what;
        EXPECT_EQ(grown, c.last_grows) << c.what;
    }
}

TEST(Emitters, SegmentPrefixKeepsTheLabelFlag) {
    fresh();
    place_label_point();
    g_es();
    // The prefix is only the start of an instruction, so the label still applies to what follows
    // it.
    EXPECT_EQ(at_label_point, 1);
    g_es();
    g_mov_ax(1);
    EXPECT_EQ(at_label_point, 0);
}

TEST(Emitters, RawBytesAreTestedByteByByte) {
    // INLINE code ends in the bytes of call ax: the ret after it becomes jmp ax.
    fresh();
    emit_raw(0xFF);
    emit_raw(0xD0);
    EXPECT_EQ(g_ret(), 0);
    EXPECT_EQ(code(), "FF E0");
}

// The look-back steps from the end of one instruction or raw byte to the end of the one before:
// the bytes of call ax before a ret fold where both are raw bytes, whatever came before them.
TEST(Emitters, TheLookBackTellsRawBytesFromTheInstructionBefore) {
    struct Case {
        const char *what;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*before_ret)();
        int ret_grows;
        const char *bytes;
    };
    // In the first case FF is the high operand byte of the move, so FF D0 is no call and the ret
    // stays, growing the code by 1. In the second, a one-byte push has turned into a two-byte
    // move, and the recorded boundaries must match the new length for the raw pair after it to be
    // recognised.
    const Case cases[] = {
        {"the first byte ends an instruction",
         [] {
             g_mov_ax(0xFF00);
             emit_raw(0xD0);
         },
         1, "B8 00 FF D0 C3"},
        {"after a pop that became a move of two bytes",
         [] {
             g_push_bx();
             g_pop_ax();
             emit_raw(0xFF);
             emit_raw(0xD0);
         },
         0, "89 D8 FF E0"},
    };
    for (const Case &c : cases) {
        fresh();
        c.before_ret();
        EXPECT_EQ(g_ret(), c.ret_grows) << c.what;
        EXPECT_EQ(code(), c.bytes) << c.what;
    }
}

TEST(Emitters, ConditionalJumpOutOfRangeFailsTheCompilation) {
    fresh();
    // The displacement is one signed byte, so 127 and -128 are the last values that fit.
    g_jnz(127);
    g_jz(-128);
    EXPECT_FALSE(compile_failed);
    // Failure is recorded in a flag and a message; the emitter still returns to its caller.
    g_jz(128);
    EXPECT_TRUE(compile_failed);
    EXPECT_NE(diagnostics.find("conditional jump out of range"), std::string::npos);
}

TEST(Areas, AllocationAndOffsets) {
    fresh();
    // The data area begins at offset 0x106, so 16 bytes put b at 0x116 and 2 more put c at 0x118.
    uint8_t *a = stalloc(16), *b = stalloc(2), *c = stalloc(2);
    EXPECT_EQ(caddr(a), 0x106);
    EXPECT_EQ(caddr(b), 0x116);
    EXPECT_EQ(caddr(c), 0x118);
    uint8_t *x = stalloc(2), *y = stalloc(2);
    EXPECT_EQ(y - x, 2);
    // Newly allocated data reads as zero.
    EXPECT_EQ(x[0] | x[1] | y[0] | y[1], 0);
    // A request for no bytes returns the cursor and leaves it in place.
    EXPECT_EQ(stalloc(0), data_cursor);
    stretract();
    // The allocations add up to 16 + 4 * 2 = 24 bytes, and stretract gives one back.
    EXPECT_EQ(data_cursor - data_area, 23);
}

TEST(Areas, LambdaMovesItsCodeIntoTheDataArea) {
    fresh();
    stalloc(20);
    g_mov_ax(7);
    uint8_t *before = code_cursor;
    // This anchor and the routine's start are the same address, the ambiguous case when the
    // routine's bytes are moved away.
    int before_routine = anchor_new(code_cursor);
    uint8_t *start = open_lambda();
    g_mov_ax(1);
    int inside = anchor_new(code_cursor);
    g_ret();
    uint8_t *routine = close_lambda(start);
    // Closing takes the routine out of the code area, so the cursor returns to where it stood
    // before opening.
    EXPECT_EQ(code_cursor, before);
    EXPECT_EQ(caddr(routine), 0x106 + 20);
    EXPECT_EQ(hex(std::vector<uint8_t>(routine, data_cursor)), "B8 01 00 C3");
    // An anchor within the routine travels with it: 20 bytes of data, then 3 for the mov before
    // the ret.
    EXPECT_EQ(anchor_offset(inside), 0x106 + 20 + 3);
    EXPECT_EQ(anchor_pointer(inside), routine + 3);
    // An anchor where the routine began marks the code that now follows in its place.
    EXPECT_EQ(anchor_pointer(before_routine), code_cursor);
    // Code follows the data, which the 4-byte routine has grown from 20 to 24; the 3 is the mov ax
    // 7 ahead of the anchor.
    EXPECT_EQ(anchor_offset(before_routine), 0x106 + 24 + 3);
}

TEST(Areas, NestedLambdasPlaceTheInnerRoutineFirst) {
    fresh();
    uint8_t *outer = open_lambda();
    g_mov_ax(1);
    uint8_t *inner = open_lambda();
    g_mov_ax(2);
    int inner_anchor = anchor_new(code_cursor);
    g_ret();
    // The inner routine is closed while the outer is still open, so it takes the first 4 data
    // bytes. The outer code closes up around the gap and lands at 0x10A.
    uint8_t *inner_routine = close_lambda(inner);
    int outer_anchor = anchor_new(code_cursor);
    g_ret();
    uint8_t *outer_routine = close_lambda(outer);
    EXPECT_EQ(caddr(inner_routine), 0x106);
    EXPECT_EQ(hex(std::vector<uint8_t>(outer_routine, data_cursor)), "B8 01 00 C3");
    EXPECT_EQ(anchor_offset(inner_anchor), 0x106 + 3);
    // Four bytes of inner routine, then the outer mov of 3.
    EXPECT_EQ(anchor_offset(outer_anchor), 0x106 + 4 + 3);
}

TEST(Areas, CodeAnchorsCountFromTheEndOfTheData) {
    fresh();
    stalloc(20);
    g_mov_ax(1);
    int anchor = anchor_new(code_cursor);
    // The offset depends on the size of the data when it is asked for, so one taken before further
    // allocation goes stale.
    EXPECT_EQ(anchor_offset(anchor), 0x106 + 20 + 3);
}

TEST(Jumps, ForwardAndBackwardJumps) {
    fresh();
    jump_hole hole = jump_forward();
    for (int i = 0; i < 5; i++) g_inc_bx();
    // Landing fills in the displacement, counted from the end of the jump: five one-byte
    // instructions give 5.
    land(hole);
    EXPECT_EQ(code(), "E9 05 00 43 43 43 43 43");
    fresh();
    code_mark top = code_cursor;
    for (int i = 0; i < 10; i++) g_inc_bx();
    jump_back(top);
    // Going back covers the 10 instructions and the 3-byte jump itself: -13 is FFF3, stored low
    // byte first.
    EXPECT_EQ(hex(std::vector<uint8_t>(code_cursor - 3, code_cursor)), "E9 F3 FF");
    jump_back(g_jnz, top);
    // The short jump ends at byte 15, so its displacement is -15, or F1.
    EXPECT_EQ(hex(std::vector<uint8_t>(code_cursor - 2, code_cursor)), "75 F1");
}

// Landing places a label point, so the look-back never folds code across a jump target;
// a mark does the same for backward jumps.
TEST(Jumps, LandingAndMarksStopTheLookBack) {
    fresh();
    g_push_ax();
    jump_hole skip = jump_forward(g_jz);
    g_push_bx();
    land(skip);
    // Folding this pop with the push would delete the byte that the jump's displacement of 1
    // skips.
    g_pop_bx();
    EXPECT_EQ(code(), "50 74 01 53 5B");
    fresh();
    g_push_ax();
    mark();
    g_pop_ax();
    EXPECT_EQ(code(), "50 58");
}

TEST(Jumps, FarConditionalJumps) {
    // A conditional jump reaches only a signed byte, so the far forms use it to hop over a 3-byte
    // near jump, hence 75 03 or 7F 03 before E9. In the second case the loop is 1 + 2 + 3 = 6
    // bytes long, giving -6, or FA FF.
    const struct {
        const char *name;
        std::function<void()> emit;
        const char *bytes;
    } cases[] = {
        {"if false, forward",
         [] {
             jump_hole h = jump_if_false();
             g_inc_bx();
             land(h);
         },
         "0B C0 75 03 E9 01 00 43"},
        {"unless greater, back",
         [] {
             code_mark top = mark();
             g_inc_bx();
             jump_back_unless(g_jg, top);
         },
         "43 7F 03 E9 FA FF"},
        {"if false, back",
         [] {
             code_mark top = mark();
             jump_back_if_false(top);
         },
         "0B C0 75 03 E9 F9 FF"},
    };
    for (const auto &c : cases) {
        fresh();
        c.emit();
        EXPECT_EQ(code(), c.bytes) << c.name;
    }
}

TEST(Jumps, ShortJumpsThatCannotReachFailTheCompilation) {
    fresh();
    jump_hole h = jump_forward(g_jz);
    for (int i = 0; i < 127; i++) g_inc_bx();
    // The distance is known only on landing, so a short forward jump is checked here and not when
    // it is emitted.
    land(h);
    EXPECT_FALSE(compile_failed);
    fresh();
    h = jump_forward(g_jz);
    for (int i = 0; i < 128; i++) g_inc_bx();
    land(h);
    EXPECT_TRUE(compile_failed);
    EXPECT_NE(diagnostics.find("conditional jump out of range"), std::string::npos);
    fresh();
    code_mark top = code_cursor;
    // The jump's own 2 bytes count too: 127 + 2 gives -129, one past the limit.
    for (int i = 0; i < 127; i++) g_inc_bx();
    jump_back(g_jnz, top);
    EXPECT_TRUE(compile_failed);
}

TEST(Areas, FullAreasFailWithoutWritingPastThem) {
    fresh();
    for (std::size_t i = 0; i < AREA_SIZE; i++) g_inc_bx();
    // Filling the area to its last byte is allowed; only the next emission fails.
    EXPECT_FALSE(compile_failed);
    // The 3-byte move is refused whole: it reports no growth and the cursor stays at the end.
    EXPECT_EQ(g_mov_ax(5), 0);
    EXPECT_EQ(code_cursor, code_area + AREA_SIZE);
    EXPECT_TRUE(compile_failed);

    fresh();
    uint8_t *all = stalloc(AREA_SIZE);
    EXPECT_EQ(caddr(all), 0x106);
    EXPECT_FALSE(compile_failed);
    // A failed allocation still returns writable memory, so callers can carry on without a null
    // check. It lies outside the data area, so the cursor does not move and its offset reads as 0.
    uint8_t *more = stalloc(100);
    more[99] = 1; // scratch memory of the asked size
    EXPECT_TRUE(compile_failed);
    EXPECT_EQ(data_cursor, data_area + AREA_SIZE);
    EXPECT_EQ(caddr(more), 0);
}

} // namespace
