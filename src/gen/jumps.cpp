/*
 * Emits jumps whose displacements count from the end of the jump instruction. A forward jump goes
 * out with displacement 0, and land patches it once the target is reached. A backward jump
 * computes its distance at once from a mark.
 */
#include "gen/jumps.h"

#include "scan/scanner.h"

code_mark mark() {
    place_label_point();
    return code_cursor;
}

jump_hole jump_forward() {
    uint8_t *at = code_cursor;
    return {at, g_jmp(0)};
}

jump_hole jump_forward(conditional_jump jcc) {
    uint8_t *at = code_cursor;
    return {at, jcc(0)};
}

void land(jump_hole hole) {
    int displacement = static_cast<int>(code_cursor - (hole.at + hole.size));
    // A hole of size 0 patches nothing. The short form needs its own range check here, since it
    // was emitted with 0 and so passed the one in put.
    if (hole.size == 3) set_jump_displacement(hole.at, displacement);
    if (hole.size == 2) {
        if (displacement > 127) fail("Internal error: conditional jump out of range");
        hole.at[1] = static_cast<uint8_t>(displacement);
    }
    place_label_point();
}

void jump_back(code_mark target) { g_jmp(static_cast<int>(target - (code_cursor + 3))); }

void jump_back(conditional_jump jcc, code_mark target) {
    jcc(static_cast<int>(target - (code_cursor + 2)));
}

// The short jump only crosses the 3-byte jmp, so the far target is not bound by the 127-byte
// limit.
jump_hole jump_forward_unless(conditional_jump jcc) {
    jump_hole over = jump_forward(jcc);
    jump_hole far = jump_forward();
    land(over);
    return far;
}

void jump_back_unless(conditional_jump jcc, code_mark target) {
    jump_hole over = jump_forward(jcc);
    jump_back(target);
    land(over);
}

jump_hole jump_if_false() {
    g_or_ax_ax();
    return jump_forward_unless(g_jnz);
}

void jump_back_if_false(code_mark target) {
    g_or_ax_ax();
    jump_back_unless(g_jnz, target);
}

void set_jump_displacement(uint8_t *jump, int displacement) {
    jump[1] = static_cast<uint8_t>(displacement);
    jump[2] = static_cast<uint8_t>(displacement >> 8);
}
