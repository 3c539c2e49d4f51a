#include "gen/emit.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "gen/layout.h"
#include "scan/scanner.h"

uint8_t code_area[AREA_SIZE];
uint8_t *code_cursor = code_area;
uint8_t data_area[AREA_SIZE];
uint8_t *data_cursor = data_area;
uint8_t at_label_point;

namespace {

// What each code byte is: the first byte of an emitted instruction, a later byte of one,
// or a raw byte. The look-back uses this to test the last instruction, not the last byte,
// so an operand that happens to equal an opcode is never taken for one.
enum class Byte : uint8_t { Start, Rest, Raw };
Byte kinds[AREA_SIZE];

// Handed out by stalloc once the data area is full; the compilation has failed by then.
std::vector<uint8_t> overflow_scratch;
bool code_full_reported;

struct Anchor {
    bool in_data;       // moved into the data area by a lambda
    std::size_t offset; // from the start of its area
};
std::vector<Anchor> anchors;
bool data_full_reported;

bool code_fits(std::size_t n) {
    if (static_cast<std::size_t>(code_cursor - code_area) + n <= AREA_SIZE) return true;
    if (!code_full_reported) fail("Code area full (the program needs more than 16384 bytes)");
    code_full_reported = true;
    return false;
}

enum class Operand { NONE, BYTE, WORD, REL8 };

int put(std::initializer_list<uint8_t> opcode, Operand kind, int arg) {
    uint8_t bytes[6];
    std::size_t n = 0;
    for (uint8_t b : opcode) bytes[n++] = b;
    switch (kind) {
    case Operand::NONE: break;
    case Operand::REL8:
        if (arg < -128 || arg > 127) fail("Internal error: conditional jump out of range");
        bytes[n++] = static_cast<uint8_t>(arg);
        break;
    case Operand::BYTE: bytes[n++] = static_cast<uint8_t>(arg); break;
    case Operand::WORD:
        bytes[n++] = static_cast<uint8_t>(arg);
        bytes[n++] = static_cast<uint8_t>(arg >> 8);
        break;
    }
    at_label_point = 0;
    if (!code_fits(n)) return 0;
    std::size_t at = static_cast<std::size_t>(code_cursor - code_area);
    std::memcpy(code_cursor, bytes, n);
    kinds[at] = Byte::Start;
    for (std::size_t i = 1; i < n; i++) kinds[at + i] = Byte::Rest;
    code_cursor += n;
    return static_cast<int>(n);
}

// True when the code just before the cursor is exactly the given instruction and no label
// point separates it from the cursor. Raw bytes are compared byte by byte.
bool last_is(std::initializer_list<uint8_t> pattern) {
    std::size_t len = pattern.size();
    std::size_t end = static_cast<std::size_t>(code_cursor - code_area);
    if (at_label_point || end < len) return false;
    std::size_t start = end - len;
    for (std::size_t i = 0; i < len; i++)
        if (code_area[start + i] != pattern.begin()[i]) return false;
    bool raw = true;
    for (std::size_t i = start; i < end; i++) raw = raw && kinds[i] == Byte::Raw;
    if (raw) return true;
    if (kinds[start] != Byte::Start) return false;
    for (std::size_t i = start + 1; i < end; i++)
        if (kinds[i] != Byte::Rest) return false;
    return true;
}

// Removes the instruction just before the cursor (the caller has checked it with last_is).
int drop_last(std::size_t len) {
    code_cursor -= len;
    at_label_point = 0;
    return -static_cast<int>(len);
}

struct PopFold {
    uint8_t push;  // the push of a register
    int (*move)(); // the move that replaces push + pop
};

// A pop right after a push of the same register cancels it; after a push of another
// register it becomes a move from that register.
int pop_with_folds(uint8_t own_push, uint8_t pop, std::initializer_list<PopFold> folds) {
    if (last_is({own_push})) return drop_last(1);
    for (const PopFold &f : folds) {
        if (last_is({f.push})) {
            drop_last(1);
            return f.move() - 1;
        }
    }
    return put({pop}, Operand::NONE, 0);
}

int cancel_or_put(uint8_t cancels, uint8_t own) {
    if (last_is({cancels})) return drop_last(1);
    return put({own}, Operand::NONE, 0);
}

} // namespace

void emit_reset() {
    code_cursor = code_area;
    data_cursor = data_area;
    at_label_point = 0;
    std::memset(code_area, 0, sizeof code_area);
    std::memset(data_area, 0, sizeof data_area);
    std::memset(kinds, 0, sizeof kinds);
    overflow_scratch.clear();
    anchors.clear();
    code_full_reported = false;
    data_full_reported = false;
}

