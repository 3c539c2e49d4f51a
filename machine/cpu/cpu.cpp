// The 8086 interpreter. Each instruction is decoded from memory as it executes; the flags are
// computed as the chip computes them, including the ones its manuals call undefined where the
// hardware is consistent.
#include "machine/cpu/cpu.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace vm::cpu {

namespace {

constexpr uint16_t kArithmetic = CF | PF | AF | ZF | SF | OF;
constexpr uint32_t kVideoMemory = 0xA0000, kVideoMemoryEnd = 0xC0000;

constexpr std::array<uint8_t, 256> parity_table() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned bits = 0;
        for (unsigned v = i; v; v >>= 1) bits += v & 1;
        t[i] = bits % 2 ? 0 : PF;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kParity = parity_table();

template <bool W> constexpr uint32_t kMask = W ? 0xFFFF : 0xFF;
template <bool W> constexpr unsigned kTop = W ? 15 : 7;

} // namespace

Cpu::Cpu(Host &host)
    : host_(host), block_(static_cast<Byte *>(std::calloc(2 * kMemorySize, 1))),
      pages_(new std::unique_ptr<Op[]>[kMemorySize >> kPageBits]) {
    static_assert(kPageOps >= (1u << kPageBits) + kMaxDecoded);
    if (!block_) throw std::bad_alloc();
}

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

inline void Cpu::decode_modrm() {
    // Decided on locals: the compiler would otherwise merge the loads of the fields just stored
    // into one wide load that waits for those stores.
    uint8_t m = fetch8();
    unsigned mod = m >> 6, rm = m & 7;
    mod_ = uint8_t(mod);
    reg_ = m >> 3 & 7;
    rm_ = uint8_t(rm);
    if (mod == 3) return;
    // Base and index registers of the eight forms: BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX.
    static constexpr uint8_t kBase[8] = {BX, BX, BP, BP, SI, DI, BP, BX};
    static constexpr uint8_t kIndex[8] = {SI, DI, SI, DI, 0, 0, 0, 0};
    static constexpr Segment kDefault[8] = {DS, DS, SS, SS, DS, DS, SS, DS};
    Segment s = kDefault[rm];
    uint16_t off;
    if (mod == 0 && rm == 6) {
        off = fetch16();
        s = DS;
    } else {
        off = uint16_t(word[kBase[rm]] + (rm < 4 ? word[kIndex[rm]] : 0));
        if (mod == 1)
            off = uint16_t(off + int8_t(fetch8()));
        else if (mod == 2)
            off = uint16_t(off + fetch16());
    }
    ea_off_ = off;
    ea_seg_ = data_segment(s);
}

template <bool W> uint32_t Cpu::read_rm() {
    if (mod_ == 3) return W ? word[rm_] : byte(rm_);
    return W ? read16(ea_seg_, ea_off_) : read8(ea_seg_, ea_off_);
}

template <bool W> void Cpu::write_rm(uint32_t v) {
    if (mod_ == 3) {
        if (W)
            word[rm_] = uint16_t(v);
        else
            byte(rm_) = uint8_t(v);
    } else if (W) {
        write16(ea_seg_, ea_off_, uint16_t(v));
    } else {
        write8(ea_seg_, ea_off_, uint8_t(v));
    }
}

// r/m = r/m op operand; CMP (op 7) leaves r/m alone.
inline void Cpu::alu_to_rm(unsigned op, bool wide, uint32_t operand) {
    if (wide) {
        uint32_t r = alu<true>(op, read_rm<true>(), operand);
        if (op != 7) write_rm<true>(r);
    } else {
        uint32_t r = alu<false>(op, read_rm<false>(), operand);
        if (op != 7) write_rm<false>(r);
    }
}

void Cpu::interrupt(uint8_t vector) {
    push(flags);
    flags &= uint16_t(~(IF | TF));
    push(seg[CS]);
    push(ip);
    ip = read16(0, uint16_t(vector * 4));
    seg[CS] = read16(0, uint16_t(vector * 4 + 2));
}

