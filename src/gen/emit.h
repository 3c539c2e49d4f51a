// The 8086 instruction emitters: one function per instruction, g_<mnemonic>_<operands>.
#pragma once

#include "gen/areas.h"

// The instruction emitters: each appends one instruction at the code cursor and returns how many
// bytes the code area grew by.
#define EMIT_PARAM_NONE
#define EMIT_PARAM_BYTE int arg
#define EMIT_PARAM_WORD int arg
#define EMIT_PARAM_REL8 int arg
#define INSN(name, kind, ...) int g_##name(EMIT_PARAM_##kind);
#define ZERO(name, kind, clear, ...) int g_##name(EMIT_PARAM_##kind);
#include "gen/instructions.def"
#undef INSN
#undef ZERO

int g_pop_ax();
int g_pop_bx();
int g_pop_cx();
int g_pop_dx();
int g_pop_si();
int g_pop_di();
int g_ret();
int g_inc_ax();
int g_dec_ax();
int g_xchg_bx_ax();
int g_xchg_cx_ax();
int g_xchg_dx_ax();
int g_xor_al_al();
int g_xor_ah_ah();
int g_nop();
int g_es();