uint8_t *stalloc(long n) {
    if (n < 0) n = 0;
    if (static_cast<std::size_t>(n) <=
        AREA_SIZE - static_cast<std::size_t>(data_cursor - data_area)) {
        uint8_t *p = data_cursor;
        std::memset(p, 0, static_cast<std::size_t>(n));
        data_cursor += n;
        return p;
    }
    if (!data_full_reported) fail("Data area full (the program needs more than 16384 bytes)");
    data_full_reported = true;
    overflow_scratch.assign(static_cast<std::size_t>(n) + 1, 0);
    return overflow_scratch.data();
}

int caddr(const uint8_t *p) {
    auto at = reinterpret_cast<std::uintptr_t>(p),
         base = reinterpret_cast<std::uintptr_t>(data_area);
    if (at < base || at > base + AREA_SIZE) return 0;
    return static_cast<int>(p - data_area) + DATA_ORIGIN;
}

void stretract() {
    if (data_cursor > data_area) data_cursor--;
}

void place_label_point() { at_label_point = 1; }

uint8_t *open_lambda() {
    place_label_point();
    return code_cursor;
}

uint8_t *close_lambda(uint8_t *start) {
    long n = code_cursor - start;
    uint8_t *p = stalloc(n);
    std::memmove(p, start, static_cast<std::size_t>(n));
    std::size_t from = static_cast<std::size_t>(start - code_area),
                to = from + static_cast<std::size_t>(n);
    std::size_t moved_to = static_cast<std::size_t>(caddr(p) - DATA_ORIGIN);
    // An anchor at the routine's first byte marks the code that follows the routine once it
    // has moved (a line label before a statement that starts with a routine literal); every
    // routine begins with code of its own, so no anchor inside it stands there.
    for (Anchor &a : anchors) {
        if (caddr(p) != 0 && !a.in_data && a.offset > from && a.offset < to) {
            a.in_data = true;
            a.offset = moved_to + (a.offset - from);
        }
    }
    code_cursor = start;
    return p;
}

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

int anchor_new(const uint8_t *code_position) {
    anchors.push_back({false, 0});
    anchor_set(static_cast<int>(anchors.size() - 1), code_position);
    return static_cast<int>(anchors.size() - 1);
}

void anchor_set(int anchor, const uint8_t *code_position) {
    anchors[static_cast<std::size_t>(anchor)] = {
        false, static_cast<std::size_t>(code_position - code_area)};
}

uint8_t *anchor_pointer(int anchor) {
    const Anchor &a = anchors[static_cast<std::size_t>(anchor)];
    return (a.in_data ? data_area : code_area) + a.offset;
}

int anchor_offset(int anchor) {
    const Anchor &a = anchors[static_cast<std::size_t>(anchor)];
    std::size_t base = a.in_data ? 0 : static_cast<std::size_t>(data_cursor - data_area);
    return DATA_ORIGIN + static_cast<int>(base + a.offset);
}

void emit_raw(uint8_t byte) {
    at_label_point = 0;
    if (!code_fits(1)) return;
    kinds[code_cursor - code_area] = Byte::Raw;
    *code_cursor++ = byte;
}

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
    return pop_with_folds(0x50, 0x58,
                          {{0x53, g_mov_ax_bx}, {0x51, g_mov_ax_cx}, {0x52, g_mov_ax_dx}});
}
int g_pop_bx() {
    return pop_with_folds(0x53, 0x5B,
                          {{0x50, g_mov_bx_ax}, {0x51, g_mov_bx_cx}, {0x52, g_mov_bx_dx}});
}
int g_pop_cx() {
    return pop_with_folds(0x51, 0x59,
                          {{0x50, g_mov_cx_ax}, {0x53, g_mov_cx_bx}, {0x52, g_mov_cx_dx}});
}
int g_pop_dx() {
    return pop_with_folds(0x52, 0x5A,
                          {{0x50, g_mov_dx_ax}, {0x53, g_mov_dx_bx}, {0x51, g_mov_dx_cx}});
}
int g_pop_si() { return pop_with_folds(0x56, 0x5E, {}); }
int g_pop_di() { return pop_with_folds(0x57, 0x5F, {}); }

// A call followed by a return becomes a jump.
int g_ret() {
    if (last_is({0xFF, 0xD0})) {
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
    if (last_is({0x32, 0xE4})) {
        drop_last(2);
        return g_xor_ax_ax() - 2;
    }
    return put({0x32, 0xC0}, Operand::NONE, 0);
}
int g_xor_ah_ah() {
    if (last_is({0x32, 0xC0})) {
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