void Cpu::fault(Entry why, uint8_t vector) {
    entry = why;
    entry_cs = last_cs;
    entry_ip = last_ip;
    interrupt(vector);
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

// NOT, NEG, MUL, IMUL, DIV, IDIV, TEST of opcode group 3. A REP prefix makes the 8086's
// microcode negate the result of IMUL and IDIV.
template <bool W> void Cpu::group3(uint32_t v) {
    constexpr uint32_t mask = kMask<W>;
    constexpr unsigned top = kTop<W>;
    bool negate = rep_ != 0;
    switch (reg_) {
    case 0:
    case 1: alu<W>(4, v, W ? fetch16() : fetch8()); break;
    case 2: write_rm<W>(~v & mask); break;
    case 3: {
        uint32_t r = alu<W>(5, 0, v);
        flags = uint16_t((flags & ~CF) | (v ? CF : 0));
        write_rm<W>(r);
        break;
    }
    case 4:
    case 5: multiply<W>(reg_, v, negate); break;
    default: {
        uint32_t dividend = W ? uint32_t(word[DX]) << 16 | word[AX] : word[AX];
        uint32_t q, rem;
        if (reg_ == 6) {
            // The microcode first subtracts the divisor from the dividend's upper half: no
            // borrow means the quotient does not fit, and that subtraction's flags are pushed.
            uint32_t high = dividend >> (top + 1);
            if (high >= v) {
                alu<W>(5, high, v);
                return fault(Entry::DivideError, 0);
            }
            q = dividend / v;
            rem = dividend % v;
        } else {
            // IDIV divides the magnitudes the same way, then refuses a quotient with its top
            // bit set (so -128 and -32768 too); the flags are then the last step's subtraction.
            bool dividend_negative = dividend >> (2 * top + 1) & 1, divisor_negative = v >> top & 1;
            uint32_t a =
                dividend_negative ? (0u - dividend) & (mask << (top + 1) | mask) : dividend;
            uint32_t b = divisor_negative ? (0u - v) & mask : v;
            uint32_t high = a >> (top + 1);
            if (high >= b) {
                alu<W>(5, high, b);
                return fault(Entry::DivideError, 0);
            }
            q = a / b;
            rem = a % b;
            if (q > mask >> 1) {
                alu<W>(5, (rem + (q & 1 ? b : 0)) & mask, b);
                flags &= uint16_t(~CF);
                return fault(Entry::DivideError, 0);
            }
            if (dividend_negative != divisor_negative) q = (0u - q) & mask;
            if (negate) q = (0u - q) & mask;
            if (dividend_negative) rem = (0u - rem) & mask;
        }
        if (W) {
            word[AX] = uint16_t(q);
            word[DX] = uint16_t(rem);
        } else {
            word[AX] = uint16_t(rem << 8 | q);
        }
        break;
    }
    }
}

template <bool W> void Cpu::string_op(uint8_t opcode) {
    repeating_ = false;
    if (rep_ && word[CX] == 0) return;
    constexpr uint16_t size = W ? 2 : 1;
    uint16_t delta = flags & DF ? uint16_t(-size) : size;
    uint16_t src = data_segment(DS);
    bool compares = false;
    switch (opcode & ~1) {
    case 0xA4: // MOVS
        if (W)
            write16(seg[ES], word[DI], read16(src, word[SI]));
        else
            write8(seg[ES], word[DI], read8(src, word[SI]));
        word[SI] = uint16_t(word[SI] + delta);
        word[DI] = uint16_t(word[DI] + delta);
        break;
    case 0xA6: { // CMPS
        uint32_t a = W ? read16(src, word[SI]) : read8(src, word[SI]);
        uint32_t b = W ? read16(seg[ES], word[DI]) : read8(seg[ES], word[DI]);
        alu<W>(7, a, b);
        word[SI] = uint16_t(word[SI] + delta);
        word[DI] = uint16_t(word[DI] + delta);
        compares = true;
        break;
    }
    case 0xAA: // STOS
        if (W)
            write16(seg[ES], word[DI], word[AX]);
        else
            write8(seg[ES], word[DI], byte(0));
        word[DI] = uint16_t(word[DI] + delta);
        break;
    case 0xAC: // LODS
        if (W)
            word[AX] = read16(src, word[SI]);
        else
            byte(0) = read8(src, word[SI]);
        word[SI] = uint16_t(word[SI] + delta);
        break;
    default: { // SCAS
        uint32_t b = W ? read16(seg[ES], word[DI]) : read8(seg[ES], word[DI]);
        alu<W>(7, W ? word[AX] : byte(0), b);
        word[DI] = uint16_t(word[DI] + delta);
        compares = true;
        break;
    }
    }
    if (!rep_) return;
    word[CX]--;
    if (word[CX] == 0) return;
    if (compares && bool(flags & ZF) != (rep_ == 0xF3)) return;
    repeating_ = true;
    ip = last_ip; // the next iteration starts at the prefixes again
}

// DAA and DAS.
void Cpu::decimal_adjust(uint8_t opcode) {
    uint8_t al = byte(0), old = al;
    bool cf = flags & CF, af = flags & AF;
    bool sub = opcode == 0x2F;
    bool low = (al & 0x0F) > 9 || af;
    if (low) al = uint8_t(sub ? al - 6 : al + 6);
    bool high = old > (af ? 0x9F : 0x99) || cf;
    if (high) al = uint8_t(sub ? al - 0x60 : al + 0x60);
    byte(0) = al;
    uint8_t result_top = al & 0x80, old_top = old & 0x80;
    bool of = sub ? (old_top && !result_top) : (!old_top && result_top);
    flags = uint16_t((flags & ~(CF | AF | OF)) | (high ? CF : 0) | (low ? AF : 0) | (of ? OF : 0));
    set_szp<false>(al);
}

// AAA and AAS.
void Cpu::ascii_adjust(uint8_t opcode) {
    bool adjust = (byte(0) & 0x0F) > 9 || (flags & AF);
    uint8_t al = byte(0);
    if (adjust) {
        bool sub = opcode == 0x3F;
        al = uint8_t(sub ? al - 6 : al + 6);
        byte(4) = uint8_t(sub ? byte(4) - 1 : byte(4) + 1);
    }
    set_szp<false>(al);
    byte(0) = al & 0x0F;
    flags = uint16_t((flags & ~(CF | AF)) | (adjust ? CF | AF : 0));
}

// Opcodes FE and FF: INC, DEC, near and far CALL and JMP, PUSH.
inline void Cpu::group_ff(bool wide) {
    decode_modrm();
    uint32_t v = wide ? read_rm<true>() : read_rm<false>() | 0xFF00;
    switch (reg_) {
    case 0:
    case 1:
        if (wide)
            write_rm<true>(inc_dec<true>(v, reg_ == 1));
        else
            write_rm<false>(inc_dec<false>(v & 0xFF, reg_ == 1));
        break;
    case 2:
        push(ip);
        ip = uint16_t(v);
        break;
    case 3:
    case 5: {
        uint16_t off = read16(ea_seg_, ea_off_), segment = read16(ea_seg_, uint16_t(ea_off_ + 2));
        if (reg_ == 3) {
            push(seg[CS]);
            push(ip);
        }
        seg[CS] = segment;
        ip = off;
        break;
    }
    case 4: ip = uint16_t(v); break;
    default:
        // PUSH decrements SP before it reads the operand, so PUSH SP stores the new value.
        word[SP] = uint16_t(word[SP] - 2);
        v = wide ? read_rm<true>() : read_rm<false>() | 0xFF00;
        write16(seg[SS], word[SP], uint16_t(v));
        break;
    }
}

[[gnu::always_inline]] inline void Cpu::execute() {
    last_cs = seg[CS];
    last_ip = ip;
    override_ = -1;
    rep_ = 0;
    repeating_ = false;
    for (;;) {
        uint8_t op = fetch8();
        switch (op) {
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E: override_ = int8_t(op >> 3 & 3); break;
        case 0xF0:
        case 0xF1: break; // LOCK (F1 is an alias on the 8086)
        case 0xF2:
        case 0xF3: rep_ = op; break;
        default: return execute_opcode(op);
        }
        if (uint16_t(ip - code_ip_) > kPrefixRoom) start_fetch(linear(seg[CS], ip));
    }
}

// ADD, OR, ADC, SBB, AND, SUB, XOR, CMP in their six forms.
inline void Cpu::alu_form(uint8_t op) {
    unsigned alu_op = op >> 3;
    switch (op & 7) {
    case 0:
        decode_modrm();
        alu_to_rm(alu_op, false, read_reg<false>());
        return;
    case 1:
        decode_modrm();
        alu_to_rm(alu_op, true, read_reg<true>());
        return;
    case 2:
        decode_modrm();
        write_reg<false>(alu<false>(alu_op, read_reg<false>(), read_rm<false>()));
        return;
    case 3:
        decode_modrm();
        write_reg<true>(alu<true>(alu_op, read_reg<true>(), read_rm<true>()));
        return;
    case 4: byte(0) = uint8_t(alu<false>(alu_op, byte(0), fetch8())); return;
    default: word[AX] = uint16_t(alu<true>(alu_op, word[AX], fetch16())); return;
    }
}

// Jcc; 60..6F repeat 70..7F on the 8086. The eight conditions are computed at once, as bits.
inline void Cpu::jump_if(uint8_t op) {
    uint16_t rel = uint16_t(int8_t(fetch8()));
    if (condition(op, flags)) ip = uint16_t(ip + rel);
}

inline bool Cpu::condition(uint8_t op, uint16_t f) {
    unsigned of = f >> 11 & 1, cf = f & 1, zf = f >> 6 & 1, sf = f >> 7 & 1, pf = f >> 2 & 1,
             lt = sf ^ of;
    unsigned conditions =
        of | cf << 1 | zf << 2 | (cf | zf) << 3 | sf << 4 | pf << 5 | lt << 6 | (zf | lt) << 7;
    return ((conditions >> (op >> 1 & 7)) ^ op) & 1;
}

[[gnu::always_inline]] inline void Cpu::execute_opcode(uint8_t op) {
    switch (op) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2C:
    case 0x2D:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B:
    case 0x3C:
    case 0x3D: return alu_form(op);
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B:
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F: return jump_if(op);
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E: push(seg[op >> 3]); return;
    case 0x07:
    case 0x0F: // POP CS
    case 0x17:
    case 0x1F: seg[op >> 3] = pop(); return;
    case 0x27:
    case 0x2F: decimal_adjust(op); return;
    case 0x37:
    case 0x3F: ascii_adjust(op); return;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4E:
    case 0x4F: word[op & 7] = uint16_t(inc_dec<true>(word[op & 7], op & 8)); return;
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x55:
    case 0x56:
    case 0x57: push(word[op & 7]); return;
    case 0x54: // PUSH SP stores the decremented SP
        word[SP] = uint16_t(word[SP] - 2);
        write16(seg[SS], word[SP], word[SP]);
        return;
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D:
    case 0x5E:
    case 0x5F: {
        uint16_t v = pop();
        word[op & 7] = v;
        return;
    }
    case 0x80:
    case 0x82:
        decode_modrm();
        alu_to_rm(reg_, false, fetch8());
        return;
    case 0x81: {
        decode_modrm();
        uint16_t imm = fetch16();
        alu_to_rm(reg_, true, imm);
        return;
    }
    case 0x83:
        decode_modrm();
        alu_to_rm(reg_, true, uint16_t(int8_t(fetch8())));
        return;
    case 0x84:
        decode_modrm();
        alu<false>(4, read_rm<false>(), read_reg<false>());
        return;
    case 0x85:
        decode_modrm();
        alu<true>(4, read_rm<true>(), read_reg<true>());
        return;
    case 0x86: {
        decode_modrm();
        uint32_t v = read_rm<false>();
        write_rm<false>(read_reg<false>());
        write_reg<false>(v);
        return;
    }
    case 0x87: {
        decode_modrm();
        uint32_t v = read_rm<true>();
        write_rm<true>(read_reg<true>());
        write_reg<true>(v);
        return;
    }
    case 0x88:
        decode_modrm();
        write_rm<false>(read_reg<false>());
        return;
    case 0x89:
        decode_modrm();
        write_rm<true>(read_reg<true>());
        return;
    case 0x8A:
        decode_modrm();
        write_reg<false>(read_rm<false>());
        return;
    case 0x8B:
        decode_modrm();
        write_reg<true>(read_rm<true>());
        return;
    case 0x8C: // reg 4..7 name the segment registers again
        decode_modrm();
        write_rm<true>(seg[reg_ & 3]);
        return;
    case 0x8D:
        decode_modrm();
        word[reg_] = ea_off_;
        return;
    case 0x8E:
        decode_modrm();
        seg[reg_ & 3] = uint16_t(read_rm<true>());
        return;
    case 0x8F: { // POP r/m (reg is ignored)
        uint16_t v = pop();
        decode_modrm();
        write_rm<true>(v);
        return;
    }
    case 0x90: return;
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x96:
    case 0x97: {
        uint16_t v = word[op & 7];
        word[op & 7] = word[AX];
        word[AX] = v;
        return;
    }
    case 0x98: word[AX] = uint16_t(int8_t(byte(0))); return;
    case 0x99: word[DX] = word[AX] & 0x8000 ? 0xFFFF : 0; return;
    case 0x9A: {
        uint16_t off = fetch16(), segment = fetch16();
        push(seg[CS]);
        push(ip);
        seg[CS] = segment;
        ip = off;
        return;
    }
    case 0x9B: return; // WAIT: no coprocessor to wait for
    case 0x9C: push(flags); return;
    case 0x9D: set_flags(pop()); return;
    case 0x9E: set_flags(uint16_t((flags & 0xFF00) | byte(4))); return;
    case 0x9F: byte(4) = uint8_t(flags); return;
    case 0xA0: byte(0) = read8(data_segment(DS), fetch16()); return;
    case 0xA1: word[AX] = read16(data_segment(DS), fetch16()); return;
    case 0xA2: write8(data_segment(DS), fetch16(), byte(0)); return;
    case 0xA3: write16(data_segment(DS), fetch16(), word[AX]); return;
    case 0xA4:
    case 0xA6:
    case 0xAA:
    case 0xAC:
    case 0xAE: string_op<false>(op); return;
    case 0xA5:
    case 0xA7:
    case 0xAB:
    case 0xAD:
    case 0xAF: string_op<true>(op); return;
    case 0xA8: alu<false>(4, byte(0), fetch8()); return;
    case 0xA9: alu<true>(4, word[AX], fetch16()); return;
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB7: byte(op & 7) = fetch8(); return;
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF: word[op & 7] = fetch16(); return;
    case 0xC0: // C0, C1, C8 and C9 repeat C2, C3, CA and CB on the 8086
    case 0xC2: {
        uint16_t n = fetch16();
        ip = pop();
        word[SP] = uint16_t(word[SP] + n);
        return;
    }
    case 0xC1:
    case 0xC3: ip = pop(); return;
    case 0xC4:
    case 0xC5: {
        decode_modrm();
        word[reg_] = read16(ea_seg_, ea_off_);
        seg[op == 0xC4 ? ES : DS] = read16(ea_seg_, uint16_t(ea_off_ + 2));
        return;
    }
    case 0xC6: // MOV r/m, imm (reg is ignored)
        decode_modrm();
        write_rm<false>(fetch8());
        return;
    case 0xC7:
        decode_modrm();
        write_rm<true>(fetch16());
        return;
    case 0xC8:
    case 0xCA: {
        uint16_t n = fetch16();
        ip = pop();
        seg[CS] = pop();
        word[SP] = uint16_t(word[SP] + n);
        return;
    }
    case 0xC9:
    case 0xCB:
        ip = pop();
        seg[CS] = pop();
        return;
    case 0xCC:
    case 0xCD: {
        uint8_t vector = op == 0xCC ? 3 : fetch8();
        entry = Entry::Instruction;
        entry_cs = last_cs;
        entry_ip = last_ip;
        interrupt(vector);
        return;
    }
    case 0xCE:
        if (flags & OF) fault(Entry::Overflow, 4);
        return;
    case 0xCF:
        ip = pop();
        seg[CS] = pop();
        set_flags(pop());
        return;
    case 0xD0:
        decode_modrm();
        write_rm<false>(shift<false>(reg_, read_rm<false>(), 1));
        return;
    case 0xD1:
        decode_modrm();
        write_rm<true>(shift<true>(reg_, read_rm<true>(), 1));
        return;
    case 0xD2:
        decode_modrm();
        write_rm<false>(shift<false>(reg_, read_rm<false>(), byte(1)));
        return;
    case 0xD3:
        decode_modrm();
        write_rm<true>(shift<true>(reg_, read_rm<true>(), byte(1)));
        return;
    case 0xD4: { // AAM
        uint8_t base = fetch8();
        if (base == 0) {
            // The division routine's first step, the upper half (zero here) less the divisor,
            // does not borrow: the trap pushes that subtraction's flags, ZF and PF set.
            alu<false>(5, 0, 0);
            return fault(Entry::DivideError, 0);
        }
        uint8_t al = byte(0);
        byte(4) = uint8_t(al / base);
        byte(0) = uint8_t(al % base);
        flags &= uint16_t(~(CF | OF | AF));
        set_szp<false>(byte(0));
        return;
    }
    case 0xD5: { // AAD: the addition sets the flags as ADD does
        uint8_t base = fetch8();
        uint8_t product = uint8_t(byte(4) * base);
        byte(0) = uint8_t(alu<false>(0, byte(0), product));
        byte(4) = 0;
        return;
    }
    case 0xD6: byte(0) = flags & CF ? 0xFF : 0; return; // SALC
    case 0xD7: byte(0) = read8(data_segment(DS), uint16_t(word[BX] + byte(0))); return;
    case 0xD8:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF: decode_modrm(); return; // ESC: no coprocessor takes the operand
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3: {
        int8_t rel = int8_t(fetch8());
        bool taken;
        if (op == 0xE3) {
            taken = word[CX] == 0;
        } else {
            word[CX]--;
            taken = word[CX] != 0 && (op == 0xE2 || bool(flags & ZF) == (op == 0xE1));
        }
        if (taken) ip = uint16_t(ip + rel);
        return;
    }
    case 0xE4: byte(0) = host_.in(fetch8()); return;
    case 0xE5: {
        uint8_t port = fetch8();
        byte(0) = host_.in(port);
        byte(4) = host_.in(uint16_t(port + 1));
        return;
    }
    case 0xE6: host_.out(fetch8(), byte(0)); return;
    case 0xE7: {
        uint8_t port = fetch8();
        host_.out(port, byte(0));
        host_.out(uint16_t(port + 1), byte(4));
        return;
    }
    case 0xE8: {
        uint16_t rel = fetch16();
        push(ip);
        ip = uint16_t(ip + rel);
        return;
    }
    case 0xE9: {
        uint16_t rel = fetch16();
        ip = uint16_t(ip + rel);
        return;
    }
    case 0xEA: {
        uint16_t off = fetch16(), segment = fetch16();
        seg[CS] = segment;
        ip = off;
        return;
    }
    case 0xEB: {
        int8_t rel = int8_t(fetch8());
        ip = uint16_t(ip + rel);
        return;
    }
    case 0xEC: byte(0) = host_.in(word[DX]); return;
    case 0xED:
        byte(0) = host_.in(word[DX]);
        byte(4) = host_.in(uint16_t(word[DX] + 1));
        return;
    case 0xEE: host_.out(word[DX], byte(0)); return;
    case 0xEF:
        host_.out(word[DX], byte(0));
        host_.out(uint16_t(word[DX] + 1), byte(4));
        return;
    case 0xF4:
        halted_ = true;
        end_ = 0;
        return;
    case 0xF5: flags ^= CF; return;
    case 0xF6:
        decode_modrm();
        group3<false>(read_rm<false>());
        return;
    case 0xF7:
        decode_modrm();
        group3<true>(read_rm<true>());
        return;
    case 0xF8: flags &= uint16_t(~CF); return;
    case 0xF9: flags |= CF; return;
    case 0xFA: flags &= uint16_t(~IF); return;
    case 0xFB: flags |= IF; return;
    case 0xFC: flags &= uint16_t(~DF); return;
    case 0xFD: flags |= DF; return;
    case 0xFE: group_ff(false); return;
    case 0xFF: group_ff(true); return;
    }
}

