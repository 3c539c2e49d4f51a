// The cached engine: the run loop, and the decoding of the frequent forms into handlers
// (see engine.h); whatever is not decoded runs through the reference interpreter.
#include <array>
#include <cstring>
#include <utility>

#include "machine/cpu/engine.h"

namespace vm::cpu {

namespace {

constexpr uint32_t kVideoMemory = 0xA0000, kVideoMemoryEnd = 0xC0000;

} // namespace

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
    op.fn = &Engine::generic;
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
    using F = Engine;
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
    // BX and [BX] have forms of their own (see Engine::at_bx).
    if (opcode == 0xBB) op.fn = F::step<F::mov_bx_imm>;
    if (opcode == 0x5B) op.fn = F::step<F::pop_bx>;
    if (memory && op.base == BX && op.index == 8 && op.disp == 0 && op.segment == DS) {
        if (op.fn == F::step<F::push_mem>) op.fn = F::step<F::push_at_bx>;
        if (op.fn == F::step<&F::AluMemReg<0, true>::run>) op.fn = F::step<F::add_at_bx>;
        if (op.fn == F::step<F::mov_mem_reg<true>>) op.fn = F::step<F::mov_at_bx>;
    }
    // The video BIOS scrolls and clears the display memory without saying so: code there
    // (rare) is decoded afresh each time.
    if (op.fn == &Engine::generic || (at >= kVideoMemory && at < kVideoMemoryEnd)) {
        op.fn = &Engine::generic;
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

    // The start of a loop over registers (see Engine::loop) takes the loop's handler.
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
