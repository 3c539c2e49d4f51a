// The cached engine: the run loop, and the decoding of the frequent forms into handlers
// (see engine.h); whatever is not decoded runs through the reference interpreter.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include "machine/cpu/engine.h"
#include "machine/cpu/translator.h"

namespace vm::cpu {

namespace {

constexpr uint32_t kVideoMemory = 0xA0000, kVideoMemoryEnd = 0xC0000;

} // namespace

// The flags that the cached arithmetic left pending (see Lazy).
void Cpu::compute_flags() {
    uint32_t a = lazy_a_, b = lazy_b_, r = lazy_r_;
    unsigned down = lazy_ == Lazy::Add8 || lazy_ == Lazy::Sub8 || lazy_ == Lazy::Logic8 ? 8 : 0;
    uint32_t af = (a ^ b ^ r) >> down & AF;
    if (lazy_ == Lazy::Sub8 || lazy_ == Lazy::Sub16) af ^= AF; // of a, ~b and the result
    if (lazy_ == Lazy::Logic8 || lazy_ == Lazy::Logic16) af = 0;
    flags = uint16_t((condition_flags() & ~(PF | AF)) | kParity[r >> down & 0xFF] | af);
    lazy_ = Lazy::None;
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
        if (translating_ && budget >= 16) { // a step or a few would never run a translation
            uint32_t at = linear(seg[CS], ip);
            if (!(translations_ && translations_->starts[at])) Translator::consider(*this, ip);
            // Translations pass control from one to the next in the host's code, without a
            // frame each: they take a longer stretch.
            if (const Translation::Entry *e = translations_ ? translations_->starts[at] : nullptr;
                e && e->owner)
                budget = int(std::min<uint64_t>(end_ - n, kTranslatedStretch));
        }
        stretch_end_ = n + uint64_t(budget);
        int left = op->fn(*this, *op, budget, ip);
        n += uint64_t(budget - left);
        op = next_;
    }
    instructions = n;
    materialize();
    return n - first;
}