uint64_t Cpu::run(uint64_t count) {
    if (halted_) return 0;
    uint64_t first = instructions, n = first;
    end_ = first + count;
    // The decoded instruction to run next, when the last one knew it; else it is looked up.
    const Op *op = nullptr;
    while (n < end_) {
        instructions = n;
        if (!op) {
            uint32_t at = linear(seg[CS], ip);
            bool in_place = at < fast_fetch_end_ && ip <= 0x10000 - kWindow;
            if (in_place && !(flags & TF)) {
                std::unique_ptr<Op[]> &page = pages_[at >> kPageBits];
                if (!page) page.reset(new Op[kPageOps]);
                Op &cached = page[at & ((1u << kPageBits) - 1)];
                if (!cached.ready()) decode(at, cached);
                op = &cached;
            } else if (at - service_base_ < 256) {
                ip = pop();
                seg[CS] = pop();
                set_flags(pop());
                host_.service(*this, uint8_t(at - service_base_));
                continue;
            } else {
                if (in_place) {
                    code_ip_ = ip;
                    code_ = mem() + at;
                } else {
                    start_window();
                }
                materialize();
                bool trap = flags & TF;
                execute();
                instructions = ++n;
                if (trap && !repeating_) fault(Entry::SingleStep, 1);
                continue;
            }
        }
        int budget = int(std::min<uint64_t>(end_ - n, kStretch));
        stretch_end_ = n + uint64_t(budget);
        int left = op->fn(*this, *op, budget, ip);
        n += uint64_t(budget - left);
        op = next_;
    }
    instructions = n;
    materialize();
    return n - first;
}

void Cpu::compute_flags() {
    uint32_t a = lazy_a_, b = lazy_b_, r = lazy_r_;
    unsigned down = lazy_ == Lazy::Add8 || lazy_ == Lazy::Sub8 || lazy_ == Lazy::Logic8 ? 8 : 0;
    uint32_t af = (a ^ b ^ r) >> down & AF;
    if (lazy_ == Lazy::Sub8 || lazy_ == Lazy::Sub16) af ^= AF; // of a, ~b and the result
    if (lazy_ == Lazy::Logic8 || lazy_ == Lazy::Logic16) af = 0;
    flags = uint16_t((condition_flags() & ~(PF | AF)) | kParity[r >> down & 0xFF] | af);
    lazy_ = Lazy::None;
}

void Cpu::written(uint32_t at, uint32_t n) {
    if (n >= kMemorySize) {
        for (uint32_t p = 0; p < kMemorySize >> kPageBits; p++) pages_[p].reset();
        if (any_decoded_) std::memset(decoded(), 0, kMemorySize);
        any_decoded_ = false;
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t a = (at + i) & kAddressMask;
        if (decoded()[a]) forget(a);
    }
}

int Cpu::undecoded(Cpu &c, const Op &, int left, uint16_t ip) {
    c.ip = ip;
    c.next_ = nullptr;
    return left;
}

// Drops the decodings that cover the byte at linear: those starting up to an instruction's
// length before it.
void Cpu::forget(uint32_t at) {
    decoded()[at] = 0;
    for (uint32_t back = 0; back < kMaxDecoded && back <= at; back++) {
        uint32_t start = at - back;
        std::unique_ptr<Op[]> &page = pages_[start >> kPageBits];
        if (!page) continue;
        Op &op = page[start & ((1u << kPageBits) - 1)];
        if (op.ready() && start + op.len > at) { // its length stays: see Fast::go
            op.fn = &undecoded;
            op.kind = op.form = 0;
        }
    }
}

// The handlers of the cached forms. Each one first moves IP past its instruction.
struct Cpu::Fast {
    template <bool W> [[gnu::always_inline]] static uint32_t get(Cpu &c, unsigned r) {
        return W ? c.word[r] : c.byte(r);
    }
    template <bool W> [[gnu::always_inline]] static void put(Cpu &c, unsigned r, uint32_t v) {
        if (W)
            c.word[r] = uint16_t(v);
        else
            c.byte(r) = uint8_t(v);
    }
    [[gnu::always_inline]] static uint16_t address(Cpu &c, const Op &op) {
        uint16_t off = uint16_t(c.word_or_zero(op.base) + c.word_or_zero(op.index) + op.disp);
        c.ea_off_ = off;
        c.ea_seg_ = c.seg[op.segment];
        return off;
    }
    // What a body returns instead of an IP when its instruction's memory access is not the
    // simple one: a word that wraps (at the end of its segment or of the 1 MiB), or a store
    // over decoded instructions. It has then changed nothing but ea_seg_ and ea_off_, and the
    // instruction runs through execute(). So the handlers make no call on their way, and keep
    // their values in registers that need no saving.
    static constexpr uint32_t kElsewhere = 0x10000;
    template <bool W, bool STORE>
    [[gnu::always_inline]] static bool in_place(Cpu &c, uint32_t at, uint16_t offset) {
        if (W && word_wraps(at, offset)) return false;
        if (!STORE) return true;
        uint16_t marks = uint8_t(c.decoded()[at]);
        if (W) std::memcpy(&marks, c.decoded() + at, 2);
        return marks == 0;
    }
    template <bool W> [[gnu::always_inline]] static uint32_t peek(Cpu &c, uint32_t at) {
        const Byte *p = c.mem() + at;
        return W ? uint32_t(uint8_t(p[0]) | uint8_t(p[1]) << 8) : uint8_t(p[0]);
    }
    template <bool W> [[gnu::always_inline]] static void poke(Cpu &c, uint32_t at, uint32_t v) {
        Byte *p = c.mem() + at;
        p[0] = Byte(v);
        if (W) p[1] = Byte(v >> 8);
    }
    // The linear address of the memory operand, or kElsewhere.
    template <bool W, bool STORE>
    [[gnu::always_inline]] static uint32_t operand(Cpu &c, const Op &op) {
        uint16_t off = address(c, op);
        uint32_t at = c.linear(c.ea_seg_, off);
        return in_place<W, STORE>(c, at, off) ? at : kElsewhere;
    }
    // Pushes and pops in place, or return false having changed nothing.
    [[gnu::always_inline]] static bool push(Cpu &c, uint16_t v) {
        uint16_t sp = uint16_t(c.word[SP] - 2);
        uint32_t at = c.linear(c.seg[SS], sp);
        if (!in_place<true, true>(c, at, sp)) [[unlikely]]
            return false;
        poke<true>(c, at, v);
        c.word[SP] = sp;
        return true;
    }
    [[gnu::always_inline]] static bool pop(Cpu &c, uint16_t &v) {
        uint16_t sp = c.word[SP];
        uint32_t at = c.linear(c.seg[SS], sp);
        if (!in_place<true, false>(c, at, sp)) [[unlikely]]
            return false;
        v = uint16_t(peek<true>(c, at));
        c.word[SP] = uint16_t(sp + 2);
        return true;
    }
    // Runs the instruction at the new IP while the budget lasts, so that the instructions of a
    // stretch of cached code pass from one handler to the next, with IP in a host register,
    // without returning to the run loop; in an optimised build the call is a jump. Else IP is
    // stored and the run loop goes on with next_. The next one is found from op, the
    // instruction that ran from start, when it is on the same page and already decoded, else
    // (by far(), out of the way) by CS:IP.
    [[gnu::always_inline]] static int go(Cpu &c, const Op &op, uint16_t start, uint16_t ip,
                                         int left) {
        const Op *next;
        unsigned len = op.len;
        if (ip == uint16_t(start + len)) {
            // Fell through; a cached instruction starts at 0xFFF0 at the most, so IP did not
            // wrap and the next one is len places on: on the page, or in the undecoded places
            // after its end. Even when op's own store dropped it, its length is still there.
            if (ip > 0x10000 - kWindow) [[unlikely]]
                return far(c, left, ip);
            next = &op + len;
        } else {
            int index = op.place + int(ip) - int(start);
            if (unsigned(index) >= 1u << kPageBits || ip > 0x10000 - kWindow)
                return far(c, left, ip);
            next = &op - op.place + index;
        }
        if (--left > 0) [[likely]]
            return next->fn(c, *next, left, ip);
        c.ip = ip;
        c.next_ = next->ready() ? next : nullptr;
        return left;
    }
    [[gnu::always_inline]] static int then(Cpu &c, const Op *next, int left, uint16_t ip) {
        if (--left > 0 && next) [[likely]]
            return next->fn(c, *next, left, ip);
        c.ip = ip;
        c.next_ = next;
        return left;
    }
    [[gnu::noinline]] static int far(Cpu &c, int left, uint16_t ip) {
        return then(c, c.cached(ip), left, ip);
    }

