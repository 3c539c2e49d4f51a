// The sine table and the sine and cosine routines, placed in the data area the first time a
// program uses "sin" or "cos". Both routines take the angle in al (256 units per turn) and
// return thousandths in cx; they change ax, bx and dx too.
#include "gen/areas.h"
#include "gen/emit.h"
#include "gen/jumps.h"
#include "gen/runtime.h"

int trig_installed;
uint8_t *trig_table;
uint8_t *sin_routine;
uint8_t *cos_routine;

namespace {

// floor(1000 * sin(i * 90 / 64 degrees)): a quarter wave.
constexpr int trigtab[64] = {0,   24,  49,  73,  98,  122, 146, 170, 195, 219, 242, 266, 290,
                             313, 336, 359, 382, 405, 427, 449, 471, 492, 514, 534, 555, 575,
                             595, 615, 634, 653, 671, 689, 707, 724, 740, 757, 773, 788, 803,
                             817, 831, 844, 857, 870, 881, 893, 903, 914, 923, 932, 941, 949,
                             956, 963, 970, 975, 980, 985, 989, 992, 995, 997, 998, 999};

// Folds the angle into the quarter wave: 64..127 and 192..255 are mirrored (127 - a and
// 255 - a), 128..255 set dx as the sign. The last ret is never reached.
void sine_routine() {
    g_xor_ah_ah();
    g_xor_bx_bx();
    g_xor_dx_dx();
    g_cmp_al(63);
    jump_hole beyond_first_quarter = jump_forward(g_ja);
    code_mark index_of_al = mark();
    g_mov_bl_al();
    code_mark look_up_bx = mark();
    g_shl_bl_1();
    g_add_bx(caddr(trig_table));
    g_mov_cx_BX();
    g_or_dx_dx();
    jump_hole positive = jump_forward(g_jz);
    g_neg_cx();
    land(positive);
    g_ret();
    land(beyond_first_quarter);
    g_cmp_al(127);
    jump_hole beyond_second_quarter = jump_forward(g_ja);
    g_mov_bl(127);
    g_sub_bx_ax();
    jump_back(look_up_bx);
    land(beyond_second_quarter);
    g_cmp_al(191);
    jump_hole in_fourth_quarter = jump_forward(g_ja);
    g_sub_al(128);
    g_mov_dx(0x8000);
    jump_back(index_of_al);
    land(in_fourth_quarter);
    g_mov_bl(255);
    g_sub_bx_ax();
    g_mov_dx(0x8000);
    jump_back(look_up_bx);
    g_ret();
}

// cos a = sin (a + 64): jumps into the sine routine, whose ret returns to our caller.
void cosine_routine() {
    int sine = caddr(sin_routine);
    g_cmp_al(192);
    jump_hole below_192 = jump_forward(g_jb);
    g_sub_al(192);
    g_mov_bx(sine);
    g_jmp_bx();
    land(below_192);
    g_add_al(64);
    g_mov_bx(sine);
    g_jmp_bx();
}

} // namespace

void trig_reset() {
    trig_installed = 0;
    trig_table = nullptr;
    sin_routine = nullptr;
    cos_routine = nullptr;
}

void runtime_trig() {
    if (trig_installed) return;
    trig_table = stalloc(128);
    for (int i = 0; i < 64; i++) {
        trig_table[2 * i] = static_cast<uint8_t>(trigtab[i]);
        trig_table[2 * i + 1] = static_cast<uint8_t>(trigtab[i] >> 8);
    }
    runtime_parts.push_back({trig_table, 128, "sine table"});
    sin_routine = runtime_lambda("sin", sine_routine);
    cos_routine = runtime_lambda("cos", cosine_routine);
    trig_installed = 1;
}
