// Self-modifying and one-shot statements: "don't" and "reinstate" patch the first byte of
// a routine, "cut" and "paste" return from the code around them by a counter of their own.
#include <cstdint>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

constexpr int RET = 0xC3;
constexpr int NOP = 0x90;

// Writes `byte` at the address the expression after the keyword yields.
void patch_byte(int byte) {
    scan();
    boolexpr();
    g_pop_bx();
    g_mov_al(byte);
    g_mov_BX_al();
}

} // namespace

// dont: "don't" expr
void stmt_dont() { patch_byte(RET); }

// reinstate: "reinstate" expr
void stmt_reinstate() { patch_byte(NOP); }

// cut: "cut"   (returns on every execution but the first)
void stmt_cut() {
    scan();
    symbol_record *counter = unnamed();
    g_mov_bx(caddr(counter->cell));
    g_mov_ax_BX();
    g_or_ax_ax();
    jump_hole first = jump_forward(g_jz);
    g_ret();
    land(first);
    g_inc_ax();
    g_mov_BX_ax();
}

// paste: "paste"   (returns on the first execution only)
void stmt_paste() {
    scan();
    symbol_record *counter = unnamed();
    g_mov_bx(caddr(counter->cell));
    g_mov_ax_BX();
    g_inc_ax();
    g_mov_BX_ax();
    g_dec_ax();
    g_or_ax_ax();
    jump_hole later = jump_forward(g_jnz);
    g_ret();
    land(later);
    g_mov_BX_ax();
}