    // A body runs the instruction at ip and returns the IP it leaves (or kElsewhere); step()
    // makes it a handler.
    using Body = uint32_t (*)(Cpu &, const Op &, uint16_t ip);
    template <Body B> static int step(Cpu &c, const Op &op, int left, uint16_t ip) {
        uint32_t after = B(c, op, ip);
        if (after == kElsewhere) [[unlikely]]
            return generic(c, op, left, ip);
        return go(c, op, ip, uint16_t(after), left);
    }
    // Two instructions that compiled code often has one after the other, run by one handler:
    // one dispatch fewer, and what the first leaves in a register is still in a host register
    // for the second. The second is the decoded instruction after the first on the page, of
    // the kind SECOND; it is checked at each run, as a store may have dropped it since (not
    // the first's own: a store over code runs elsewhere). With one instruction left in the
    // budget, only the first runs, and after a first that jumps, its target.
    template <Body A, Body B, uint8_t SECOND>
    [[gnu::always_inline]] static int pair(Cpu &c, const Op &op, int left, uint16_t ip) {
        const Op &second = (&op)[op.len];
        if (left < 2 || second.kind != SECOND || ip > 0x10000 - 2 * kWindow) [[unlikely]]
            return step<A>(c, op, left, ip);
        uint32_t middle = A(c, op, ip);
        if (middle == kElsewhere) [[unlikely]]
            return generic(c, op, left, ip);
        if (middle != uint16_t(ip + op.len)) return go(c, op, ip, uint16_t(middle), left);
        uint32_t after = B(c, second, uint16_t(middle));
        if (after == kElsewhere) [[unlikely]]
            return generic(c, second, left - 1, uint16_t(middle));
        return go(c, second, uint16_t(middle), uint16_t(after), left - 1);
    }
    // Three, the same way: the third is the instruction after the second, of the kind THIRD;
    // after the first, the second and the third run as a pair.
    template <Body A, Body B, Body C, uint8_t SECOND, uint8_t THIRD>
    static int triple(Cpu &c, const Op &op, int left, uint16_t ip) {
        const Op &second = (&op)[op.len];
        if (left < 3 || second.kind != SECOND || (&second)[second.len].kind != THIRD ||
            ip > 0x10000 - 3 * kWindow) [[unlikely]]
            return pair<A, B, SECOND>(c, op, left, ip);
        uint32_t middle = A(c, op, ip);
        if (middle == kElsewhere) [[unlikely]]
            return generic(c, op, left, ip);
        if (middle != uint16_t(ip + op.len)) return go(c, op, ip, uint16_t(middle), left);
        return pair<B, C, THIRD>(c, second, left - 1, uint16_t(middle));
    }

