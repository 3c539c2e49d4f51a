// The code area and the data area that become the image, the label points the look-back
// stops at, the lambdas that move routines into the data area, and anchors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gen/layout.h"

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

// Moves both cursors back to the start of their areas, so that both are empty, and forgets
// every instruction boundary.
void areas_reset();

// Who the code emitted from now on belongs to, for listings and maps: a statement's number
// (1, 2, ... in source order), 0 for the program's own code, or a run-time part's number
// (-1, -2, ... into runtime_parts). Every code byte keeps its owner, also when a lambda moves
// it into the data area; allocated data belongs to DATA_OWNER.
extern int code_owner;
constexpr int DATA_OWNER = -1000000;
// Whether the owners are recorded at all: only a compilation that is described needs them,
// and without them the compiler never touches the pages of the two owner arrays. On after
// areas_reset().
extern bool owners_kept;
int code_byte_owner(std::size_t offset); // offset in the code area
int data_byte_owner(std::size_t offset); // offset in the data area

// The run-time routines and tables a program carries, in the order they were added.
struct runtime_part {
    const uint8_t *start; // in the data area
    std::size_t size;
    const char *name;
};
extern std::vector<runtime_part> runtime_parts;
// Emits `body` as a lambda that is the run-time routine `name`; returns where it lives.
uint8_t *runtime_lambda(const char *name, void (*body)());

// Allocates n zeroed data-area bytes. When the area is full, the compilation is failed
// with a diagnostic and the caller gets scratch memory of the right size instead, so that
// it can go on writing without touching anything outside its buffers.
uint8_t *stalloc(long n);
// Run-time offset of a data-area byte; 0 for scratch memory handed out by a full area.
// Inline: every name that an expression uses asks it for its cell.
inline int caddr(const uint8_t *p) {
    auto at = reinterpret_cast<std::uintptr_t>(p),
         base = reinterpret_cast<std::uintptr_t>(data_area);
    if (at < base || at > base + AREA_SIZE) return 0;
    return static_cast<int>(p - data_area) + DATA_ORIGIN;
}
// Gives back the last allocated data-area byte.
void stretract();

// A label point: a code position that execution can reach other than by falling through
// (a jump target, a lambda's start). Until the next instruction the look-back emitters do
// not reach behind it.
inline void place_label_point() { at_label_point = 1; }
// Lambdas: a routine compiled in the code area, then moved into the data area, where it
// has a fixed run-time offset. open_lambda places a label point and returns the routine's
// start; close_lambda moves the code from there on and returns where it now lives.
uint8_t *open_lambda();
uint8_t *close_lambda(uint8_t *start);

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

// The instruction emitters' side of the code area, inline because every instruction goes
// through it.

// What the code is made of, recorded at the last byte of each unit: an emitted instruction's
// length, or raw_byte for a raw byte. The look-back uses this to test the last instruction, not
// the last byte, so an operand that happens to equal an opcode is never taken for one. It steps
// back from the end of one unit to the end of the one before, so the other bytes of an
// instruction need no record: an instruction records one byte whatever its length.
constexpr uint8_t raw_byte = 0;
extern uint8_t code_unit_ends[AREA_SIZE];
extern int code_owners[AREA_SIZE];

// Reports a full code area (once).
[[gnu::cold]] void code_full();
inline bool code_fits(std::size_t n) {
    if (static_cast<std::size_t>(code_cursor - code_area) + n <= AREA_SIZE) return true;
    code_full();
    return false;
}

// Makes room for one instruction of `n` bytes at the cursor, records its length (and its
// bytes' owner), clears the label point and moves the cursor past it; false (and nothing
// reserved) when the code area is full. The one bounds check an instruction costs: the
// emitters then store their bytes straight into the area, from where the cursor was.
inline bool begin_instruction(std::size_t n) {
    at_label_point = 0;
    if (!code_fits(n)) return false;
    std::size_t at = static_cast<std::size_t>(code_cursor - code_area);
    code_unit_ends[at + n - 1] = static_cast<uint8_t>(n);
    if (owners_kept)
        for (std::size_t i = 0; i < n; i++) code_owners[at + i] = code_owner;
    code_cursor += n;
    return true;
}

// Whether the code just before the cursor is exactly this one instruction and no label
// point separates it from the cursor. Raw bytes are compared byte by byte.
inline bool last_instruction_is(std::initializer_list<uint8_t> pattern) {
    std::size_t len = pattern.size();
    std::size_t end = static_cast<std::size_t>(code_cursor - code_area);
    if (at_label_point || end < len) return false;
    std::size_t start = end - len;
    for (std::size_t i = 0; i < len; i++)
        if (code_area[start + i] != pattern.begin()[i]) return false;
    if (code_unit_ends[end - 1] == len) return true; // one instruction of that length
    for (std::size_t i = end; i > start; i--)        // or as many raw bytes
        if (code_unit_ends[i - 1] != raw_byte) return false;
    return true;
}

// The byte of the instruction just before the cursor when that is a one-byte instruction
// (or a raw byte) and no label point separates it from the cursor, else -1: what
// last_instruction_is({byte}) tests, read once for the several pushes a pop folds with.
inline int last_single_byte() {
    std::size_t end = static_cast<std::size_t>(code_cursor - code_area);
    if (at_label_point || end == 0 || code_unit_ends[end - 1] > 1) return -1;
    return code_area[end - 1];
}

// Removes the last `n` bytes, an instruction that last_instruction_is has matched.
inline void drop_last_instruction(std::size_t n) {
    code_cursor -= n;
    at_label_point = 0;
}
