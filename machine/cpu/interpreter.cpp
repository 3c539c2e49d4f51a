// The reference interpreter: each instruction decoded from its bytes as it runs, through a
// table of the instructions by opcode. It runs whatever the cached engine does not (prefixes,
// string instructions, faults, the ports, single steps under TF), and is the engine's
// reference in the differential tests.
#include <array>

#include "machine/cpu/arithmetic.h"
#include "machine/cpu/cpu.h"

namespace vm::cpu {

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

// The instructions by opcode, after any prefixes: each fetches the rest of its instruction
// as it runs. Families share one function, which tells its members apart by the opcode.
struct Cpu::Interpreter {
    using Instruction = void (*)(Cpu &, uint8_t opcode);

    static void alu(Cpu &c, uint8_t op) { c.alu_form(op); }
    static void jump_if(Cpu &c, uint8_t op) { c.jump_if(op); }
    static void push_segment(Cpu &c, uint8_t op) { c.push(c.seg[op >> 3]); }
    static void pop_segment(Cpu &c, uint8_t op) { c.seg[op >> 3] = c.pop(); } // 0F: POP CS
    static void decimal_adjust(Cpu &c, uint8_t op) { c.decimal_adjust(op); }
    static void ascii_adjust(Cpu &c, uint8_t op) { c.ascii_adjust(op); }
    static void inc_dec_reg(Cpu &c, uint8_t op) {
        c.word[op & 7] = uint16_t(c.inc_dec<true>(c.word[op & 7], op & 8));
    }
    static void push_reg(Cpu &c, uint8_t op) { c.push(c.word[op & 7]); }
    static void push_sp(Cpu &c, uint8_t) { // PUSH SP stores the decremented SP
        c.word[SP] = uint16_t(c.word[SP] - 2);
        c.write16(c.seg[SS], c.word[SP], c.word[SP]);
    }
    static void pop_reg(Cpu &c, uint8_t op) {
        uint16_t v = c.pop();
        c.word[op & 7] = v;
    }
    static void alu_rm_imm8(Cpu &c, uint8_t) { // 80, and 82 that repeats it
        c.decode_modrm();
        c.alu_to_rm(c.reg_, false, c.fetch8());
    }
    static void alu_rm_imm16(Cpu &c, uint8_t) {
        c.decode_modrm();
        uint16_t imm = c.fetch16();
        c.alu_to_rm(c.reg_, true, imm);
    }
    static void alu_rm_imm8_extended(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.alu_to_rm(c.reg_, true, uint16_t(int8_t(c.fetch8())));
    }
    template <bool W> static void test_rm_reg(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.alu<W>(4, c.read_rm<W>(), c.read_reg<W>());
    }
    template <bool W> static void xchg_rm_reg(Cpu &c, uint8_t) {
        c.decode_modrm();
        uint32_t v = c.read_rm<W>();
        c.write_rm<W>(c.read_reg<W>());
        c.write_reg<W>(v);
    }
    template <bool W> static void mov_rm_reg(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.write_rm<W>(c.read_reg<W>());
    }
    template <bool W> static void mov_reg_rm(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.write_reg<W>(c.read_rm<W>());
    }
    static void mov_rm_segment(Cpu &c, uint8_t) { // reg 4..7 name the segment registers again
        c.decode_modrm();
        c.write_rm<true>(c.seg[c.reg_ & 3]);
    }
    static void lea(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.word[c.reg_] = c.ea_off_;
    }
    static void mov_segment_rm(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.seg[c.reg_ & 3] = uint16_t(c.read_rm<true>());
    }
    static void pop_rm(Cpu &c, uint8_t) { // reg is ignored
        uint16_t v = c.pop();
        c.decode_modrm();
        c.write_rm<true>(v);
    }
    static void nothing(Cpu &, uint8_t) {} // NOP; WAIT, with no coprocessor to wait for
    static void xchg_ax(Cpu &c, uint8_t op) {
        uint16_t v = c.word[op & 7];
        c.word[op & 7] = c.word[AX];
        c.word[AX] = v;
    }
    static void cbw(Cpu &c, uint8_t) { c.word[AX] = uint16_t(int8_t(c.byte(0))); }
    static void cwd(Cpu &c, uint8_t) { c.word[DX] = c.word[AX] & 0x8000 ? 0xFFFF : 0; }
    static void call_far(Cpu &c, uint8_t) {
        uint16_t off = c.fetch16(), segment = c.fetch16();
        c.push(c.seg[CS]);
        c.push(c.ip);
        c.seg[CS] = segment;
        c.ip = off;
    }
    static void pushf(Cpu &c, uint8_t) { c.push(c.flags); }
    static void popf(Cpu &c, uint8_t) { c.set_flags(c.pop()); }
    static void sahf(Cpu &c, uint8_t) { c.set_flags(uint16_t((c.flags & 0xFF00) | c.byte(4))); }
    static void lahf(Cpu &c, uint8_t) { c.byte(4) = uint8_t(c.flags); }
    static void mov_al_moffs(Cpu &c, uint8_t) {
        c.byte(0) = c.read8(c.data_segment(DS), c.fetch16());
    }
    static void mov_ax_moffs(Cpu &c, uint8_t) {
        c.word[AX] = c.read16(c.data_segment(DS), c.fetch16());
    }
    static void mov_moffs_al(Cpu &c, uint8_t) {
        c.write8(c.data_segment(DS), c.fetch16(), c.byte(0));
    }
    static void mov_moffs_ax(Cpu &c, uint8_t) {
        c.write16(c.data_segment(DS), c.fetch16(), c.word[AX]);
    }
    template <bool W> static void string(Cpu &c, uint8_t op) { c.string_op<W>(op); }
    static void test_al_imm(Cpu &c, uint8_t) { c.alu<false>(4, c.byte(0), c.fetch8()); }
    static void test_ax_imm(Cpu &c, uint8_t) { c.alu<true>(4, c.word[AX], c.fetch16()); }
    static void mov_reg8_imm(Cpu &c, uint8_t op) { c.byte(op & 7) = c.fetch8(); }
    static void mov_reg16_imm(Cpu &c, uint8_t op) { c.word[op & 7] = c.fetch16(); }
    static void ret_imm(Cpu &c, uint8_t) {
        uint16_t n = c.fetch16();
        c.ip = c.pop();
        c.word[SP] = uint16_t(c.word[SP] + n);
    }
    static void ret(Cpu &c, uint8_t) { c.ip = c.pop(); }
    static void load_far_pointer(Cpu &c, uint8_t op) { // LES, LDS
        c.decode_modrm();
        c.word[c.reg_] = c.read16(c.ea_seg_, c.ea_off_);
        c.seg[op == 0xC4 ? ES : DS] = c.read16(c.ea_seg_, uint16_t(c.ea_off_ + 2));
    }
    template <bool W> static void mov_rm_imm(Cpu &c, uint8_t) { // reg is ignored
        c.decode_modrm();
        c.write_rm<W>(W ? c.fetch16() : c.fetch8());
    }
    static void ret_far_imm(Cpu &c, uint8_t) {
        uint16_t n = c.fetch16();
        c.ip = c.pop();
        c.seg[CS] = c.pop();
        c.word[SP] = uint16_t(c.word[SP] + n);
    }
    static void ret_far(Cpu &c, uint8_t) {
        c.ip = c.pop();
        c.seg[CS] = c.pop();
    }
    static void int_n(Cpu &c, uint8_t op) { // INT 3, INT n
        uint8_t vector = op == 0xCC ? 3 : c.fetch8();
        c.entry = Entry::Instruction;
        c.entry_cs = c.last_cs;
        c.entry_ip = c.last_ip;
        c.interrupt(vector);
    }
    static void into(Cpu &c, uint8_t) {
        if (c.flags & OF) c.fault(Entry::Overflow, 4);
    }
    static void iret(Cpu &c, uint8_t) {
        c.ip = c.pop();
        c.seg[CS] = c.pop();
        c.set_flags(c.pop());
    }
    // D0..D3: by 1 or by CL, bytes or words.
    template <bool W, bool BY_CL> static void shift(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.write_rm<W>(c.shift<W>(c.reg_, c.read_rm<W>(), BY_CL ? c.byte(1) : 1));
    }
    static void aam(Cpu &c, uint8_t) {
        uint8_t base = c.fetch8();
        if (base == 0) {
            // The division routine's first step, the upper half (zero here) less the divisor,
            // does not borrow: the trap pushes that subtraction's flags, ZF and PF set.
            c.alu<false>(5, 0, 0);
            return c.fault(Entry::DivideError, 0);
        }
        uint8_t al = c.byte(0);
        c.byte(4) = uint8_t(al / base);
        c.byte(0) = uint8_t(al % base);
        c.flags &= uint16_t(~(CF | OF | AF));
        c.set_szp<false>(c.byte(0));
    }
    static void aad(Cpu &c, uint8_t) { // the addition sets the flags as ADD does
        uint8_t base = c.fetch8();
        uint8_t product = uint8_t(c.byte(4) * base);
        c.byte(0) = uint8_t(c.alu<false>(0, c.byte(0), product));
        c.byte(4) = 0;
    }
    static void salc(Cpu &c, uint8_t) { c.byte(0) = c.flags & CF ? 0xFF : 0; }
    static void xlat(Cpu &c, uint8_t) {
        c.byte(0) = c.read8(c.data_segment(DS), uint16_t(c.word[BX] + c.byte(0)));
    }
    static void esc(Cpu &c, uint8_t) { c.decode_modrm(); } // no coprocessor takes the operand
    static void loop(Cpu &c, uint8_t op) {                 // LOOPNZ, LOOPZ, LOOP, JCXZ
        int8_t rel = int8_t(c.fetch8());
        bool taken;
        if (op == 0xE3) {
            taken = c.word[CX] == 0;
        } else {
            c.word[CX]--;
            taken = c.word[CX] != 0 && (op == 0xE2 || bool(c.flags & ZF) == (op == 0xE1));
        }
        if (taken) c.ip = uint16_t(c.ip + rel);
    }
    // IN and OUT, of a byte or a word, at an immediate port or at DX.
    template <bool W, bool AT_DX> static void in(Cpu &c, uint8_t) {
        uint16_t port = AT_DX ? c.word[DX] : c.fetch8();
        c.byte(0) = c.host_.in(port);
        if (W) c.byte(4) = c.host_.in(uint16_t(port + 1));
    }
    template <bool W, bool AT_DX> static void out(Cpu &c, uint8_t) {
        uint16_t port = AT_DX ? c.word[DX] : c.fetch8();
        c.host_.out(port, c.byte(0));
        if (W) c.host_.out(uint16_t(port + 1), c.byte(4));
    }
    static void call(Cpu &c, uint8_t) {
        uint16_t rel = c.fetch16();
        c.push(c.ip);
        c.ip = uint16_t(c.ip + rel);
    }
    static void jump(Cpu &c, uint8_t) {
        uint16_t rel = c.fetch16();
        c.ip = uint16_t(c.ip + rel);
    }
    static void jump_far(Cpu &c, uint8_t) {
        uint16_t off = c.fetch16(), segment = c.fetch16();
        c.seg[CS] = segment;
        c.ip = off;
    }
    static void jump_short(Cpu &c, uint8_t) {
        int8_t rel = int8_t(c.fetch8());
        c.ip = uint16_t(c.ip + rel);
    }
    static void hlt(Cpu &c, uint8_t) {
        c.halted_ = true;
        c.end_ = 0;
    }
    static void cmc(Cpu &c, uint8_t) { c.flags ^= CF; }
    template <bool W> static void group3(Cpu &c, uint8_t) {
        c.decode_modrm();
        c.group3<W>(c.read_rm<W>());
    }
    // CLC, STC, CLI, STI, CLD, STD: F8..FD clear and set CF, IF and DF in turn.
    static void flag(Cpu &c, uint8_t op) {
        static constexpr uint16_t kFlag[3] = {CF, IF, DF};
        uint16_t f = kFlag[(op - 0xF8) >> 1];
        c.flags = uint16_t(op & 1 ? c.flags | f : c.flags & ~f);
    }
    template <bool W> static void group_ff(Cpu &c, uint8_t) { c.group_ff(W); }