    // A loop over registers: any instructions that only read and write registers (the ALU
    // operations between registers or with an immediate, INC, DEC and MOV, bytes and words),
    // closed by a conditional jump back to the first, found when the first is decoded. Its
    // handler checks them once on entry and runs whole rounds while the budget allows, with
    // no checks between them: such a loop stores nothing, so the instructions checked on
    // entry are still there. A round passes from one step to the next with the pending
    // flags in host registers, and each step keeps only the flags that a later one reads.
    // Short of budget, the first runs alone.
    static constexpr unsigned kLoopMost = 16; // instructions before the jump
    template <uint8_t JCC> static int loop(Cpu &c, const Op &op, int left, uint16_t ip) {
        Left e = rounds<JCC>(c, op, left, ip);
        return go(c, *e.op, e.ip, e.after, e.left);
    }
    // Where the rounds left the loop: the instruction that ran last, at ip, leaving after,
    // with left of the budget as go() counts it.
    struct Left {
        const Op *op;
        uint16_t ip, after;
        int left;
    };
    // Out of line, so that the steps it keeps on its stack do not keep loop() from passing
    // on to the next handler with a jump.
    template <uint8_t JCC>
    [[gnu::noinline]] static Left rounds(Cpu &c, const Op &op, int left, uint16_t ip) {
        Step body[kLoopMost + 1];
        const Op *ops[kLoopMost], *at = &op;
        unsigned n = 0, bytes = 0;
        while (n < kLoopMost && at->form && at->form < kJumpForm) {
            ops[n++] = at;
            bytes += at->len;
            at += at->len;
        }
        const Op &close = *at;
        bool whole = n && close.form == kJumpForm + (JCC & 15) &&
                     uint16_t(bytes + close.len + close.imm) == 0 &&
                     ip + bytes <= 0x10000 - kWindow && left > int(n) &&
                     keep_what_is_read(ops, body, n);
        Pending f = pending(c);
        if (!whole) [[unlikely]] {
            // The first alone (it is the first of a loop, so of a loop's forms).
            body[0] = step_of(op, kAll);
            body[1] = {&end, 0, 0, 0};
            settle(c, body[0].fn(c, body, f.ra, f.bk, 0, body));
            return {&op, ip, uint16_t(ip + op.len), left};
        }
        body[n] = {&round_end<JCC>, 0, 0, 0};
        // As many rounds as the budget holds; the last step counts them down.
        uint64_t rounds = uint64_t(left) / (n + 1);
        f = body[0].fn(c, body, f.ra, f.bk, rounds, body);
        bool taken = f.bk >> 63;
        uint64_t ran = rounds - (f.bk >> 40 & kRoundsMask) + !taken;
        f.bk &= (uint64_t(1) << 40) - 1;
        settle(c, f);
        uint16_t at_jump = uint16_t(ip + bytes);
        return {&close, at_jump, taken ? ip : uint16_t(at_jump + close.len),
                left - int(ran - 1) * int(n + 1) - int(n)};
    }
    // The pending flags along a round, in two host registers: the result and the first
    // operand, and the second operand and the kind (see Lazy).
    struct Pending {
        uint64_t ra, bk;
    };
    // With none pending, the carry still stands in the result's bit 16 (see carry()).
    static Pending pending(const Cpu &c) {
        uint32_t r = c.lazy_ == Lazy::None ? uint32_t(c.flags & CF) << 16 : c.lazy_r_;
        return {r | uint64_t(c.lazy_a_) << 32, c.lazy_b_ | uint64_t(c.lazy_) << 32};
    }
    static void settle(Cpu &c, Pending f) {
        c.lazy_r_ = uint32_t(f.ra);
        c.lazy_a_ = uint32_t(f.ra >> 32);
        c.lazy_b_ = uint32_t(f.bk);
        c.lazy_ = Lazy(f.bk >> 32);
    }
    static uint32_t carry(uint64_t ra) { return uint32_t(ra >> 16 & 1); }
    // One instruction of a round: it runs, then the next one's step (a jump in an optimised
    // build), and the last, end(), gives back the pending flags.
    struct Step;
    using StepFn = Pending (*)(Cpu &, const Step *, uint64_t ra, uint64_t bk, uint64_t rounds,
                               const Step *first);
    struct Step {
        StepFn fn;
        uint8_t reg, rm;
        uint16_t imm;
    };
    static Pending end(Cpu &, const Step *, uint64_t ra, uint64_t bk, uint64_t, const Step *) {
        return {ra, bk};
    }
    // The end of a round: while the jump is taken and rounds are left, the next round. Else
    // the rounds left and whether it was taken go back above the kind of pending result.
    static constexpr uint64_t kRoundsMask = (uint64_t(1) << 23) - 1;
    template <uint8_t JCC>
    static Pending round_end(Cpu &c, const Step *, uint64_t ra, uint64_t bk, uint64_t rounds,
                             const Step *first) {
        // Something in the round set the flags (see keep_what_is_read): a result is pending.
        bool taken = holds<JCC>(Lazy::Add16, 0, uint32_t(ra >> 32), uint32_t(bk), uint32_t(ra));
        if (taken && --rounds > 0) [[likely]]
            return first->fn(c, first, ra, bk, rounds, first);
        return {ra, bk | rounds << 40 | uint64_t(taken) << 63};
    }
    // How much of an instruction's flags is read before others replace them.
    enum Keep : unsigned { kAll, kNothing };
    // OP as in apply(); KEEP says whether its flags are kept.
    template <unsigned OP, bool W, bool IMMEDIATE, Keep KEEP>
    static Pending alu_step(Cpu &c, const Step *s, uint64_t ra, uint64_t bk, uint64_t rounds,
                            const Step *first) {
        constexpr unsigned up = W ? 0 : 8; // see Lazy
        uint32_t a = lane<W>(c, s->reg), b = IMMEDIATE ? s->imm : lane<W>(c, s->rm);
        uint32_t carry_in = OP == 2 || OP == 3 ? carry(ra) : 0, r, fa = a << up, fb;
        Lazy kind;
        if (OP == 0 || OP == 2) {
            r = a + b + carry_in;
            kind = W ? Lazy::Add16 : Lazy::Add8;
            fb = b << up;
        } else if (OP == 3 || OP == 5 || OP == 7) {
            r = a - b - carry_in;
            kind = W ? Lazy::Sub16 : Lazy::Sub8;
            fb = ~(b << up);
        } else {
            r = OP == 1 ? a | b : OP == 6 ? a ^ b : a & b;
            kind = W ? Lazy::Logic16 : Lazy::Logic8;
            fa = fb = r << up;
        }
        if (stores(OP)) lane<W>(c, s->reg) = uint16_t(r & kMask<W>);
        if (KEEP == kAll) {
            ra = (r << up) | uint64_t(fa) << 32;
            bk = fb | uint64_t(kind) << 32;
        }
        return s[1].fn(c, s + 1, ra, bk, rounds, first);
    }
    template <bool DEC, Keep KEEP>
    static Pending inc_dec_step(Cpu &c, const Step *s, uint64_t ra, uint64_t bk, uint64_t rounds,
                                const Step *first) {
        uint32_t a = c.word[s->reg], r = uint16_t(DEC ? a - 1 : a + 1);
        if (KEEP == kAll) { // the carry stays as it was
            uint64_t kind = uint64_t(DEC ? Lazy::Sub16 : Lazy::Add16);
            ra = (r | carry(ra) << 16) | uint64_t(a) << 32;
            bk = (DEC ? ~1u : 1u) | kind << 32;
        }
        c.word[s->reg] = uint16_t(r);
        return s[1].fn(c, s + 1, ra, bk, rounds, first);
    }
    template <bool W, bool IMMEDIATE>
    static Pending mov_step(Cpu &c, const Step *s, uint64_t ra, uint64_t bk, uint64_t rounds,
                            const Step *first) {
        lane<W>(c, s->reg) = IMMEDIATE ? s->imm : lane<W>(c, s->rm);
        return s[1].fn(c, s + 1, ra, bk, rounds, first);
    }
    // A loop's forms (see Op::form), by form - 1: the ALU operations between registers (with
    // TEST), then with an immediate, bytes before words; INC, DEC and the MOVs. Then the
    // jumps that close a loop, from kJumpForm on by their condition (not on parity, which
    // needs the flags computed).
    static constexpr uint8_t kJumpForm = 64;
    static constexpr size_t kLoopForms = 40;
    static constexpr unsigned kWithImmediate = 18, kIncDec = 34, kMoves = 36;
    template <size_t F, Keep K> static constexpr StepFn step_for() {
        if constexpr (F < kWithImmediate)
            return &alu_step<F % 9, (F >= 9), false, K>;
        else if constexpr (F < kIncDec)
            return &alu_step<(F - kWithImmediate) % 8, (F - kWithImmediate >= 8), true, K>;
        else if constexpr (F < kMoves)
            return &inc_dec_step<F == kIncDec + 1, K>;
        else
            return &mov_step<(F - kMoves) % 2 == 1, (F - kMoves) / 2 == 1>;
    }
    // The handlers a loop's form has outside a loop.
    template <size_t F> static constexpr Handler handler_for() {
        if constexpr (F < kWithImmediate)
            return &step<&AluRegReg<F % 9, (F >= 9)>::run>;
        else if constexpr (F < kIncDec)
            return &step<&AluRegImm<(F - kWithImmediate) % 8, (F - kWithImmediate >= 8)>::run>;
        else if constexpr (F < kMoves)
            return &step<&inc_dec_reg<F == kIncDec + 1>>;
        else if constexpr ((F - kMoves) / 2 == 1)
            return &step<&mov_reg_imm<(F - kMoves) % 2 == 1>>;
        else
            return &step<&mov_reg_reg<(F - kMoves) % 2 == 1>>;
    }
    template <size_t... F>
    static constexpr std::array<std::array<StepFn, kLoopForms>, 2>
    steps(std::index_sequence<F...>) {
        return {{{step_for<F, kAll>()...}, {step_for<F, kNothing>()...}}};
    }
    // A step's registers: a word register by its number, a byte register by its place in
    // the registers' bytes, worked out once here.
    static Step step_of(const Op &op, Keep keep) {
        static constexpr auto kSteps = steps(std::make_index_sequence<kLoopForms>());
        unsigned f = op.form - 1u;
        bool bytes = f < kWithImmediate ? f < 9
                     : f < kIncDec      ? f - kWithImmediate < 8
                                        : f >= kMoves && (f - kMoves) % 2 == 0;
        auto place = [&](uint8_t r) { return bytes ? uint8_t((r & 3) * 2 + (r >> 2 & 1)) : r; };
        return {kSteps[keep][f], place(op.reg), place(op.rm), op.imm};
    }
    template <bool W> [[gnu::always_inline]] static auto &lane(Cpu &c, uint8_t at) {
        if constexpr (W)
            return c.word[at];
        else
            return reinterpret_cast<uint8_t *>(c.word)[at];
    }
    // The steps of the instructions ops, each keeping its flags only when a later one reads
    // them before they are replaced: INC, DEC, ADC and SBB read the carry, and at the
    // round's end all are read (by the jump, or whatever comes after the loop). False when
    // no instruction sets the flags the jump reads, so that a round always leaves a result
    // pending.
    static bool keep_what_is_read(const Op *const *ops, Step *body, unsigned n) {
        enum { kNone, kTheCarry, kEvery } need = kEvery;
        bool sets = false;
        for (unsigned k = n; k-- > 0;) {
            size_t f = ops[k]->form - 1u;
            bool keep = f < kMoves && (f >= kIncDec ? need == kEvery : need != kNone);
            body[k] = step_of(*ops[k], keep ? kAll : kNothing);
            if (f >= kMoves) continue;
            sets = true;
            if (f >= kIncDec) {
                need = need == kNone ? kNone : kTheCarry;
            } else {
                unsigned alu = f < kWithImmediate ? f % 9 : (f - kWithImmediate) % 8;
                need = alu == 2 || alu == 3 ? kTheCarry : kNone;
            }
        }
        return sets;
    }
    template <size_t... F>
    static constexpr std::array<Handler, kLoopForms> loop_steps(std::index_sequence<F...>) {
        return {handler_for<F>()...};
    }
    template <size_t J> static constexpr Handler loop_closed_by() {
        if constexpr ((J & 0xE) == 0xA)
            return nullptr;
        else
            return &loop<uint8_t(0x70 + J)>;
    }
    template <size_t... J>
    static constexpr std::array<Handler, 16> loops(std::index_sequence<J...>) {
        return {loop_closed_by<J>()...};
    }

    // OP 0..7 as in the opcode, 8 for TEST: AND without the store. The flags are left lazy.
    template <unsigned OP, bool W>
    [[gnu::always_inline]] static uint32_t apply(Cpu &c, uint32_t a, uint32_t b) {
        constexpr unsigned up = W ? 0 : 8; // see Lazy
        uint32_t r;
        switch (OP) {
        case 0:
        case 2:
            r = a + b + (OP == 2 ? c.carry() : 0);
            c.lazy_ = W ? Lazy::Add16 : Lazy::Add8;
            c.lazy_a_ = a << up;
            c.lazy_b_ = b << up;
            break;
        case 3:
        case 5:
        case 7:
            r = a - b - (OP == 3 ? c.carry() : 0);
            c.lazy_ = W ? Lazy::Sub16 : Lazy::Sub8;
            c.lazy_a_ = a << up;
            c.lazy_b_ = ~(b << up);
            break;
        default:
            r = OP == 1 ? a | b : OP == 6 ? a ^ b : a & b;
            c.lazy_ = W ? Lazy::Logic16 : Lazy::Logic8;
            c.lazy_a_ = c.lazy_b_ = r << up;
            break;
        }
        c.lazy_r_ = r << up;
        return OP == 7 ? a : r & kMask<W>;
    }
    static constexpr bool stores(unsigned op) { return op != 7 && op != 8; }

    // The sixteen handlers of a form: OP 0..7 for bytes, then for words.
    template <template <unsigned, bool> class Form, size_t... I>
    static constexpr std::array<Handler, 16> forms(std::index_sequence<I...>) {
        return {&step<&Form<I % 8, (I >= 8)>::run>...};
    }
    template <template <unsigned, bool> class Form>
    static constexpr std::array<Handler, 16> forms() {
        return forms<Form>(std::make_index_sequence<16>());
    }
    template <size_t... I>
    static constexpr std::array<Handler, 16> jumps(std::index_sequence<I...>) {
        return {&step<&jump_if<uint8_t(0x70 + I)>>...};
    }

