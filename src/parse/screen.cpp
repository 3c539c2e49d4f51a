// Screen and graphics statements: the border colour and the palette through the VGA BIOS,
// and the mode, pixel and block statements through the routines of runtime_gfx.
#include <cstring>

#include "gen/emit.h"
#include "gen/runtime.h"
#include "parse/parse.h"
#include "scan/scanner.h"

namespace {

// The graphics routines take their input in ax, bx, cx and di, so they are called through dx.
void call_graphics(const uint8_t *routine) { call_data_routine(routine, g_mov_dx, g_call_dx); }

} // namespace

// border: "border" expression
void stmt_border() {
    scan();
    boolexpr();
    g_pop_ax();
    g_mov_ah_al(); // BH and BL both get the colour
    g_xchg_bx_ax();
    g_mov_ax(0x1001);
    g_int(0x10);
}

// out-dac: "dac" expression [ "(" ] expression expression expression
void stmt_out_dac() {
    scan();
    boolexpr(); // register
    accept("(");
    boolexpr(); // red
    boolexpr(); // green
    boolexpr(); // blue
    g_pop_cx();
    g_pop_ax();
    g_mov_ch_al();
    g_pop_ax();
    g_mov_dh_al();
    g_pop_bx();
    g_mov_ax(0x1010);
    g_int(0x10);
}

// in-dac: "dac" expression ( "red" | "green" | "blue" ) reference
void stmt_in_dac() {
    scan();
    boolexpr();
    g_mov_ax(0x1015);
    g_pop_bx();
    g_int(0x10); // red in DH, green in CH, blue in CL
    bool pushed = true;
    if (accept("red")) {
        g_mov_dl_dh();
        g_xor_dh_dh();
        g_push_dx();
    } else if (accept("green")) {
        g_mov_cl_ch();
        g_xor_ch_ch();
        g_push_cx();
    } else if (accept("blue")) {
        g_xor_ch_ch();
        g_push_cx();
    } else {
        error("Need valid primary luminous colour here");
        pushed = false;
    }
    symbol_record *destination = reference(0);
    if (pushed) {
        g_pop_bx();
        g_pop_ax();
        g_mov_BX_ax();
    } else if (destination) {
        g_pop_bx(); // no component to store: only the destination's address is dropped
    }
}

// hgr: "hgr"
void stmt_hgr() {
    runtime_gfx();
    scan();
    call_data_routine(hgr_routine);
}

// text: "text"
void stmt_text() {
    scan();
    runtime_gfx();
    call_data_routine(text_routine);
}

// hplot: "hplot" expression "," expression "," expression
void stmt_hplot() {
    runtime_gfx();
    scan();
    boolexpr();   // column
    require(","); // when it is missing, the next operand starts here
    boolexpr();   // row
    require(",");
    boolexpr(); // colour
    g_pop_cx();
    g_pop_ax();
    g_pop_bx();
    call_graphics(hplot_routine);
}

namespace {

// The operands common to hget and hput, up to the fifth: the buffer, the screen offset of
// (x, y) and the fourth operand are left on the stack, the fifth on top.
void block_operands() {
    runtime_gfx();
    scan();
    boolexpr(); // buffer
    require(",");
    boolexpr(); // column
    require(",");
    boolexpr(); // row
    g_pop_ax();
    g_pop_bx();
    call_graphics(hindex_routine);
    g_push_di();
    require(",");
    boolexpr();
    require(",");
    boolexpr();
}

} // namespace

// hget: "hget" expression "," expression "," expression "," expression "," expression
// (buffer, x, y, width, height): the block at (x, y) is copied into memory at buffer, row
// after row, width bytes each.
void stmt_hget() {
    block_operands();
    g_pop_ax(); // height
    g_pop_bx(); // width
    g_pop_di();
    g_pop_cx();
    call_graphics(hget_routine);
}

// hput: "hput" expression "," expression "," expression "," expression "," expression
// (buffer, x, y, width, height): the block in memory at buffer is copied onto the screen.
void stmt_hput() {
    block_operands();
    g_pop_bx(); // height
    g_pop_ax(); // width
    g_pop_di();
    g_pop_cx();
    call_graphics(hput_routine);
}