// The decoding of the cached forms; anything else is left to execute(). The only prefix
// decoded is a segment's before a MOV between a register and memory (as compiled code stores
// to the display memory through ES), so an Op is at most kMaxDecoded bytes. Each form is
// chosen by what the instruction is: its handler, and where it takes part in a pair or a loop
// over registers, its part (see Engine::Part) and its form in a loop (Op::form).
void Cpu::decode(uint32_t at, Op &op) {
    using F = Engine;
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
    // The ModR/M byte at 1: register operand or memory operand; the length so far.
    bool memory = false;
    unsigned length = 1;
    auto modrm = [&] {
        ModRM m = read_modrm(reinterpret_cast<const uint8_t *>(p) + 1);
        op.reg = m.reg;
        op.rm = m.rm;
        memory = m.memory;
        op.base = m.base;
        op.index = m.index;
        op.segment = prefix_segment >= 0 && memory ? uint8_t(prefix_segment) : m.segment;
        op.disp = m.disp;
        length = m.length;
    };
    // [BX], the way compiled code names a variable: it has forms of its own (see Engine::at_bx).
    auto at_bx = [&] {
        return memory && op.base == BX && op.index == 8 && op.disp == 0 && op.segment == DS;
    };
    static constexpr auto kAluRegReg = F::forms<F::AluRegReg>();
    static constexpr auto kAluRegImm = F::forms<F::AluRegImm>();
    static constexpr auto kAluRegMem = F::forms<F::AluRegMem>();
    static constexpr auto kAluMemReg = F::forms<F::AluMemReg>();
    static constexpr auto kAluMemImm = F::forms<F::AluMemImm>();
    static constexpr auto kJumpIf = F::jumps(std::make_index_sequence<16>());
    static constexpr auto kPartSteps = F::part_steps(std::make_index_sequence<kParts>());
    static constexpr Handler kLoop[4] = {F::step<F::loop<0xE0>>, F::step<F::loop<0xE1>>,
                                         F::step<F::loop<0xE2>>, F::step<F::loop<0xE3>>};
    // The word forms among the ALU's operations 0..7 that take part in pairs.
    static constexpr Part kAluRegRegParts[8] = {
        Part::AddRegReg, {}, {}, {}, {}, Part::SubRegReg, Part::XorRegReg, Part::CmpRegReg};
    static constexpr Part kAluRegImmParts[8] = {Part::AddRegImm, {}, {}, {}, {}, {}, {},
                                                Part::CmpRegImm};
    // The conditional jumps that take part in pairs, by the opcode's low four bits.
    static constexpr Part kJumpParts[16] = {
        {}, {}, Part::Jb, Part::Jae, Part::Je, Part::Jne, Part::Jbe, Part::Ja,
        {}, {}, {},       {},        Part::Jl, Part::Jge, Part::Jle, Part::Jg};

    // What the instruction is: its handler (none: it is not cached), its part in pairs and
    // its form in a loop over registers.
    Handler fn = nullptr;
    Part part = Part::None;
    uint8_t form = 0;
    auto take = [&](Part named) {
        part = named;
        fn = kPartSteps[size_t(named)];
    };
    auto alu_reg_reg = [&](unsigned alu, bool wide) {
        fn = kAluRegReg[wide * 8 + alu];
        if (wide) part = kAluRegRegParts[alu];
        form = F::alu_reg_reg_form(alu, wide);
    };
    auto alu_reg_imm = [&](unsigned alu, bool wide) {
        fn = kAluRegImm[wide * 8 + alu];
        if (wide) part = kAluRegImmParts[alu];
        form = F::alu_reg_imm_form(alu, wide);
    };

    auto mov_reg_reg = [&](bool wide) {
        if (wide)
            take(Part::MovRegReg);
        else
            fn = F::step<F::mov_reg_reg<false>>;
        form = F::mov_reg_reg_form(wide);
    };

    bool wide = opcode & 1;
    uint8_t low = opcode & 7;
    // The opcodes that name a register in their low three bits.
    auto names_register = [&] {
        static constexpr uint8_t kFirsts[] = {0x40, 0x48, 0x50, 0x58, 0x90, 0xB0, 0xB8};
        return std::find(std::begin(kFirsts), std::end(kFirsts), opcode & 0xF8) !=
               std::end(kFirsts);
    };
    if (names_register()) {
        op.reg = low;
        switch (opcode & 0xF8) {
        case 0x40: // INC and DEC
        case 0x48:
            take(opcode < 0x48 ? Part::IncReg : Part::DecReg);
            form = F::inc_dec_form(opcode >= 0x48);
            break;
        case 0x50:
            if (low != SP) take(Part::PushReg); // PUSH SP stores SP after the decrement
            break;
        case 0x58: take(low == BX ? Part::PopBx : Part::PopReg); break;
        case 0x90: fn = F::step<F::xchg_ax>; break;
        case 0xB0:
            op.imm = byte_at(1);
            length = 2;
            fn = F::step<F::mov_reg_imm<false>>;
            form = F::mov_reg_imm_form(false);
            break;
        default:
            op.imm = word_at(1);
            length = 3;
            if (low == BX) {
                take(Part::MovBxImm);
            } else {
                take(Part::MovRegImm);
                form = F::mov_reg_imm_form(true);
            }
            break;
        }
    } else if (opcode < 0x40 && low < 6) {
        unsigned alu = opcode >> 3;
        switch (low) {
        case 0:
        case 1:
            modrm();
            if (!memory) {
                std::swap(op.reg, op.rm); // the r/m register is the destination
                alu_reg_reg(alu, wide);
            } else if (wide && alu == 0) {
                take(at_bx() ? Part::AddAtBx : Part::AddMemReg);
            } else {
                fn = kAluMemReg[wide * 8 + alu];
            }
            break;
        case 2:
        case 3:
            modrm();
            if (memory)
                fn = kAluRegMem[wide * 8 + alu];
            else
                alu_reg_reg(alu, wide);
            break;
        case 4:
            op.reg = 0;
            op.imm = byte_at(1);
            length = 2;
            alu_reg_imm(alu, false);
            break;
        default:
            op.reg = AX;
            op.imm = word_at(1);
            length = 3;
            alu_reg_imm(alu, true);
            break;
        }
    } else if (opcode >= 0x60 && opcode < 0x80) { // 60..6F repeat 70..7F on the 8086
        op.imm = uint16_t(int8_t(byte_at(1)));
        length = 2;
        unsigned condition = opcode & 15;
        fn = kJumpIf[condition];
        if (kJumpParts[condition] != Part::None) take(kJumpParts[condition]);
        if ((condition & 0xE) != 0xA) form = uint8_t(F::kJumpForm + condition); // not parity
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
            if (memory) {
                fn = kAluMemImm[wide * 8 + op.reg];
            } else {
                unsigned alu = op.reg;
                op.reg = op.rm;
                alu_reg_imm(alu, wide);
            }
            break;
        case 0x84: // TEST
        case 0x85:
            modrm();
            if (memory) {
                fn = wide ? F::step<&F::AluMemReg<8, true>::run>
                          : F::step<&F::AluMemReg<8, false>::run>;
            } else {
                fn = wide ? F::step<&F::AluRegReg<8, true>::run>
                          : F::step<&F::AluRegReg<8, false>::run>;
                form = F::alu_reg_reg_form(8, wide);
            }
            break;
        case 0x88:
        case 0x89:
            modrm();
            if (!memory) {
                std::swap(op.reg, op.rm); // the r/m register is the destination
                mov_reg_reg(wide);
            } else if (wide) {
                take(at_bx() ? Part::MovAtBx : Part::MovMemReg);
            } else {
                fn = F::step<F::mov_mem_reg<false>>;
            }
            break;
        case 0x8A:
        case 0x8B:
            modrm();
            if (!memory)
                mov_reg_reg(wide);
            else if (wide)
                take(Part::MovRegMem);
            else
                fn = F::step<F::mov_reg_mem<false>>;
            break;
        case 0x8D:
            modrm();
            if (memory) fn = F::step<F::lea>;
            break;
        case 0x98: fn = F::step<F::cbw>; break;
        case 0x99: fn = F::step<F::cwd>; break;
        case 0xA0: // MOV between AL or AX and a word at an address
        case 0xA1:
        case 0xA2:
        case 0xA3:
            op.reg = AX;
            op.base = 8;
            op.segment = DS;
            op.disp = word_at(1);
            length = 3;
            if (opcode == 0xA1)
                take(Part::MovRegMem);
            else if (opcode == 0xA3)
                take(Part::MovMemReg);
            else
                fn = opcode == 0xA0 ? F::step<F::mov_reg_mem<false>>
                                    : F::step<F::mov_mem_reg<false>>;
            break;
        case 0xC0: // C0 and C1 repeat C2 and C3 on the 8086
        case 0xC2:
            op.imm = word_at(1);
            length = 3;
            take(Part::Ret);
            break;
        case 0xC1:
        case 0xC3: take(Part::Ret); break;
        case 0xC6:
        case 0xC7:
            modrm();
            if (!memory) break;
            op.imm = wide ? word_at(length) : byte_at(length);
            length += wide ? 2 : 1;
            fn = wide ? F::step<F::mov_mem_imm<true>> : F::step<F::mov_mem_imm<false>>;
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
            bool rotate = op.reg < 4 || op.reg == 6;
            unsigned shape = (opcode & 3) + (rotate ? 4 : 0);
            if (memory)
                fn = kShiftMem[shape];
            else if (opcode == 0xD3 && !rotate)
                take(Part::ShiftByCl);
            else
                fn = kShiftReg[shape];
            break;
        }
        case 0xE0: // LOOPNZ, LOOPZ, LOOP, JCXZ
        case 0xE1:
        case 0xE2:
        case 0xE3:
            op.imm = uint16_t(int8_t(byte_at(1)));
            length = 2;
            fn = kLoop[opcode & 3];
            break;
        case 0xE8:
            op.imm = word_at(1);
            length = 3;
            fn = F::step<F::call>;
            break;
        case 0xE9:
            op.imm = word_at(1);
            length = 3;
            take(Part::Jmp);
            break;
        case 0xEB:
            op.imm = uint16_t(int8_t(byte_at(1)));
            length = 2;
            take(Part::Jmp);
            break;
        case 0xF6: // MUL and IMUL
        case 0xF7:
            modrm();
            if (op.reg != 4 && op.reg != 5) break;
            if (memory)
                fn = wide ? F::step<F::multiply_mem<true>> : F::step<F::multiply_mem<false>>;
            else if (wide)
                take(Part::MulReg);
            else
                fn = F::step<F::multiply_reg<false>>;
            break;
        case 0xFF:
            modrm();
            if (op.reg == 6 && memory)
                take(at_bx() ? Part::PushAtBx : Part::PushMem);
            else if (op.reg == 2 && memory)
                fn = F::step<F::indirect<true, true>>;
            else if (op.reg == 2)
                take(Part::CallReg);
            else if (op.reg == 4)
                fn =
                    memory ? F::step<F::indirect<true, false>> : F::step<F::indirect<false, false>>;
            break;
        }
    }
    if (prefix_segment >= 0) length++;
    // The video BIOS scrolls and clears the display memory without saying so: code there
    // (rare) is decoded afresh each time.
    if (!fn || (at >= kVideoMemory && at < kVideoMemoryEnd)) {
        op.fn = &Engine::generic;
        return;
    }
    op.fn = fn;
    op.len = uint8_t(length);
    op.place = uint8_t(at & ((1u << kPageBits) - 1));
    op.kind = kSecondPlace[size_t(part)];
    op.form = form;
    for (unsigned i = 0; i < length; i++) decoded()[at + i] = 1;
    any_decoded_ = true;

    // A first of a pair takes the pair's handler when the instruction after it, on the same
    // page, is a second (decoded now if it is not yet); and a run of three's when the one
    // after that is its third.
    static constexpr auto kPairs = F::pairs(std::make_index_sequence<kFirsts>());
    static constexpr auto kTriples = F::triples(std::make_index_sequence<kThrees>());
    static constexpr auto kLoops = F::loops(std::make_index_sequence<16>());
    if (unsigned first = kFirstPlace[size_t(part)];
        first && op.place + length < 1u << kPageBits && at + length < fast_fetch_end_) {
        Op &second = (&op)[length];
        if (!second.ready()) decode(at + length, second);
        if (second.kind) op.fn = kPairs[first - 1][second.kind - 1];
        unsigned next = length + second.len;
        if (second.kind && op.place + next < 1u << kPageBits && at + next < fast_fetch_end_) {
            Op &third = (&op)[next];
            if (!third.ready()) decode(at + next, third);
            for (size_t t = 0; t < kThrees; t++) {
                const std::array<Part, 3> &three = kThreeParts[t];
                if (three[0] == part && kSecondPlace[size_t(three[1])] == second.kind &&
                    kSecondPlace[size_t(three[2])] == third.kind)
                    op.fn = kTriples[t];
            }
        }
    }

    // The start of a loop over registers (see Engine::register_loop) takes the loop's handler.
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