    // Anything else is decoded from memory each time; what comes next is looked up.
    // It may reach the host, which may read the count of instructions or end the run: it
    // ends the stretch.
    static int generic(Cpu &c, const Op &, int left, uint16_t ip) {
        c.ip = ip;
        c.instructions = c.stretch_end_ - uint64_t(left);
        c.materialize();
        c.code_ip_ = c.ip;
        c.code_ = c.mem() + c.linear(c.seg[CS], c.ip);
        c.execute();
        c.next_ = nullptr;
        return left - 1;
    }
    template <unsigned OP, bool W> struct AluRegReg {
        [[gnu::always_inline]] static uint32_t run(Cpu &c, const Op &op, uint16_t ip) {
            ip = uint16_t(ip + op.len);
            uint32_t r = apply<OP, W>(c, get<W>(c, op.reg), get<W>(c, op.rm));
            if (stores(OP)) put<W>(c, op.reg, r);
            return ip;
        }
    };
    template <unsigned OP, bool W> struct AluRegImm {
        [[gnu::always_inline]] static uint32_t run(Cpu &c, const Op &op, uint16_t ip) {
            ip = uint16_t(ip + op.len);
            uint32_t r = apply<OP, W>(c, get<W>(c, op.reg), op.imm);
            if (stores(OP)) put<W>(c, op.reg, r);
            return ip;
        }
    };
    template <unsigned OP, bool W> struct AluRegMem {
        [[gnu::always_inline]] static uint32_t run(Cpu &c, const Op &op, uint16_t ip) {
            ip = uint16_t(ip + op.len);
            uint32_t at = operand<W, false>(c, op);
            if (at == kElsewhere) return at;
            uint32_t r = apply<OP, W>(c, get<W>(c, op.reg), peek<W>(c, at));
            if (stores(OP)) put<W>(c, op.reg, r);
            return ip;
        }
    };
    template <unsigned OP, bool W> struct AluMemReg {
        [[gnu::always_inline]] static uint32_t run(Cpu &c, const Op &op, uint16_t ip) {
            ip = uint16_t(ip + op.len);
            uint32_t at = operand<W, stores(OP)>(c, op);
            if (at == kElsewhere) return at;
            uint32_t r = apply<OP, W>(c, peek<W>(c, at), get<W>(c, op.reg));
            if (stores(OP)) poke<W>(c, at, r);
            return ip;
        }
    };
    template <unsigned OP, bool W> struct AluMemImm {
        [[gnu::always_inline]] static uint32_t run(Cpu &c, const Op &op, uint16_t ip) {
            ip = uint16_t(ip + op.len);
            uint32_t at = operand<W, stores(OP)>(c, op);
            if (at == kElsewhere) return at;
            uint32_t r = apply<OP, W>(c, peek<W>(c, at), op.imm);
            if (stores(OP)) poke<W>(c, at, r);
            return ip;
        }
    };
    template <bool W>
    [[gnu::always_inline]] static uint32_t mov_reg_reg(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        put<W>(c, op.reg, get<W>(c, op.rm));
        return ip;
    }
    template <bool W>
    [[gnu::always_inline]] static uint32_t mov_reg_imm(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        put<W>(c, op.reg, op.imm);
        return ip;
    }
    template <bool W>
    [[gnu::always_inline]] static uint32_t mov_reg_mem(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint32_t at = operand<W, false>(c, op);
        if (at == kElsewhere) return at;
        put<W>(c, op.reg, peek<W>(c, at));
        return ip;
    }
    template <bool W>
    [[gnu::always_inline]] static uint32_t mov_mem_reg(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint32_t at = operand<W, true>(c, op);
        if (at == kElsewhere) return at;
        poke<W>(c, at, get<W>(c, op.reg));
        return ip;
    }
    template <bool W>
    [[gnu::always_inline]] static uint32_t mov_mem_imm(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint32_t at = operand<W, true>(c, op);
        if (at == kElsewhere) return at;
        poke<W>(c, at, op.imm);
        return ip;
    }
    [[gnu::always_inline]] static uint32_t lea(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        c.word[op.reg] = address(c, op);
        return ip;
    }
    // INC and DEC keep the carry, pending or not.
    template <bool DEC>
    [[gnu::always_inline]] static uint32_t inc_dec_reg(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint32_t a = c.word[op.reg], r = uint16_t(DEC ? a - 1 : a + 1);
        c.lazy_r_ = r | c.carry() << 16;
        c.lazy_ = DEC ? Lazy::Sub16 : Lazy::Add16;
        c.lazy_a_ = a;
        c.lazy_b_ = DEC ? ~1u : 1u;
        c.word[op.reg] = uint16_t(r);
        return ip;
    }
    [[gnu::always_inline]] static uint32_t push_reg(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        if (!push(c, c.word[op.reg])) return kElsewhere;
        return ip;
    }
    [[gnu::always_inline]] static uint32_t pop_reg(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint16_t v;
        if (!pop(c, v)) return kElsewhere;
        c.word[op.reg] = v;
        return ip;
    }
    [[gnu::always_inline]] static uint32_t push_mem(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint32_t at = operand<true, false>(c, op);
        if (at == kElsewhere || !push(c, uint16_t(peek<true>(c, at)))) return kElsewhere;
        return ip;
    }
    // BX and [BX], the way compiled code names a variable, with BX at a fixed place: in a pair,
    // what the first instruction leaves in BX is used by the second without a reload.
    template <bool STORE> [[gnu::always_inline]] static uint32_t at_bx(Cpu &c) {
        uint16_t off = c.ea_off_ = c.word[BX];
        c.ea_seg_ = c.seg[DS];
        uint32_t at = c.linear(c.ea_seg_, off);
        return in_place<true, STORE>(c, at, off) ? at : kElsewhere;
    }
    [[gnu::always_inline]] static uint32_t mov_bx_imm(Cpu &c, const Op &op, uint16_t ip) {
        c.word[BX] = op.imm;
        return uint16_t(ip + op.len);
    }
    [[gnu::always_inline]] static uint32_t pop_bx(Cpu &c, const Op &op, uint16_t ip) {
        uint16_t v;
        if (!pop(c, v)) return kElsewhere;
        c.word[BX] = v;
        return uint16_t(ip + op.len);
    }
    [[gnu::always_inline]] static uint32_t push_at_bx(Cpu &c, const Op &op, uint16_t ip) {
        uint32_t at = at_bx<false>(c);
        if (at == kElsewhere || !push(c, uint16_t(peek<true>(c, at)))) return kElsewhere;
        return uint16_t(ip + op.len);
    }
    [[gnu::always_inline]] static uint32_t add_at_bx(Cpu &c, const Op &op, uint16_t ip) {
        uint32_t at = at_bx<true>(c);
        if (at == kElsewhere) return at;
        poke<true>(c, at, apply<0, true>(c, peek<true>(c, at), c.word[op.reg]));
        return uint16_t(ip + op.len);
    }
    [[gnu::always_inline]] static uint32_t mov_at_bx(Cpu &c, const Op &op, uint16_t ip) {
        uint32_t at = at_bx<true>(c);
        if (at == kElsewhere) return at;
        poke<true>(c, at, c.word[op.reg]);
        return uint16_t(ip + op.len);
    }
    template <uint8_t OPCODE>
    [[gnu::always_inline]] static uint32_t jump_if(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        // Only the parity needs the flags computed; the rest come from the pending result.
        bool taken;
        if constexpr ((OPCODE & 0xE) == 0xA) {
            c.materialize();
            taken = condition(OPCODE, c.flags);
        } else {
            taken = c.holds<OPCODE>();
        }
        if (taken) ip = uint16_t(ip + op.imm);
        return ip;
    }
    [[gnu::always_inline]] static uint32_t jump(Cpu &, const Op &op, uint16_t ip) {
        return uint16_t(ip + op.len + op.imm);
    }
    [[gnu::always_inline]] static uint32_t call(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        if (!push(c, ip)) return kElsewhere;
        return uint16_t(ip + op.imm);
    }
    // CALL and JMP through a register or a word in memory (group FF, reg 2 and 4).
    template <bool MEMORY, bool CALL>
    [[gnu::always_inline]] static uint32_t indirect(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint32_t target = c.word[op.rm];
        if (MEMORY) {
            uint32_t at = operand<true, false>(c, op);
            if (at == kElsewhere) return at;
            target = peek<true>(c, at);
        }
        if (CALL && !push(c, ip)) return kElsewhere;
        return target;
    }
    [[gnu::always_inline]] static uint32_t ret(Cpu &c, const Op &op, uint16_t) {
        uint16_t target;
        if (!pop(c, target)) return kElsewhere;
        c.word[SP] = uint16_t(c.word[SP] + op.imm);
        return target;
    }
    template <uint8_t OPCODE>
    [[gnu::always_inline]] static uint32_t loop(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        c.materialize();
        bool taken;
        if (OPCODE == 0xE3) {
            taken = c.word[CX] == 0;
        } else {
            c.word[CX]--;
            taken = c.word[CX] != 0 && (OPCODE == 0xE2 || bool(c.flags & ZF) == (OPCODE == 0xE1));
        }
        if (taken) ip = uint16_t(ip + op.imm);
        return ip;
    }
    // SHL, SHR and SAR at once, where the 8086 moves a bit a clock (see Cpu::shift); they
    // replace every arithmetic flag, so none pending is computed. Past the operand's width,
    // the bits shifted in are all that is left. The rotates (and SETMO) go through
    // Cpu::shift, in handlers of their own, so that the call stays out of these.
    template <bool W, bool ROTATE>
    [[gnu::always_inline]] static uint32_t shifted(Cpu &c, unsigned kind, uint32_t v,
                                                   unsigned count) {
        constexpr unsigned bits = W ? 16 : 8, top = bits - 1;
        if (ROTATE) {
            c.materialize();
            return c.shift<W>(kind, v, count);
        }
        if (count == 0) return v;
        uint32_t r, cf, of = 0;
        if (kind == 4) {
            r = count > bits ? 0 : v << count & kMask<W>;
            cf = count > bits ? 0 : v >> (bits - count) & 1;
            of = (r >> top & 1) ^ cf;
        } else if (kind == 5) {
            r = count > bits ? 0 : v >> count;
            cf = count > bits ? 0 : v >> (count - 1) & 1;
            of = count == 1 ? r >> (top - 1) & 1 : 0;
        } else {
            int32_t sv = W ? int16_t(v) : int8_t(v);
            unsigned n = std::min(count, bits);
            r = uint32_t(sv >> n) & kMask<W>;
            cf = uint32_t(sv >> (n - 1)) & 1;
        }
        c.lazy_ = Lazy::None;
        c.flags = uint16_t((c.flags & ~kArithmetic) | cf | of << 11 | kParity[r & 0xFF] |
                           (r == 0 ? ZF : 0) | (r >> top & 1 ? SF : 0));
        return r;
    }
    template <bool W, bool BY_CL, bool ROTATE = false>
    [[gnu::always_inline]] static uint32_t shift_reg(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        put<W>(c, op.rm, shifted<W, ROTATE>(c, op.reg, get<W>(c, op.rm), BY_CL ? c.byte(1) : 1));
        return ip;
    }
    template <bool W, bool BY_CL, bool ROTATE = false>
    [[gnu::always_inline]] static uint32_t shift_mem(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        uint32_t at = operand<W, true>(c, op);
        if (at == kElsewhere) return at;
        poke<W>(c, at, shifted<W, ROTATE>(c, op.reg, peek<W>(c, at), BY_CL ? c.byte(1) : 1));
        return ip;
    }
    // MUL and IMUL (reg 4 and 5 of group 3), which neither fault nor store into the operand.
    template <bool W>
    [[gnu::always_inline]] static uint32_t multiply_reg(Cpu &c, const Op &op, uint16_t ip) {
        c.multiply<W>(op.reg, get<W>(c, op.rm), false);
        return uint16_t(ip + op.len);
    }
    template <bool W>
    [[gnu::always_inline]] static uint32_t multiply_mem(Cpu &c, const Op &op, uint16_t ip) {
        uint32_t at = operand<W, false>(c, op);
        if (at == kElsewhere) return at;
        c.multiply<W>(op.reg, peek<W>(c, at), false);
        return uint16_t(ip + op.len);
    }
    [[gnu::always_inline]] static uint32_t xchg_ax(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        std::swap(c.word[AX], c.word[op.reg]);
        return ip;
    }
    [[gnu::always_inline]] static uint32_t cwd(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        c.word[DX] = c.word[AX] & 0x8000 ? 0xFFFF : 0;
        return ip;
    }
    [[gnu::always_inline]] static uint32_t cbw(Cpu &c, const Op &op, uint16_t ip) {
        ip = uint16_t(ip + op.len);
        c.word[AX] = uint16_t(int8_t(c.byte(0)));
        return ip;
    }

