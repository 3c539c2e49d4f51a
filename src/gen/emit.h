// Code area, data area, label points, lambdas and the 8086 instruction emitters.
#pragma once

#include <cstddef>
#include <cstdint>

// Both areas are fixed; together with the 6-byte header they keep the image within
// 32774 bytes, well inside one 64 KB segment.
constexpr std::size_t AREA_SIZE = 16384;

// The code area up to the code cursor is the code emitted so far; the data area up to the
// data cursor is what has been allocated.
extern uint8_t code_area[AREA_SIZE];
extern uint8_t *code_cursor;
extern uint8_t data_area[AREA_SIZE];
extern uint8_t *data_cursor;
// Set by a label point until the next instruction: the look-back must not reach behind it.
extern uint8_t at_label_point;

// Empties both areas and forgets every instruction boundary.
void emit_reset();

// Allocates n zeroed data-area bytes. When the area is full, the compilation is failed
// with a diagnostic and the caller gets scratch memory of the right size instead, so that
// it can go on writing without touching anything outside its buffers.
uint8_t *stalloc(long n);
// Run-time offset of a data-area byte; 0 for scratch memory handed out by a full area.
int caddr(const uint8_t *p);
// Gives back the last allocated data-area byte.
void stretract();

// A label point: a code position that execution can reach other than by falling through
// (a jump target, a lambda's start). Until the next instruction the look-back emitters do
// not reach behind it.
void place_label_point();
// Lambdas: a routine compiled in the code area, then moved into the data area, where it
// has a fixed run-time offset. open_lambda places a label point and returns the routine's
// start; close_lambda moves the code from there on and returns where it now lives.
uint8_t *open_lambda();
uint8_t *close_lambda(uint8_t *start);

// Jumps within the code being emitted. A forward jump leaves a hole that is landed later,
// where the jump is to arrive; a backward jump goes to a mark. Holes and marks are code
// positions, so a jump must land inside the lambda it was emitted in.
struct jump_hole {
    uint8_t *at = nullptr; // the jump instruction
    int size = 0;          // 2 for a short conditional jump, 3 for jmp; 0 when not emitted
};
using code_mark = const uint8_t *;
using conditional_jump = int (*)(int);

// A label point at the cursor, as the target of later backward jumps.
code_mark mark();
// jmp, or the short conditional jump `jcc`, to a place still to come.
jump_hole jump_forward();
jump_hole jump_forward(conditional_jump jcc);
// Writes the hole's displacement so that it lands at the cursor, and places a label point.
void land(jump_hole hole);
// jmp, or the short conditional jump `jcc`, back to a mark.
void jump_back(code_mark target);
void jump_back(conditional_jump jcc, code_mark target);
// A far conditional jump: `jcc` over a jmp, so the jmp is taken when jcc's condition fails.
jump_hole jump_forward_unless(conditional_jump jcc);
void jump_back_unless(conditional_jump jcc, code_mark target);
// Tests ax (or ax, ax) and jumps when it is zero, the way conditions are false.
jump_hole jump_if_false();
void jump_back_if_false(code_mark target);
// Rewrites the displacement of the jmp at `jump`, counted from the end of its 3 bytes.
void set_jump_displacement(uint8_t *jump, int displacement);

// Anchors: code positions that follow their bytes when a lambda moves them into the data
// area, so that a position taken anywhere can be turned into a run-time offset at the end.
// anchor_new(code_cursor) remembers the cursor and returns the anchor's number.
int anchor_new(const uint8_t *code_position);
void anchor_set(int anchor, const uint8_t *code_position);
// The byte an anchor stands for, in the code area or, once moved, in the data area.
uint8_t *anchor_pointer(int anchor);
// Run-time offset of an anchor; final only when the data area is complete (at the end).
int anchor_offset(int anchor);

// Appends bytes that are not an emitted instruction (the raw bytes of INLINE code);
// the look-back then tests them byte by byte.
void emit_raw(uint8_t byte);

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
