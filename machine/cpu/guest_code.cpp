// The guest instructions the translator takes (see guest_code.h).
#include "machine/cpu/guest_code.h"

#include <utility>

namespace vm::cpu::guest {

namespace {

// DIV and IDIV of a register as the interpreter runs them when they do not fault (see
// Cpu::group3): the flags stay as they are. One that faults runs through the interpreter.
template <bool W, bool SIGNED> uint32_t divide(Cpu &c, const Engine::Op &op, uint16_t ip) {
    // For words the mask covers 16 bits and top is bit 15; for bytes, 8 bits and bit 7. So top + 1
    // is the operand width, and a shift by it leaves the upper half of the dividend.
    constexpr uint32_t mask = kMask<W>;
    constexpr unsigned top = kTop<W>;
    uint32_t v = W ? c.word[op.rm] : c.byte(op.rm);
    uint32_t dividend = W ? uint32_t(c.word[DX]) << 16 | c.word[AX] : c.word[AX];
    uint32_t q, rem;
    if (!SIGNED) {
        // The quotient fits only when the upper half is below the divisor: AX = 0x0200 by 2 would
        // give 0x100, too wide for AL. The test also catches a zero divisor, so the division below
        // cannot trap on the host. No register has been written yet, so the instruction can start
        // over elsewhere.
        if (dividend >> (top + 1) >= v) return Engine::kElsewhere;
        q = dividend / v;
        rem = dividend % v;
    } else {
        bool dividend_negative = dividend >> (2 * top + 1) & 1, divisor_negative = v >> top & 1;
        // The magnitude is kept to the dividend's own width, 16 bits for the byte form and 32 for
        // the word form; without the mask a negated AX would carry ones above bit 15.
        uint32_t a = dividend_negative ? (0u - dividend) & (mask << (top + 1) | mask) : dividend;
        uint32_t b = divisor_negative ? (0u - v) & mask : v;
        if (a >> (top + 1) >= b) return Engine::kElsewhere;
        q = a / b;
        rem = a % b;
        // A magnitude above 0x7F or 0x7FFF is refused whatever the signs: -256 by 2 gives 128 and
        // leaves here, although -128 would fit a byte.
        if (q > mask >> 1) return Engine::kElsewhere;
        if (dividend_negative != divisor_negative) q = (0u - q) & mask;
        // The remainder takes the dividend's sign and the quotient rounds toward zero: -7 by 2
        // gives -3 and -1, so AX becomes 0xFFFD.
        if (dividend_negative) rem = (0u - rem) & mask;
    }
    if (W) {
        c.word[AX] = uint16_t(q);
        c.word[DX] = uint16_t(rem);
    } else {
        c.word[AX] = uint16_t(rem << 8 | q);
    }
    return uint16_t(ip + op.len);
}

} // namespace

// Fills in from scratch. After false its fields may be partly set and len and target are not, so
// callers must drop it. The longest form, opcode, ModRM, word displacement and word immediate,
// reads six bytes from p.
bool read_instruction(const uint8_t *p, uint32_t at, uint16_t ip, Insn &in) {
    in = Insn{};
    in.ip = ip;
    in.at = at;
    int prefix = -1;
    // A segment prefix is taken only before MOV 88..8B with a memory operand (ModRM below 0xC0).
    // Before anything else the prefix byte itself reaches the switch as the opcode and is refused.
    if ((p[0] & 0xE7) == 0x26 && (p[1] & 0xFC) == 0x88 && p[2] < 0xC0) {
        prefix = p[0] >> 3 & 3;
        // From here offsets count from the opcode; the prefix is added to the length at the end.
        p++;
    }
    uint8_t opcode = p[0];
    bool wide = opcode & 1;
    unsigned length = 1;
    auto word_at = [&](unsigned i) { return uint16_t(p[i] | p[i + 1] << 8); };
    // Must run before an immediate is read: it sets length to the offset just past the ModRM byte
    // and displacement, where the immediate starts.
    auto modrm = [&] {
        ModRM m = read_modrm(p + 1);
        in.reg = m.reg;
        in.rm = m.rm;
        in.memory = m.memory;
        in.base = m.base;
        in.index = m.index;
        in.segment = prefix >= 0 && in.memory ? uint8_t(prefix) : m.segment;
        in.disp = m.disp;
        length = m.length;
    };
    auto body = [&](Body b) {
        in.form = Form::Body;
        in.body = b;
    };
    auto alu = [&](unsigned op, Shape shape) {
        in.alu = uint8_t(op);
        in.shape = shape;
        in.w = wide;
        in.form = Form::Alu;
    };
    uint8_t low = opcode & 7;
    switch (opcode >> 3) {
    case 0x08: // INC, DEC
    case 0x09:
        in.form = Form::IncDec;
        in.reg = low;
        in.dec = opcode >= 0x48;
        break;
    case 0x0A:
        if (low == SP) return false; // PUSH SP stores SP after the decrement
        in.form = Form::Push;
        in.reg = low;
        break;
    case 0x0B:
        in.reg = low;
        if (low == SP)
            body(&Engine::pop_reg);
        else
            in.form = Form::Pop;
        break;
    case 0x12: // XCHG AX; with itself, NOP
        in.reg = low;
        if (low == 0)
            in.form = Form::Nop;
        else
            body(&Engine::xchg_ax);
        break;
    case 0x16:
        in.reg = low;
        in.imm = p[1];
        length = 2;
        in.form = Form::MovRegImm;
        in.w = false;
        break;
    case 0x17:
        in.form = Form::MovRegImm;
        in.reg = low;
        in.imm = word_at(1);
        length = 3;
        break;
    default:
        // Here op is 0 to 7, ADC (2) and SBB (3) included. Low values 6 and 7, the segment pushes
        // and pops, prefixes and decimal adjusts, fall through to the last switch and are refused.
        if (opcode < 0x40 && low < 6) {
            unsigned op = opcode >> 3;
            switch (low) {
            case 0:
            case 1:
                modrm();
                if (in.memory) {
                    alu(op, Shape::MemReg);
                } else {
                    // These opcodes write r/m, while Insn keeps the destination in reg. 01 D8, ADD
                    // AX,BX, decodes as reg BX and rm AX, and the swap puts AX first.
                    std::swap(in.reg, in.rm);
                    alu(op, Shape::RegReg);
                }
                break;
            case 2:
            case 3:
                modrm();
                alu(op, in.memory ? Shape::RegMem : Shape::RegReg);
                break;
            case 4:
                in.reg = 0;
                in.imm = p[1];
                length = 2;
                alu(op, Shape::RegImm);
                break;
            default:
                in.reg = AX;
                in.imm = word_at(1);
                length = 3;
                alu(op, Shape::RegImm);
                break;
            }
            break;
        }
        if (opcode >= 0x60 && opcode < 0x80) { // 60..6F repeat 70..7F on the 8086
            in.form = Form::Jcc;
            in.cc = opcode & 15;
            in.imm = uint16_t(int8_t(p[1]));
            length = 2;
            break;
        }
        switch (opcode) {
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83: {
            modrm();
            in.imm = opcode == 0x81 ? word_at(length) : p[length];
            if (opcode == 0x83) in.imm = uint16_t(int8_t(in.imm));
            length += opcode == 0x81 ? 2 : 1;
            // The reg field selects the operation here, so it is saved before reg takes the
            // destination register.
            unsigned op = in.reg;
            if (in.memory) {
                alu(op, Shape::MemImm);
            } else {
                in.reg = in.rm;
                alu(op, Shape::RegImm);
            }
            break;
        }
        case 0x84: // TEST
        case 0x85:
            modrm();
            // TEST stores nothing and its AND is symmetric, so the register form needs no swap.
            alu(8, in.memory ? Shape::MemReg : Shape::RegReg);
            break;
        case 0x88:
        case 0x89:
            modrm();
            if (!in.memory) {
                std::swap(in.reg, in.rm);
                in.form = Form::MovRegReg;
            } else {
                in.form = Form::MovMemReg;
            }
            in.w = wide;
            break;
        case 0x8A:
        case 0x8B:
            modrm();
            in.form = in.memory ? Form::MovRegMem : Form::MovRegReg;
            in.w = wide;
            break;
        case 0x8D:
            modrm();
            if (!in.memory) return false;
            in.form = Form::Lea;
            break;
        case 0x98: body(&Engine::cbw); break;
        case 0x99: body(&Engine::cwd); break;
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA3:
            // There is no ModRM byte: the offset is absolute, and base, index and segment keep
            // their defaults, no registers and DS.
            in.reg = AX;
            in.memory = true;
            in.disp = word_at(1);
            length = 3;
            in.form = opcode < 0xA2 ? Form::MovRegMem : Form::MovMemReg;
            in.w = wide;
            break;
        case 0xC0: // C0 and C1 repeat C2 and C3 on the 8086
        case 0xC2:
            in.imm = word_at(1);
            length = 3;
            in.form = Form::Ret;
            break;
        case 0xC1:
        case 0xC3: in.form = Form::Ret; break;
        case 0xC6:
        case 0xC7:
            modrm();
            if (!in.memory) return false;
            in.imm = wide ? word_at(length) : p[length];
            length += wide ? 2 : 1;
            in.form = Form::MovMemImm;
            in.w = wide;
            break;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            modrm();
            // Both tables are indexed by shape: bit 0 for words, bit 1 for a count in CL, bit 2
            // for the rotate group.
            static constexpr Body kShiftReg[8] = {
                Engine::shift_reg<false, false>,       Engine::shift_reg<true, false>,
                Engine::shift_reg<false, true>,        Engine::shift_reg<true, true>,
                Engine::shift_reg<false, false, true>, Engine::shift_reg<true, false, true>,
                Engine::shift_reg<false, true, true>,  Engine::shift_reg<true, true, true>};
            static constexpr Body kShiftMem[8] = {
                Engine::shift_mem<false, false>,       Engine::shift_mem<true, false>,
                Engine::shift_mem<false, true>,        Engine::shift_mem<true, true>,
                Engine::shift_mem<false, false, true>, Engine::shift_mem<true, false, true>,
                Engine::shift_mem<false, true, true>,  Engine::shift_mem<true, true, true>};
            // Operations 0 to 3 are the rotates, and 6 is grouped with them, which leaves 4, 5 and
            // 7 for Shift1. D3 with operation 4 gives shape 3, D2 with operation 0 gives shape 6.
            bool rotate = in.reg < 4 || in.reg == 6;
            unsigned shape = (opcode & 3) + (rotate ? 4 : 0);
            if (opcode < 0xD2 && !rotate && !in.memory) {
                in.form = Form::Shift1;
                // The operation must move to alu before reg is overwritten with the register to
                // shift.
                in.alu = in.reg;
                in.reg = in.rm;
                in.w = wide;
            } else {
                body(in.memory ? kShiftMem[shape] : kShiftReg[shape]);
            }
            break;
        }
        case 0xE8:
            in.form = Form::Call;
            in.imm = word_at(1);
            length = 3;
            break;
        case 0xE9:
            in.form = Form::Jmp;
            in.imm = word_at(1);
            length = 3;
            break;
        case 0xEB:
            in.form = Form::Jmp;
            in.imm = uint16_t(int8_t(p[1]));
            length = 2;
            break;
        case 0xF6: // MUL and IMUL
        case 0xF7:
            modrm();
            in.w = wide;
            // NOT and NEG are taken only on word registers; their byte and memory forms end in the
            // refusal below, as do TEST and division by memory.
            if ((in.reg == 2 || in.reg == 3) && !in.memory && wide) {
                in.form = in.reg == 2 ? Form::Not : Form::Neg;
                in.reg = in.rm;
                in.interpreted = true;
            } else if ((in.reg == 4 || in.reg == 5) && !in.memory && wide) {
                in.form = Form::Mul;
                in.alu = in.reg;
            } else if (in.reg == 4 || in.reg == 5) {
                if (in.memory)
                    body(wide ? Engine::multiply_mem<true> : Engine::multiply_mem<false>);
                else
                    body(wide ? Engine::multiply_reg<true> : Engine::multiply_reg<false>);
            } else if (in.reg >= 6 && !in.memory) {
                static constexpr Body kDivide[4] = {divide<false, false>, divide<false, true>,
                                                    divide<true, false>, divide<true, true>};
                // The index is 2 for words plus 1 for IDIV, so F7 with reg 7 picks the signed word
                // divide.
                body(kDivide[wide * 2 + (in.reg == 7)]);
                in.interpreted = true;
            } else {
                return false;
            }
            break;
        case 0xFF:
            modrm();
            // The reg field selects the operation, so the register called or jumped through stays
            // in rm.
            if (in.reg == 6 && in.memory)
                in.form = Form::PushMem;
            else if (in.reg == 2 && !in.memory)
                in.form = Form::CallReg;
            else if (in.reg == 4 && !in.memory)
                in.form = Form::JmpReg;
            else
                return false;
            break;
        default: return false;
        }
    }
    if (prefix >= 0) length++;
    in.len = uint8_t(length);
    // Displacements count from the end of the instruction and wrap within 64K: EB FE at 0x0100
    // gives 0x0100 + 2 + 0xFFFE, which is 0x0100 again. Forms without a relative displacement get
    // a sum here that means nothing.
    in.target = uint16_t(ip + length + in.imm);
    return true;
}

// Bit 0 of a condition only inverts it, so it is masked off: 2 and 3 test CF alone, 6 and 7 test
// CF or ZF.
bool reads_carry(uint8_t cc) { return (cc & 0xE) == 2 || (cc & 0xE) == 6; }

} // namespace vm::cpu::guest