    // The pairs run by one handler (see pair()): every first, falling through to the next
    // instruction, before every second. They are what compiled VELMOR code does most: it
    // evaluates on the stack, names variables by address in BX, and ends loops with a
    // compare and a jump.
    static constexpr size_t kFirsts = 21, kSeconds = 34;
    static constexpr std::array<Body, kFirsts> firsts() {
        return {mov_reg_imm<true>,
                pop_reg,
                push_reg,
                push_mem,
                mov_reg_mem<true>,
                mov_mem_reg<true>,
                mov_reg_reg<true>,
                AluRegReg<0, true>::run,
                AluRegReg<7, true>::run,
                AluRegImm<0, true>::run,
                inc_dec_reg<false>,
                multiply_reg<true>,
                inc_dec_reg<true>,
                AluRegReg<5, true>::run,
                AluRegImm<7, true>::run,
                jump_if<0x7F>,
                jump_if<0x75>,
                jump_if<0x74>,
                mov_bx_imm,
                pop_bx,
                push_at_bx};
    }
    static constexpr std::array<Body, kSeconds> seconds() {
        return {push_reg,
                pop_reg,
                push_mem,
                mov_reg_imm<true>,
                mov_reg_reg<true>,
                mov_reg_mem<true>,
                mov_mem_reg<true>,
                AluRegReg<0, true>::run,
                AluRegReg<7, true>::run,
                AluMemReg<0, true>::run,
                AluRegImm<0, true>::run,
                AluRegImm<7, true>::run,
                inc_dec_reg<false>,
                shift_reg<true, true>,
                AluRegReg<6, true>::run,
                inc_dec_reg<true>,
                jump_if<0x72>,
                jump_if<0x73>,
                jump_if<0x74>,
                jump_if<0x75>,
                jump_if<0x76>,
                jump_if<0x77>,
                jump_if<0x7C>,
                jump_if<0x7D>,
                jump_if<0x7E>,
                jump_if<0x7F>,
                jump,
                indirect<false, true>,
                ret,
                mov_bx_imm,
                pop_bx,
                push_at_bx,
                add_at_bx,
                mov_at_bx};
    }
    template <size_t I, size_t... J>
    static constexpr std::array<Handler, kSeconds> pair_row(std::index_sequence<J...>) {
        return {&pair<firsts()[I], seconds()[J], uint8_t(J + 1)>...};
    }
    template <size_t... I>
    static constexpr std::array<std::array<Handler, kSeconds>, kFirsts>
    pairs(std::index_sequence<I...>) {
        return {pair_row<I>(std::make_index_sequence<kSeconds>())...};
    }
    template <size_t... I>
    static constexpr std::array<Handler, kFirsts> first_steps(std::index_sequence<I...>) {
        return {&step<firsts()[I]>...};
    }
    template <size_t... I>
    static constexpr std::array<Handler, kSeconds> second_steps(std::index_sequence<I...>) {
        return {&step<seconds()[I]>...};
    }
    // The runs of three run by one handler (see triple()): a first and two seconds. They are
    // VELMOR's commonest: a variable's value pushed, the top two of the stack taken for an
    // operation, a result stored through BX, a loop's count stepped and compared; and two
    // register operations before an INC, as in a counting loop.
    // By their places in firsts() and seconds().
    static constexpr size_t kThrees = 9;
    static constexpr std::array<std::array<size_t, 3>, kThrees> threes() {
        return {{{18, 31, 29},  // mov bx, imm; push [bx]; mov bx, imm
                 {20, 1, 1},    // push [bx]; pop; pop
                 {11, 0, 29},   // imul; push; mov bx, imm
                 {20, 3, 4},    // push [bx]; mov reg, imm; mov reg, reg
                 {1, 13, 1},    // pop; shift by CL; pop
                 {7, 30, 32},   // add reg, reg; pop bx; add [bx], reg
                 {1, 0, 5},     // pop; push; mov reg, [mem]
                 {10, 6, 8},    // inc; mov [mem], reg; cmp reg, reg
                 {7, 14, 12}}}; // add reg, reg; xor reg, reg; inc
    }
    template <size_t... T>
    static constexpr std::array<Handler, kThrees> triples(std::index_sequence<T...>) {
        return {
            &triple<firsts()[threes()[T][0]], seconds()[threes()[T][1]], seconds()[threes()[T][2]],
                    uint8_t(threes()[T][1] + 1), uint8_t(threes()[T][2] + 1)>...};
    }
};

