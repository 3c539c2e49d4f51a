// The arithmetic that the reference interpreter and the cached engine share: the ALU
// operations, shifts and multiplication with the flags they set, and the jump conditions.
// Internal to the CPU's sources.
#pragma once

#include <array>

#include "machine/cpu/cpu.h"

namespace vm::cpu {

inline constexpr uint16_t kArithmetic = CF | PF | AF | ZF | SF | OF;

constexpr std::array<uint8_t, 256> parity_table() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned bits = 0;
        for (unsigned v = i; v; v >>= 1) bits += v & 1;
        t[i] = bits % 2 ? 0 : PF;
    }
    return t;
}
inline constexpr std::array<uint8_t, 256> kParity = parity_table();

template <bool W> inline constexpr uint32_t kMask = W ? 0xFFFF : 0xFF;
template <bool W> inline constexpr unsigned kTop = W ? 15 : 7;

template <bool W> inline void Cpu::set_szp(uint32_t r) {
    r &= kMask<W>;
    flags = uint16_t((flags & ~(PF | ZF | SF)) | kParity[r & 0xFF] | (r == 0 ? ZF : 0) |
                     (r >> kTop<W> & 1 ? SF : 0));
}

template <bool W> inline uint32_t Cpu::alu(unsigned op, uint32_t a, uint32_t b) {
    constexpr unsigned top = kTop<W>;
    uint32_t r, carry = flags & CF;
    uint16_t f = 0;
    switch (op) {
    case 0: // ADD
    case 2: // ADC
        r = a + b + (op == 2 ? carry : 0);
        f = uint16_t((r >> (top + 1) & 1) | (((a ^ r) & (b ^ r)) >> top & 1) << 11 |
                     ((a ^ b ^ r) & AF));
        break;
    case 1: r = a | b; break;
    case 4: r = a & b; break;
    case 6: r = a ^ b; break;
    default: // SBB, SUB, CMP
        r = a - b - (op == 3 ? carry : 0);
        f = uint16_t((r >> (top + 1) & 1) | (((a ^ b) & (a ^ r)) >> top & 1) << 11 |
                     ((a ^ b ^ r) & AF));
        break;
    }
    flags = uint16_t((flags & ~kArithmetic) | f);
    set_szp<W>(r);
    return op == 7 ? a : r & kMask<W>;
}

template <bool W> inline uint32_t Cpu::inc_dec(uint32_t a, bool dec) {
    uint16_t carry = flags & CF;
    uint32_t r = alu<W>(dec ? 5 : 0, a, 1);
    flags = uint16_t((flags & ~CF) | carry);
    return r;
}

// Shifts and rotates. The 8086 does not mask the count: it shifts that many times, one bit a
// clock. Opcode group 2's reg 6 (SETMO/SETMOC) sets the operand to all ones.
template <bool W> uint32_t Cpu::shift(unsigned op, uint32_t v, unsigned count) {
    constexpr uint32_t mask = kMask<W>;
    constexpr unsigned top = kTop<W>;
    if (count == 0) return v;
    uint32_t cf = flags & CF, of = 0;
    bool arithmetic = true;
    for (unsigned i = 0; i < count; i++) {
        switch (op) {
        case 0: // ROL
            cf = v >> top & 1;
            v = (v << 1 | cf) & mask;
            break;
        case 1: // ROR
            cf = v & 1;
            v = v >> 1 | cf << top;
            break;
        case 2: { // RCL
            uint32_t out = v >> top & 1;
            v = (v << 1 | cf) & mask;
            cf = out;
            break;
        }
        case 3: { // RCR
            uint32_t out = v & 1;
            v = v >> 1 | cf << top;
            cf = out;
            break;
        }
        case 4: // SHL
            cf = v >> top & 1;
            v = v << 1 & mask;
            break;
        case 5: // SHR
            cf = v & 1;
            v >>= 1;
            break;
        case 6: // SETMO
            cf = 0;
            v = mask;
            break;
        default: // SAR
            cf = v & 1;
            v = v >> 1 | (v & 1u << top);
            break;
        }
    }
    switch (op) {
    case 0:
    case 2:
    case 4: of = (v >> top & 1) ^ cf; break;
    case 1:
    case 3: of = (v >> top ^ v >> (top - 1)) & 1; break;
    case 5: of = count == 1 ? (v >> (top - 1) & 1) : 0; break;
    default: of = 0; break;
    }
    arithmetic = op >= 4;
    flags = uint16_t((flags & ~(CF | OF)) | cf | of << 11);
    if (arithmetic) {
        flags &= uint16_t(~AF);
        set_szp<W>(v);
    }
    return v;
}

// MUL (kind 4) and IMUL (5) of AL or AX by v. A REP prefix makes the 8086's microcode negate
// IMUL's result. They replace every arithmetic flag, so none pending is computed first.
template <bool W> inline void Cpu::multiply(unsigned kind, uint32_t v, bool negate) {
    constexpr unsigned top = kTop<W>;
    uint32_t acc = W ? word[AX] : byte(0), lo, hi;
    bool overflow;
    if (kind == 4) {
        uint32_t r = acc * v;
        lo = r & kMask<W>;
        hi = r >> (top + 1) & kMask<W>;
        overflow = hi != 0;
    } else {
        int32_t r = int32_t(W ? int16_t(acc) : int8_t(acc)) * (W ? int16_t(v) : int8_t(v));
        if (negate) r = -r;
        lo = uint32_t(r) & kMask<W>;
        hi = uint32_t(r) >> (top + 1) & kMask<W>;
        overflow = W ? r != int16_t(r) : r != int8_t(r);
    }
    if (W) {
        word[AX] = uint16_t(lo);
        word[DX] = uint16_t(hi);
    } else {
        word[AX] = uint16_t(hi << 8 | lo);
    }
    lazy_ = Lazy::None;
    flags = uint16_t((flags & ~kArithmetic) | kParity[hi & 0xFF] | (hi == 0 ? ZF : 0) |
                     (hi >> top & 1 ? SF : 0) | (overflow ? CF | OF : 0));
}

inline bool Cpu::condition(uint8_t op, uint16_t f) {
    unsigned of = f >> 11 & 1, cf = f & 1, zf = f >> 6 & 1, sf = f >> 7 & 1, pf = f >> 2 & 1,
             lt = sf ^ of;
    unsigned conditions =
        of | cf << 1 | zf << 2 | (cf | zf) << 3 | sf << 4 | pf << 5 | lt << 6 | (zf | lt) << 7;
    return ((conditions >> (op >> 1 & 7)) ^ op) & 1;
}

} // namespace vm::cpu