    // The opcodes first..last run by run; a later row takes the opcodes of an earlier one.
    // Opcodes no row names (the prefixes, which execute() takes) do nothing.
    struct Row {
        uint8_t first, last;
        Instruction run;
    };
    static constexpr Row kRows[] = {
        {0x00, 0x05, alu},
        {0x08, 0x0D, alu},
        {0x10, 0x15, alu},
        {0x18, 0x1D, alu},
        {0x20, 0x25, alu},
        {0x28, 0x2D, alu},
        {0x30, 0x35, alu},
        {0x38, 0x3D, alu},
        {0x06, 0x06, push_segment},
        {0x0E, 0x0E, push_segment},
        {0x16, 0x16, push_segment},
        {0x1E, 0x1E, push_segment},
        {0x07, 0x07, pop_segment},
        {0x0F, 0x0F, pop_segment},
        {0x17, 0x17, pop_segment},
        {0x1F, 0x1F, pop_segment},
        {0x27, 0x27, decimal_adjust},
        {0x2F, 0x2F, decimal_adjust},
        {0x37, 0x37, ascii_adjust},
        {0x3F, 0x3F, ascii_adjust},
        {0x40, 0x4F, inc_dec_reg},
        {0x50, 0x57, push_reg},
        {0x54, 0x54, push_sp},
        {0x58, 0x5F, pop_reg},
        {0x60, 0x7F, jump_if}, // 60..6F repeat 70..7F on the 8086
        {0x80, 0x80, alu_rm_imm8},
        {0x81, 0x81, alu_rm_imm16},
        {0x82, 0x82, alu_rm_imm8},
        {0x83, 0x83, alu_rm_imm8_extended},
        {0x84, 0x84, test_rm_reg<false>},
        {0x85, 0x85, test_rm_reg<true>},
        {0x86, 0x86, xchg_rm_reg<false>},
        {0x87, 0x87, xchg_rm_reg<true>},
        {0x88, 0x88, mov_rm_reg<false>},
        {0x89, 0x89, mov_rm_reg<true>},
        {0x8A, 0x8A, mov_reg_rm<false>},
        {0x8B, 0x8B, mov_reg_rm<true>},
        {0x8C, 0x8C, mov_rm_segment},
        {0x8D, 0x8D, lea},
        {0x8E, 0x8E, mov_segment_rm},
        {0x8F, 0x8F, pop_rm},
        {0x90, 0x90, nothing},
        {0x91, 0x97, xchg_ax},
        {0x98, 0x98, cbw},
        {0x99, 0x99, cwd},
        {0x9A, 0x9A, call_far},
        {0x9B, 0x9B, nothing},
        {0x9C, 0x9C, pushf},
        {0x9D, 0x9D, popf},
        {0x9E, 0x9E, sahf},
        {0x9F, 0x9F, lahf},
        {0xA0, 0xA0, mov_al_moffs},
        {0xA1, 0xA1, mov_ax_moffs},
        {0xA2, 0xA2, mov_moffs_al},
        {0xA3, 0xA3, mov_moffs_ax},
        {0xA4, 0xA4, string<false>},
        {0xA5, 0xA5, string<true>},
        {0xA6, 0xA6, string<false>},
        {0xA7, 0xA7, string<true>},
        {0xA8, 0xA8, test_al_imm},
        {0xA9, 0xA9, test_ax_imm},
        {0xAA, 0xAA, string<false>},
        {0xAB, 0xAB, string<true>},
        {0xAC, 0xAC, string<false>},
        {0xAD, 0xAD, string<true>},
        {0xAE, 0xAE, string<false>},
        {0xAF, 0xAF, string<true>},
        {0xB0, 0xB7, mov_reg8_imm},
        {0xB8, 0xBF, mov_reg16_imm},
        // C0, C1, C8 and C9 repeat C2, C3, CA and CB on the 8086.
        {0xC0, 0xC0, ret_imm},
        {0xC1, 0xC1, ret},
        {0xC2, 0xC2, ret_imm},
        {0xC3, 0xC3, ret},
        {0xC4, 0xC5, load_far_pointer},
        {0xC6, 0xC6, mov_rm_imm<false>},
        {0xC7, 0xC7, mov_rm_imm<true>},
        {0xC8, 0xC8, ret_far_imm},
        {0xC9, 0xC9, ret_far},
        {0xCA, 0xCA, ret_far_imm},
        {0xCB, 0xCB, ret_far},
        {0xCC, 0xCD, int_n},
        {0xCE, 0xCE, into},
        {0xCF, 0xCF, iret},
        {0xD0, 0xD0, shift<false, false>},
        {0xD1, 0xD1, shift<true, false>},
        {0xD2, 0xD2, shift<false, true>},
        {0xD3, 0xD3, shift<true, true>},
        {0xD4, 0xD4, aam},
        {0xD5, 0xD5, aad},
        {0xD6, 0xD6, salc},
        {0xD7, 0xD7, xlat},
        {0xD8, 0xDF, esc},
        {0xE0, 0xE3, loop},
        {0xE4, 0xE4, in<false, false>},
        {0xE5, 0xE5, in<true, false>},
        {0xE6, 0xE6, out<false, false>},
        {0xE7, 0xE7, out<true, false>},
        {0xE8, 0xE8, call},
        {0xE9, 0xE9, jump},
        {0xEA, 0xEA, jump_far},
        {0xEB, 0xEB, jump_short},
        {0xEC, 0xEC, in<false, true>},
        {0xED, 0xED, in<true, true>},
        {0xEE, 0xEE, out<false, true>},
        {0xEF, 0xEF, out<true, true>},
        {0xF4, 0xF4, hlt},
        {0xF5, 0xF5, cmc},
        {0xF6, 0xF6, group3<false>},
        {0xF7, 0xF7, group3<true>},
        {0xF8, 0xFD, flag},
        {0xFE, 0xFE, group_ff<false>},
        {0xFF, 0xFF, group_ff<true>},
    };
    static constexpr std::array<Instruction, 256> table() {
        std::array<Instruction, 256> t{};
        t.fill(nothing);
        for (const Row &row : kRows)
            for (unsigned op = row.first; op <= row.last; op++) t[op] = row.run;
        return t;
    }
};

void Cpu::execute() {
    static constexpr std::array<Interpreter::Instruction, 256> kInstructions = Interpreter::table();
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
        default: return kInstructions[op](*this, op);
        }
        if (uint16_t(ip - code_ip_) > kPrefixRoom) start_fetch(linear(seg[CS], ip));
    }
}

} // namespace vm::cpu
