// Jumps within generated code: every jump the compiler emits goes through these.
#pragma once

#include <cstdint>

#include "gen/emit.h"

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
