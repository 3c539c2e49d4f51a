#include "gen/emit.h"

#include <initializer_list>

#include "scan/scanner.h"

namespace {

enum class Operand { NONE, BYTE, WORD, REL8 };

constexpr std::size_t operand_size(Operand kind) {
    return kind == Operand::WORD ? 2 : kind == Operand::NONE ? 0 : 1;
}

// Inlined into every emitter, where the opcode and operand are constants, so that the bytes
// are stored directly into the code area.
[[gnu::always_inline]] inline int put(std::initializer_list<uint8_t> opcode, Operand kind,
                                      int arg) {
    if (kind == Operand::REL8 && (arg < -128 || arg > 127))
        fail("Internal error: conditional jump out of range");
    std::size_t n = opcode.size() + operand_size(kind);
    uint8_t *at = code_cursor;
    if (!begin_instruction(n)) return 0;
    for (uint8_t b : opcode) *at++ = b;
    if (kind != Operand::NONE) *at++ = static_cast<uint8_t>(arg);
    if (kind == Operand::WORD) *at = static_cast<uint8_t>(arg >> 8);
    return static_cast<int>(n);
}

// Removes the instruction just before the cursor (the caller has checked it with
// last_instruction_is).
int drop_last(std::size_t len) {
    drop_last_instruction(len);
    return -static_cast<int>(len);
}

struct PopFold {
    uint8_t push;  // the push of a register
    int (*move)(); // the move that replaces push + pop
};

// A pop right after a push of the same register cancels it; after a push of another
// register it becomes a move from that register. The folds are a constant table of the
// caller, so that the tests are compares with constants.
template <std::size_t N>
[[gnu::always_inline]] inline int pop_with_folds(uint8_t own_push, uint8_t pop,
                                                 const PopFold (&folds)[N]) {
    int last = last_single_byte();
    if (last == own_push) return drop_last(1);
    for (const PopFold &f : folds) {
        if (last == f.push) {
            drop_last(1);
            return f.move() - 1;
        }
    }
    return put({pop}, Operand::NONE, 0);
}
[[gnu::always_inline]] inline int pop_with_folds(uint8_t own_push, uint8_t pop) {
    int last = last_single_byte();
    if (last == own_push) return drop_last(1);
    return put({pop}, Operand::NONE, 0);
}

int cancel_or_put(uint8_t cancels, uint8_t own) {
    if (last_single_byte() == cancels) return drop_last(1);
    return put({own}, Operand::NONE, 0);
}

} // namespace

#define INSN(name, kind, ...)                                                                      \
    int g_##name(EMIT_PARAM_##kind) { return put({__VA_ARGS__}, Operand::kind, EMIT_ARG_##kind); }
#define ZERO(name, kind, clear, ...)                                                               \
    int g_##name(EMIT_PARAM_##kind) {                                                              \
        if (is_zero_##kind(arg)) return g_##clear();                                               \
        return put({__VA_ARGS__}, Operand::kind, arg);                                             \
    }
#define EMIT_ARG_NONE 0
#define EMIT_ARG_BYTE arg
#define EMIT_ARG_WORD arg
#define EMIT_ARG_REL8 arg
static bool is_zero_WORD(int arg) { return arg == 0; }
static bool is_zero_BYTE(int arg) { return (arg & 0xFF) == 0; }
#include "gen/instructions.def"
#undef INSN
#undef ZERO

int g_pop_ax() {
    static constexpr PopFold folds[] = {
        {0x53, g_mov_ax_bx}, {0x51, g_mov_ax_cx}, {0x52, g_mov_ax_dx}};
    return pop_with_folds(0x50, 0x58, folds);
}
int g_pop_bx() {
    static constexpr PopFold folds[] = {
        {0x50, g_mov_bx_ax}, {0x51, g_mov_bx_cx}, {0x52, g_mov_bx_dx}};
    return pop_with_folds(0x53, 0x5B, folds);
}
int g_pop_cx() {
    static constexpr PopFold folds[] = {
        {0x50, g_mov_cx_ax}, {0x53, g_mov_cx_bx}, {0x52, g_mov_cx_dx}};
    return pop_with_folds(0x51, 0x59, folds);
}
int g_pop_dx() {
    static constexpr PopFold folds[] = {
        {0x50, g_mov_dx_ax}, {0x53, g_mov_dx_bx}, {0x51, g_mov_dx_cx}};
    return pop_with_folds(0x52, 0x5A, folds);
}
int g_pop_si() { return pop_with_folds(0x56, 0x5E); }
int g_pop_di() { return pop_with_folds(0x57, 0x5F); }

// A call followed by a return becomes a jump.
int g_ret() {
    if (last_instruction_is({0xFF, 0xD0})) {
        drop_last(2);
        return g_jmp_ax() - 2;
    }
    return put({0xC3}, Operand::NONE, 0);
}

int g_inc_ax() { return cancel_or_put(0x48, 0x40); }
int g_dec_ax() { return cancel_or_put(0x40, 0x48); }
int g_xchg_bx_ax() { return cancel_or_put(0x93, 0x93); }
int g_xchg_cx_ax() { return cancel_or_put(0x91, 0x91); }
int g_xchg_dx_ax() { return cancel_or_put(0x92, 0x92); }

// Clearing al right after ah (or ah after al) is one clear of ax.
int g_xor_al_al() {
    if (last_instruction_is({0x32, 0xE4})) {
        drop_last(2);
        return g_xor_ax_ax() - 2;
    }
    return put({0x32, 0xC0}, Operand::NONE, 0);
}
int g_xor_ah_ah() {
    if (last_instruction_is({0x32, 0xC0})) {
        drop_last(2);
        return g_xor_ax_ax() - 2;
    }
    return put({0x32, 0xE4}, Operand::NONE, 0);
}

// Only a label point needs a nop: it gives the routine literal a first byte of its own.
int g_nop() {
    if (!at_label_point) return 0;
    return put({0x90}, Operand::NONE, 0);
}

// A prefix belongs to the next instruction, so it leaves the label point in place.
int g_es() {
    uint8_t keep = at_label_point;
    int n = put({0x26}, Operand::NONE, 0);
    at_label_point = keep;
    return n;
}
