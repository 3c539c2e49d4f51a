// The graphics routines: mode switches, pixel plot, pixel offset and the block copies of
// "hget" and "hput", generated once per program into the data area.
//
// In graphics mode ES holds the frame buffer segment 0xA000 and every pixel access goes
// through ES; the pixel at column x, row y is the byte at y * 320 + x.
#include "gen/areas.h"
#include "gen/emit.h"
#include "gen/jumps.h"
#include "gen/runtime.h"

int gfx_installed;
uint8_t *hgr_routine;
uint8_t *text_routine;
uint8_t *hplot_routine;
uint8_t *hindex_routine;
uint8_t *hget_routine;
uint8_t *hput_routine;

void gfx_reset() {
    gfx_installed = 0;
    hgr_routine = text_routine = hplot_routine = hindex_routine = nullptr;
    hget_routine = hput_routine = nullptr;
}

namespace {

constexpr int SCREEN_WIDTH = 320;

// In: AL = row y, BX = column x. Out: DI = y * 320 + x, with 320 y = 256 y + 64 y (a byte
// move and two shifts instead of a multiply). Changes AX, DX, DI.
void pixel_offset() {
    g_mov_ah_al();
    g_xor_al_al();
    g_mov_dx_ax();
    g_shr_ax_1();
    g_shr_ax_1();
    g_add_ax_dx();
    g_add_ax_bx();
    g_push_ax();
    g_pop_di();
}

// Copies DX rows from DS:SI to ES:DI, each as wide as the register that width_to_cx moves
// into CX, stepping the screen-side pointer by one screen row after each row:
//   row:  or dx, dx ; jz done ; mov cx, width ; push p ; rep movsb ; pop p ;
//         add p, 320 ; dec dx ; jmp row
//   done:
// The copy within a row moves both pointers; only the screen side is brought back to the
// row start and stepped, so the memory side stays packed, width bytes per row.
void copy_rows(int (*width_to_cx)(), int (*push_screen)(), int (*pop_screen)(),
               int (*step_screen)(int)) {
    g_cld();
    code_mark row = mark();
    g_or_dx_dx();
    jump_hole done = jump_forward(g_jz);
    width_to_cx();
    push_screen();
    g_rep_movsb();
    pop_screen();
    step_screen(SCREEN_WIDTH);
    g_dec_dx();
    jump_back(row);
    land(done);
}

// Graphics mode 0x13 through the BIOS, ES = frame buffer.
void emit_hgr() {
    g_mov_ax(0x13);
    g_int(0x10);
    g_mov_ax(0xA000);
    g_mov_es_ax();
    g_ret();
}

// Text mode 3 through the BIOS, ES = DS as at program start.
void emit_text() {
    g_mov_ax(3);
    g_int(0x10);
    g_mov_ax_ds();
    g_mov_es_ax();
    g_ret();
}

// In: AL = row, BX = column, CL = colour; writes the pixel at ES:(y * 320 + x).
void emit_hplot() {
    pixel_offset();
    g_es();
    g_mov_DI_cl();
    g_ret();
}

void emit_hindex() {
    pixel_offset();
    g_ret();
}

// In: CX = buffer, DI = screen offset, BX = width, AX = height. Copies the block from the
// screen into memory. movsb copies DS:SI to ES:DI, so the two segments trade places for the
// copy and are given back afterwards.
void emit_hget() {
    g_push_es();
    g_push_ds();
    g_push_es();
    g_pop_ds(); // DS = screen
    g_pop_es(); // ES = program
    g_mov_si_di();
    g_mov_di_cx();
    g_mov_dx_ax();
    copy_rows(g_mov_cx_bx, g_push_si, g_pop_si, g_add_si);
    g_push_es();
    g_pop_ds(); // DS = program
    g_pop_es(); // ES = screen
    g_ret();
}

// In: CX = buffer, DI = screen offset, AX = width, BX = height. Copies the block from
// memory onto the screen.
void emit_hput() {
    g_mov_si_cx();
    g_mov_dx_bx();
    copy_rows(g_mov_cx_ax, g_push_di, g_pop_di, g_add_di);
    g_ret();
}

} // namespace

void runtime_gfx() {
    if (gfx_installed) return;
    hgr_routine = runtime_lambda("hgr", emit_hgr);
    text_routine = runtime_lambda("text", emit_text);
    hplot_routine = runtime_lambda("hplot", emit_hplot);
    hindex_routine = runtime_lambda("hindex", emit_hindex);
    hget_routine = runtime_lambda("hget", emit_hget);
    hput_routine = runtime_lambda("hput", emit_hput);
    gfx_installed = 1;
}