// The decoding of the cached forms; anything else is left to execute(). The only prefix
// decoded is a segment's before a MOV between a register and memory (as compiled code stores
// to the display memory through ES), so an Op is at most kMaxDecoded bytes.
void Cpu::decode(uint32_t at, Op &op) {
    const Byte *p = mem() + at;
    auto byte_at = [&](unsigned i) { return uint8_t(p[i]); };
    auto word_at = [&](unsigned i) { return uint16_t(byte_at(i) | byte_at(i + 1) << 8); };
    uint8_t opcode = byte_at(0);
    int prefix_segment = -1;
    if ((opcode & 0xE7) == 0x26 && (byte_at(1) & 0xFC) == 0x88 && byte_at(2) < 0xC0) {
        prefix_segment = opcode >> 3 & 3;
        p++;
        opcode = byte_at(0);
    }
    op = Op{};
    op.fn = &Fast::generic;
    // The ModR/M byte at 1: register operand or memory operand; the length so far.
    bool memory = false;
    unsigned length = 1;
    auto modrm = [&] {
        uint8_t m = byte_at(1);
        unsigned mod = m >> 6, rm = m & 7;
        op.reg = m >> 3 & 7;
        op.rm = uint8_t(rm);
        length = 2;
        if (mod == 3) return;
        memory = true;
        static constexpr uint8_t kBase[8] = {BX, BX, BP, BP, SI, DI, BP, BX};
        static constexpr uint8_t kIndex[8] = {SI, DI, SI, DI, 8, 8, 8, 8};
        static constexpr uint8_t kSegment[8] = {DS, DS, SS, SS, DS, DS, SS, DS};
        op.base = kBase[rm];
        op.index = kIndex[rm];
        op.segment = kSegment[rm];
        if (mod == 0 && rm == 6) {
            op.base = 8;
            op.segment = DS;
            op.disp = word_at(2);
            length = 4;
        } else if (mod == 1) {
            op.disp = uint16_t(int8_t(byte_at(2)));
            length = 3;
        } else if (mod == 2) {
            op.disp = word_at(2);
            length = 4;
        }
    };
    using F = Fast;
    static constexpr auto kAluRegReg = F::forms<F::AluRegReg>();
    static constexpr auto kAluRegImm = F::forms<F::AluRegImm>();
    static constexpr auto kAluRegMem = F::forms<F::AluRegMem>();
    static constexpr auto kAluMemReg = F::forms<F::AluMemReg>();
    static constexpr auto kAluMemImm = F::forms<F::AluMemImm>();
    static constexpr auto kJumpIf = F::jumps(std::make_index_sequence<16>());
    static constexpr Handler kLoop[4] = {F::step<F::loop<0xE0>>, F::step<F::loop<0xE1>>,
                                         F::step<F::loop<0xE2>>, F::step<F::loop<0xE3>>};

    // The opcodes that name a register in their low three bits, with their immediate's size.
    struct RegisterForm {
        uint8_t first;
        Handler fn;
        unsigned immediate;
    };
    static constexpr RegisterForm kRegisterForms[] = {
        {0x40, F::step<F::inc_dec_reg<false>>, 0},
        {0x48, F::step<F::inc_dec_reg<true>>, 0},
        {0x50, F::step<F::push_reg>, 0},
        {0x58, F::step<F::pop_reg>, 0},
        {0x90, F::step<F::xchg_ax>, 0},
        {0xB0, F::step<F::mov_reg_imm<false>>, 1},
        {0xB8, F::step<F::mov_reg_imm<true>>, 2},
    };
    bool wide = opcode & 1;
    const RegisterForm *form = nullptr;
    for (const RegisterForm &f : kRegisterForms)
        if ((opcode & 0xF8) == f.first) form = &f;
    if (form && opcode != 0x54) { // PUSH SP stores SP after the decrement: left to execute()
        op.reg = opcode & 7;
        op.fn = form->fn;
        op.imm = form->immediate == 2 ? word_at(1) : byte_at(1);
        length = 1 + form->immediate;
    } else if (opcode < 0x40 && (opcode & 7) < 6) {
        unsigned alu = opcode >> 3;
        switch (opcode & 7) {
        case 0:
        case 1:
            modrm();
            if (memory) {
                op.fn = kAluMemReg[wide * 8 + alu];
            } else {
                std::swap(op.reg, op.rm); // the r/m register is the destination
                op.fn = kAluRegReg[wide * 8 + alu];
            }
            break;
        case 2:
        case 3:
            modrm();
            op.fn = memory ? kAluRegMem[wide * 8 + alu] : kAluRegReg[wide * 8 + alu];
            break;
        case 4:
            op.reg = 0;
            op.imm = byte_at(1);
            length = 2;
            op.fn = kAluRegImm[alu];
            break;
        default:
            op.reg = AX;
            op.imm = word_at(1);
            length = 3;
            op.fn = kAluRegImm[8 + alu];
            break;
        }
    } else if ((opcode >= 0x60 && opcode < 0x80) || opcode == 0xEB) {
        op.imm = uint16_t(int8_t(byte_at(1)));
        length = 2;
        op.fn = opcode == 0xEB ? F::step<F::jump> : kJumpIf[opcode & 15];
    } else {
        switch (opcode) {
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
            modrm();
            op.imm = opcode == 0x81 ? word_at(length) : byte_at(length);
            if (opcode == 0x83) op.imm = uint16_t(int8_t(op.imm));
            length += opcode == 0x81 ? 2 : 1;
            wide = opcode & 1;
            if (memory) {
                op.fn = kAluMemImm[wide * 8 + op.reg];
            } else {
                unsigned alu = op.reg;
                op.reg = op.rm;
                op.fn = kAluRegImm[wide * 8 + alu];
            }
            break;
        case 0x84:
        case 0x85:
            modrm();
            if (memory) {
                op.fn = wide ? F::step<&F::AluMemReg<8, true>::run>
                             : F::step<&F::AluMemReg<8, false>::run>;
            } else {
                op.fn = wide ? F::step<&F::AluRegReg<8, true>::run>
                             : F::step<&F::AluRegReg<8, false>::run>;
            }
            break;
        case 0x88:
        case 0x89:
            modrm();
            if (memory) {
                op.fn = wide ? F::step<F::mov_mem_reg<true>> : F::step<F::mov_mem_reg<false>>;
            } else {
                std::swap(op.reg, op.rm);
                op.fn = wide ? F::step<F::mov_reg_reg<true>> : F::step<F::mov_reg_reg<false>>;
            }
            break;
        case 0x8A:
        case 0x8B:
            modrm();
            if (memory)
                op.fn = wide ? F::step<F::mov_reg_mem<true>> : F::step<F::mov_reg_mem<false>>;
            else
                op.fn = wide ? F::step<F::mov_reg_reg<true>> : F::step<F::mov_reg_reg<false>>;
            break;
        case 0x8D:
            modrm();
            if (memory) op.fn = F::step<F::lea>;
            break;
        case 0x98: op.fn = F::step<F::cbw>; break;
        case 0x99: op.fn = F::step<F::cwd>; break;
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:
            op.reg = AX;
            op.base = 8;
            op.segment = DS;
            op.disp = word_at(1);
            length = 3;
            if (opcode < 0xA2)
                op.fn = wide ? F::step<F::mov_reg_mem<true>> : F::step<F::mov_reg_mem<false>>;
            else
                op.fn = wide ? F::step<F::mov_mem_reg<true>> : F::step<F::mov_mem_reg<false>>;
            break;
        case 0xC0:
        case 0xC2:
            op.imm = word_at(1);
            length = 3;
            op.fn = F::step<F::ret>;
            break;
        case 0xC1:
        case 0xC3: op.fn = F::step<F::ret>; break;
        case 0xC6:
        case 0xC7:
            modrm();
            if (!memory) break;
            op.imm = wide ? word_at(length) : byte_at(length);
            length += wide ? 2 : 1;
            op.fn = wide ? F::step<F::mov_mem_imm<true>> : F::step<F::mov_mem_imm<false>>;
            break;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            modrm();
            // By the opcode's low two bits, the shifts and then the rotates (and SETMO).
            static constexpr Handler kShiftReg[8] = {
                F::step<F::shift_reg<false, false>>,       F::step<F::shift_reg<true, false>>,
                F::step<F::shift_reg<false, true>>,        F::step<F::shift_reg<true, true>>,
                F::step<F::shift_reg<false, false, true>>, F::step<F::shift_reg<true, false, true>>,
                F::step<F::shift_reg<false, true, true>>,  F::step<F::shift_reg<true, true, true>>};
            static constexpr Handler kShiftMem[8] = {
                F::step<F::shift_mem<false, false>>,       F::step<F::shift_mem<true, false>>,
                F::step<F::shift_mem<false, true>>,        F::step<F::shift_mem<true, true>>,
                F::step<F::shift_mem<false, false, true>>, F::step<F::shift_mem<true, false, true>>,
                F::step<F::shift_mem<false, true, true>>,  F::step<F::shift_mem<true, true, true>>};
            unsigned form = (opcode & 3) + (op.reg < 4 || op.reg == 6 ? 4 : 0);
            op.fn = memory ? kShiftMem[form] : kShiftReg[form];
            break;
        }
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3:
            op.imm = uint16_t(int8_t(byte_at(1)));
            length = 2;
            op.fn = kLoop[opcode & 3];
            break;
        case 0xE8:
        case 0xE9:
            op.imm = word_at(1);
            length = 3;
            op.fn = opcode == 0xE8 ? F::step<F::call> : F::step<F::jump>;
            break;
        case 0xF6:
        case 0xF7:
            modrm();
            if (op.reg != 4 && op.reg != 5) break;
            if (memory)
                op.fn = wide ? F::step<F::multiply_mem<true>> : F::step<F::multiply_mem<false>>;
            else
                op.fn = wide ? F::step<F::multiply_reg<true>> : F::step<F::multiply_reg<false>>;
            break;
        case 0xFF:
            modrm();
            if (op.reg == 6 && memory)
                op.fn = F::step<F::push_mem>;
            else if (op.reg == 2)
                op.fn =
                    memory ? F::step<F::indirect<true, true>> : F::step<F::indirect<false, true>>;
            else if (op.reg == 4)
                op.fn =
                    memory ? F::step<F::indirect<true, false>> : F::step<F::indirect<false, false>>;
            break;
        }
    }
    if (prefix_segment >= 0) {
        op.segment = uint8_t(prefix_segment);
        length++;
    }
    // BX and [BX] have forms of their own (see Fast::at_bx).
    if (opcode == 0xBB) op.fn = F::step<F::mov_bx_imm>;
    if (opcode == 0x5B) op.fn = F::step<F::pop_bx>;
    if (memory && op.base == BX && op.index == 8 && op.disp == 0 && op.segment == DS) {
        if (op.fn == F::step<F::push_mem>) op.fn = F::step<F::push_at_bx>;
        if (op.fn == F::step<&F::AluMemReg<0, true>::run>) op.fn = F::step<F::add_at_bx>;
        if (op.fn == F::step<F::mov_mem_reg<true>>) op.fn = F::step<F::mov_at_bx>;
    }
    // The video BIOS scrolls and clears the display memory without saying so: code there
    // (rare) is decoded afresh each time.
    if (op.fn == &Fast::generic || (at >= kVideoMemory && at < kVideoMemoryEnd)) {
        op.fn = &Fast::generic;
        return;
    }
    op.len = uint8_t(length);
    op.place = uint8_t(at & ((1u << kPageBits) - 1));
    for (unsigned i = 0; i < length; i++) decoded()[at + i] = 1;
    any_decoded_ = true;

    // A first of a pair takes the pair's handler when the instruction after it, on the same
    // page, is a second (decoded now if it is not yet).
    static constexpr auto kFirstSteps = F::first_steps(std::make_index_sequence<F::kFirsts>());
    static constexpr auto kSecondSteps = F::second_steps(std::make_index_sequence<F::kSeconds>());
    static constexpr auto kPairs = F::pairs(std::make_index_sequence<F::kFirsts>());
    static constexpr auto kTriples = F::triples(std::make_index_sequence<F::kThrees>());
    static constexpr auto kThrees = F::threes();

    static constexpr auto kLoopSteps = F::loop_steps(std::make_index_sequence<F::kLoopForms>());
    static constexpr auto kLoops = F::loops(std::make_index_sequence<16>());
    for (size_t j = 0; j < F::kSeconds; j++)
        if (op.fn == kSecondSteps[j]) op.kind = uint8_t(j + 1);
    for (size_t f = 0; f < F::kLoopForms; f++)
        if (op.fn == kLoopSteps[f]) op.form = uint8_t(f + 1);
    for (size_t j = 0; j < 16; j++)
        if (op.fn == kJumpIf[j] && kLoops[j]) op.form = uint8_t(F::kJumpForm + j);
    for (size_t i = 0; i < F::kFirsts; i++) {
        if (op.fn != kFirstSteps[i]) continue;
        if (op.place + length < 1u << kPageBits && at + length < fast_fetch_end_) {
            Op &second = (&op)[length];
            if (!second.ready()) decode(at + length, second);
            if (second.kind) op.fn = kPairs[i][second.kind - 1];
            unsigned next = length + second.len;
            if (second.kind && op.place + next < 1u << kPageBits && at + next < fast_fetch_end_) {
                Op &third = (&op)[next];
                if (!third.ready()) decode(at + next, third);
                for (size_t t = 0; t < F::kThrees; t++) {
                    const std::array<size_t, 3> &three = kThrees[t];
                    if (three[0] == i && three[1] + 1 == second.kind && three[2] + 1 == third.kind)
                        op.fn = kTriples[t];
                }
            }
        }
        break;
    }

    // The start of a loop over registers (see Fast::loop) takes the loop's handler.
    if (!op.form || op.form >= F::kJumpForm) return;
    unsigned next = length;
    for (unsigned n = 1; n <= F::kLoopMost; n++) {
        if (op.place + next >= 1u << kPageBits || at + next >= fast_fetch_end_) return;
        Op &after = (&op)[next];
        if (!after.ready()) decode(at + next, after);
        if (after.form >= F::kJumpForm) {
            if (uint16_t(next + after.len + after.imm) == 0)
                op.fn = kLoops[after.form - F::kJumpForm];
            return;
        }
        if (!after.form) return;
        next += after.len;
    }
}

} // namespace vm::cpu
