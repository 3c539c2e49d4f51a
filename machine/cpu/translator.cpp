// The translator (see translator.h): the guest code it takes, the host code it writes for
// it, and the translations' upkeep.
#include "machine/cpu/translator.h"

#include "machine/cpu/engine.h"

#if defined(__x86_64__) && defined(__linux__) && !defined(__EMSCRIPTEN__)
#define VELMOR_TRANSLATES 1
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>

#include "machine/cpu/guest_code.h"
#include "machine/cpu/x86_code.h"
#endif

namespace vm::cpu {

Cpu::~Cpu() = default;

Translation::Entry Translations::refused;

uint64_t Cpu::translations_made() const { return translations_ ? translations_->made : 0; }

#ifndef VELMOR_TRANSLATES

bool Cpu::can_translate() { return false; }
void Cpu::set_translating(bool) { translating_ = false; }
Translations::Translations() = default;
Translations::~Translations() = default;
void Translator::consider(Cpu &, uint16_t) {}
int Translator::enter(Cpu &c, const Cpu::Op &op, int left, uint16_t ip) {
    return Engine::generic(c, op, left, ip);
}
void Translator::forget(Cpu &, uint32_t) {}
void Translator::drop_all(Cpu &, bool) {}
void Translator::drop(Cpu &, Translation *, bool) {}

#else

using namespace x86;

bool Cpu::can_translate() { return true; }

void Cpu::set_translating(bool on) {
    if (!on && translations_) Translator::drop_all(*this, true);
    translating_ = on;
}

Translations::Translations() : by_page(new std::vector<Translation *>[kMemorySize >> 8]) {
    void *table =
        mmap(nullptr, kStartsSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (table == MAP_FAILED) return;
    starts = static_cast<Translation::Entry **>(table);
    void *counts =
        mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (counts == MAP_FAILED) return;
    offered = static_cast<uint8_t *>(counts);
    void *code = mmap(nullptr, kArenaSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code != MAP_FAILED) arena = static_cast<uint8_t *>(code);
}

Translations::~Translations() {
    if (arena) munmap(arena, kArenaSize);
    if (offered) munmap(offered, kMemorySize);
    if (starts) munmap(starts, kStartsSize);
}

namespace {

constexpr uint32_t kVideoMemory = 0xA0000, kVideoMemoryEnd = 0xC0000;
constexpr size_t kMostInstructions = 64;
// Fewer than this in a translation that does not loop is not worth a way in and out.
constexpr size_t kFewest = 3;

using guest::Form;
using guest::Insn;
using guest::Shape;

} // namespace

template <uint8_t OPCODE> uint32_t Translator::holds_now(Cpu *c) {
    if constexpr ((OPCODE & 0xE) == 0xA) {
        c->materialize();
        return Cpu::condition(OPCODE, c->flags);
    } else {
        return c->holds<OPCODE>();
    }
}
template <size_t... I>
constexpr std::array<uint32_t (*)(Cpu *), 16> Translator::conditions(std::index_sequence<I...>) {
    return {&holds_now<uint8_t(0x70 + I)>...};
}

// Writes the host code of a trace.
struct Translator::Writer {
    Cpu &c;
    const std::vector<Insn> &trace;
    Translation &t;
    Code a;
    // Where the Cpu keeps what the code reads and writes, from its address.
    int32_t word_at, flags_at, lazy_at, lazy_a_at, lazy_b_at, lazy_r_at, ea_seg_at, ea_off_at,
        last_cs_at, last_ip_at;
    // Ways out still to be written: a jump to patch, and where it leaves.
    enum class Out : uint8_t { To, NotRun, Back };
    struct Exit {
        size_t rel;
        Out out;
        uint16_t ip;
        int count;
        bool store_sp; // SP is in R13 alone
    };
    std::vector<Exit> exits;
    size_t head = 0;
    std::vector<size_t> to_epilogue;
    // What the host's flags hold: the guest's, as the last instruction left them (when it was
    // an ALU operation, INC or DEC), and whether the guest's carry is among them.
    bool flags_in_host = false, carry_in_host = false;
    // What the Cpu's pending flags are known to be: set by an instruction of this pass.
    bool pending_known = false;

    Writer(Cpu &cpu, const std::vector<Insn> &tr, Translation &tn) : c(cpu), trace(tr), t(tn) {
        auto at = [&](const void *p) {
            return int32_t(reinterpret_cast<const char *>(p) - reinterpret_cast<const char *>(&c));
        };
        word_at = at(&c.word[0]);
        flags_at = at(&c.flags);
        lazy_at = at(&c.lazy_);
        lazy_a_at = at(&c.lazy_a_);
        lazy_b_at = at(&c.lazy_b_);
        lazy_r_at = at(&c.lazy_r_);
        ea_seg_at = at(&c.ea_seg_);
        ea_off_at = at(&c.ea_off_);
        last_cs_at = at(&c.last_cs);
        last_ip_at = at(&c.last_ip);
    }
    int32_t reg16(unsigned r) const { return word_at + int32_t(2 * r); }
    // A register of in's width: a byte register by its place among the registers' bytes.
    int32_t reg(const Insn &in, unsigned r) const {
        return in.w ? reg16(r) : word_at + int32_t((r & 3) * 2 + (r >> 2 & 1));
    }
    int32_t linear_base(unsigned segment) const { return int32_t(uint32_t(c.seg[segment]) << 4); }
    int32_t marks(unsigned segment) const { return linear_base(segment) - int32_t(kMemorySize); }

    void leave(size_t rel, Out out, uint16_t ip, int count) {
        exits.push_back({rel, out, ip, count, !sp_stored});
    }
    void not_run_if(uint8_t cc, const Insn &in, int k) {
        leave(a.jump_if_forward(cc), Out::NotRun, in.ip, k);
    }
    // The way out to the instruction at the IP in ECX (dynamic) or at ip, count instructions
    // into the pass: straight into the translation that starts there when there is one for
    // these segments and the budget left holds its longest pass, else back to enter().
    void go_on(bool dynamic, uint16_t ip, int count) {
        Translations &ts = *c.translations_;
        bool stored = sp_stored; // on the way that does not leave, as it was
        store_sp();
        a.lea(rdx, r12, -count);
        if (dynamic) {
            a.mov(Size::b32, rax, rcx);
            a.alu_imm(Alu::Add, Size::b32, rax, uint32_t(c.seg[CS]) << 4);
            a.alu_imm(Alu::And, Size::b32, rax, kAddressMask);
            a.shl(Size::b64, rax, 3);
            a.mov_imm64(rsi, reinterpret_cast<uint64_t>(ts.starts));
            a.alu(Alu::Add, Size::b64, rax, rsi);
        } else {
            a.mov_imm64(rax, reinterpret_cast<uint64_t>(&ts.starts[c.linear(c.seg[CS], ip)]));
        }
        a.load(Size::b64, rax, rax, 0);
        a.test(Size::b64, rax, rax);
        size_t none = a.jump_if_forward(0x4);
        a.alu_mem(Alu::Cmp, Size::b64, rdx, rax, int32_t(offsetof(Translation::Entry, most)));
        size_t short_of_budget = a.jump_if_forward(0xC);
        a.mov_imm64(rdi, t.entry.segments);
        a.alu_mem(Alu::Cmp, Size::b64, rdi, rax, int32_t(offsetof(Translation::Entry, segments)));
        size_t other_segments = a.jump_if_forward(0x5);
        a.mov(Size::b64, r12, rdx);
        a.jump_to(rax, int32_t(offsetof(Translation::Entry, body)));
        for (size_t rel : {none, short_of_budget, other_segments}) a.patch(rel, a.here());
        if (dynamic)
            a.movzx16(rax, rcx);
        else
            a.mov_imm(rax, ip);
        to_epilogue.push_back(a.jump_always_forward());
        sp_stored = stored;
    }
    void leave_to_ecx(int count) { go_on(true, 0, count); }

    // The offset of the memory operand into ESI, kept as the 8086 keeps its last one.
    int32_t offset_known = -1; // the offset in ESI, where the trace knows it
    void effective(const Insn &in) {
        offset_known = -1;
        if (in.base_value >= 0 && in.index_value >= 0) {
            offset_known = (in.base_value + in.index_value + in.disp) & 0xFFFF;
            a.mov_imm(rsi, uint32_t(offset_known));
            a.store(Size::b16, rsi, rbx, ea_off_at);
            a.store_imm(Size::b16, rbx, ea_seg_at, c.seg[in.segment]);
            return;
        }
        bool any = false;
        for (uint8_t r : {in.base, in.index}) {
            if (r >= 8) continue;
            if (!any) {
                a.load(Size::b16, rsi, rbx, reg16(r));
            } else {
                a.load(Size::b16, rax, rbx, reg16(r));
                a.alu(Alu::Add, Size::b32, rsi, rax);
            }
            any = true;
        }
        if (!any) {
            a.mov_imm(rsi, in.disp);
        } else if (in.disp || (in.base < 8 && in.index < 8)) {
            if (in.disp) a.alu_imm(Alu::Add, Size::b32, rsi, in.disp);
            a.movzx16(rsi, rsi);
        }
        a.store(Size::b16, rsi, rbx, ea_off_at);
        a.store_imm(Size::b16, rbx, ea_seg_at, c.seg[in.segment]);
    }
    // A word at offset 0xFFFF wraps: the engine's way, not this one's.
    void no_wrap(const Insn &in, int k, int32_t offset = -1) {
        if (offset >= 0 && offset != 0xFFFF) return;
        a.alu_imm(Alu::Cmp, Size::b32, rsi, 0xFFFF);
        not_run_if(0x4, in, k);
    }
    // A store over decoded code: the interpreter's way.
    void no_code(const Insn &in, int k, unsigned segment, bool w = true) {
        a.alu_mem_imm(Alu::Cmp, w ? Size::b16 : Size::b8, rbp, marks(segment), 0, rsi);
        not_run_if(0x5, in, k);
    }
    void operand(const Insn &in, int k, bool store) {
        effective(in);
        if (in.w) no_wrap(in, k, offset_known);
        if (store) no_code(in, k, in.segment, in.w);
    }
    // Pushes DX.
    // SP, which pushes and pops use one after the other, is kept in R13 from the first of
    // them on, and stored back only where something else may read it: before an instruction
    // that names it, a call, and every way out.
    bool sp_in_r13 = false, sp_stored = true;
    void sp_to_r13() {
        if (sp_in_r13) return;
        a.load(Size::b16, r13, rbx, reg16(SP));
        sp_in_r13 = true;
    }
    void store_sp() {
        if (!sp_stored) a.store(Size::b16, r13, rbx, reg16(SP));
        sp_stored = true;
    }
    // Pushes DX; SP changes only once the store is made.
    void push_dx(const Insn &in, int k) {
        sp_to_r13();
        a.lea(rsi, r13, -2);
        a.movzx16(rsi, rsi);
        no_wrap(in, k);
        no_code(in, k, SS);
        a.store(Size::b16, rdx, rbp, linear_base(SS), rsi);
        a.mov(Size::b32, r13, rsi);
        sp_stored = false;
    }
    // Pops into ECX, then moves SP on by more.
    void pop_cx(const Insn &in, int k, uint16_t more = 0) {
        sp_to_r13();
        a.mov(Size::b32, rsi, r13);
        no_wrap(in, k);
        a.load(Size::b16, rcx, rbp, linear_base(SS), rsi);
        a.lea(r13, rsi, 2 + more);
        a.movzx16(r13, r13);
        sp_stored = false;
    }
    // EAX <- the carry as it stands, in bit 16 (see Lazy).
    void carry_to_eax() {
        if (pending_known) {
            a.load(Size::b32, rax, rbx, lazy_r_at);
            a.alu_imm(Alu::And, Size::b32, rax, 0x10000);
            return;
        }
        a.load(Size::b32, rax, rbx, lazy_r_at);
        a.alu_imm(Alu::And, Size::b32, rax, 0x10000);
        a.load(Size::b16, rdi, rbx, flags_at);
        a.alu_imm(Alu::And, Size::b32, rdi, CF);
        a.shl(Size::b32, rdi, 16);
        a.alu_mem_imm(Alu::Cmp, Size::b8, rbx, lazy_at, 0);
        a.cmov(0x4, rax, rdi);
    }
    // EAX <- v moved up to where the pending flags keep a byte operation's (see Lazy).
    void up(Reg v, bool w, bool invert = false) {
        a.mov(Size::b32, rax, v);
        if (!w) a.shl(Size::b32, rax, 8);
        if (invert) a.not_(Size::b32, rax);
    }
    // The ALU operation of in on ECX (first) and EDX, with the flags left pending as the
    // engine leaves them, then in the host's flags; the result in CX (CL).
    void alu(const Insn &in) {
        bool w = in.w;
        Size s = w ? Size::b16 : Size::b8;
        auto kind = [&](Cpu::Lazy words, Cpu::Lazy bytes) {
            a.store_imm(Size::b8, rbx, lazy_at, uint8_t(w ? words : bytes));
        };
        switch (in.alu) {
        case Alu::Add:
            up(rcx, w);
            a.store(Size::b32, rax, rbx, lazy_a_at);
            up(rdx, w);
            a.store(Size::b32, rax, rbx, lazy_b_at);
            a.lea(rax, rcx, 0, rdx);
            if (!w) a.shl(Size::b32, rax, 8);
            a.store(Size::b32, rax, rbx, lazy_r_at);
            kind(Cpu::Lazy::Add16, Cpu::Lazy::Add8);
            a.alu(Alu::Add, s, rcx, rdx);
            break;
        case Alu::Adc:
        case Alu::Sbb: {
            carry_to_eax();
            a.shr(Size::b32, rax, 16);
            a.mov(Size::b32, r8, rax);
            bool sbb = in.alu == Alu::Sbb;
            up(rcx, w);
            a.store(Size::b32, rax, rbx, lazy_a_at);
            up(rdx, w, sbb);
            a.store(Size::b32, rax, rbx, lazy_b_at);
            a.mov(Size::b32, rax, rcx);
            a.alu(sbb ? Alu::Sub : Alu::Add, Size::b32, rax, rdx);
            a.alu(sbb ? Alu::Sub : Alu::Add, Size::b32, rax, r8);
            if (!w) a.shl(Size::b32, rax, 8);
            a.store(Size::b32, rax, rbx, lazy_r_at);
            if (sbb)
                kind(Cpu::Lazy::Sub16, Cpu::Lazy::Sub8);
            else
                kind(Cpu::Lazy::Add16, Cpu::Lazy::Add8);
            a.mov(Size::b32, rax, r8);
            a.neg(Size::b32, rax); // the host's carry is the guest's
            a.alu(Alu(in.alu), s, rcx, rdx);
            break;
        }
        case Alu::Sub:
        case Alu::Cmp:
            up(rcx, w);
            a.store(Size::b32, rax, rbx, lazy_a_at);
            up(rdx, w, true);
            a.store(Size::b32, rax, rbx, lazy_b_at);
            a.mov(Size::b32, rax, rcx);
            a.alu(Alu::Sub, Size::b32, rax, rdx);
            if (!w) a.shl(Size::b32, rax, 8);
            a.store(Size::b32, rax, rbx, lazy_r_at);
            kind(Cpu::Lazy::Sub16, Cpu::Lazy::Sub8);
            a.alu(Alu(in.alu), s, rcx, rdx);
            break;
        default: { // OR, AND, XOR, TEST
            Alu op = in.alu == 8 ? Alu::And : Alu(in.alu);
            a.mov(Size::b32, rax, rcx);
            a.alu(op, Size::b32, rax, rdx);
            if (!w) a.shl(Size::b32, rax, 8);
            a.store(Size::b32, rax, rbx, lazy_a_at);
            a.store(Size::b32, rax, rbx, lazy_b_at);
            a.store(Size::b32, rax, rbx, lazy_r_at);
            kind(Cpu::Lazy::Logic16, Cpu::Lazy::Logic8);
            if (in.alu == 8)
                a.test(s, rcx, rdx);
            else
                a.alu(op, s, rcx, rdx);
            break;
        }
        }
        flags_in_host = carry_in_host = pending_known = true;
    }

    // The arithmetic flags replaced by those in EAX, and none left pending, as an
    // instruction that computes them all at once leaves them.
    void settle_arithmetic_flags() {
        a.load(Size::b16, rdx, rbx, flags_at);
        a.alu_imm(Alu::And, Size::b32, rdx, uint16_t(~kArithmetic));
        a.alu(Alu::Or, Size::b32, rdx, rax);
        a.store(Size::b16, rdx, rbx, flags_at);
        a.store_imm(Size::b8, rbx, lazy_at, uint8_t(Cpu::Lazy::None));
        pending_known = false;
    }
    // Whether in reads or writes SP other than as the stack: then SP is stored before it and
    // read again after.
    static bool names_sp(const Insn &in) {
        switch (in.form) {
        case Form::Push:
        case Form::Pop:
        case Form::PushMem:
        case Form::Call:
        case Form::Ret:
        case Form::Jcc:
        case Form::Jmp:
        case Form::Nop:
        case Form::MovMemImm: return false;
        case Form::Body: return true;
        default: return in.w && (in.reg == SP || (!in.memory && in.rm == SP));
        }
    }
    // The code of the instruction in, the k-th of the pass.
    void instruction(const Insn &in, int k) {
        bool host_flags = flags_in_host, host_carry = carry_in_host;
        flags_in_host = carry_in_host = false;
        bool stores = in.alu != Alu::Cmp && in.alu != 8;
        Size size = in.w ? Size::b16 : Size::b8;
        if (in.interpreted) {
            a.store_imm(Size::b16, rbx, last_cs_at, c.seg[CS]);
            a.store_imm(Size::b16, rbx, last_ip_at, in.ip);
        }
        switch (in.form) {
        case Form::Nop: break;
        case Form::MovRegImm: a.store_imm(size, rbx, reg(in, in.reg), in.imm); break;
        case Form::MovRegReg:
            a.load(size, rax, rbx, reg(in, in.rm));
            a.store(size, rax, rbx, reg(in, in.reg));
            break;
        case Form::MovRegMem:
            operand(in, k, false);
            a.load(size, rax, rbp, linear_base(in.segment), rsi);
            a.store(size, rax, rbx, reg(in, in.reg));
            break;
        case Form::MovMemReg:
            operand(in, k, true);
            a.load(size, rax, rbx, reg(in, in.reg));
            a.store(size, rax, rbp, linear_base(in.segment), rsi);
            break;
        case Form::MovMemImm:
            operand(in, k, true);
            a.store_imm(size, rbp, linear_base(in.segment), in.imm, rsi);
            break;
        case Form::Push:
            a.load(Size::b16, rdx, rbx, reg16(in.reg));
            push_dx(in, k);
            break;
        case Form::PushMem:
            operand(in, k, false);
            a.load(Size::b16, rdx, rbp, linear_base(in.segment), rsi);
            push_dx(in, k);
            break;
        case Form::Pop:
            pop_cx(in, k);
            a.store(Size::b16, rcx, rbx, reg16(in.reg));
            break;
        case Form::Alu:
            switch (in.shape) {
            case Shape::RegReg:
                a.load(size, rcx, rbx, reg(in, in.reg));
                a.load(size, rdx, rbx, reg(in, in.rm));
                break;
            case Shape::RegImm:
                a.load(size, rcx, rbx, reg(in, in.reg));
                a.mov_imm(rdx, in.imm & (in.w ? 0xFFFF : 0xFF));
                break;
            case Shape::RegMem:
                operand(in, k, false);
                a.load(size, rcx, rbx, reg(in, in.reg));
                a.load(size, rdx, rbp, linear_base(in.segment), rsi);
                break;
            case Shape::MemReg:
            case Shape::MemImm:
                operand(in, k, stores);
                a.load(size, rcx, rbp, linear_base(in.segment), rsi);
                if (in.shape == Shape::MemReg)
                    a.load(size, rdx, rbx, reg(in, in.reg));
                else
                    a.mov_imm(rdx, in.imm & (in.w ? 0xFFFF : 0xFF));
                break;
            }
            alu(in);
            if (stores) {
                if (in.shape == Shape::MemReg || in.shape == Shape::MemImm)
                    a.store(size, rcx, rbp, linear_base(in.segment), rsi);
                else
                    a.store(size, rcx, rbx, reg(in, in.reg));
            }
            return;
        case Form::Neg: {
            a.mov_imm(rcx, 0);
            a.load(size, rdx, rbx, reg(in, in.reg));
            Insn sub = in;
            sub.alu = Alu::Sub;
            alu(sub);
            a.store(size, rcx, rbx, reg(in, in.reg));
            return;
        }
        case Form::Mul: {
            // As Cpu::multiply: the flags from the upper half, CF and OF when it is needed.
            if (in.alu == 5) {
                a.load_signed16(rax, rbx, reg16(AX));
                a.load_signed16(rcx, rbx, reg16(in.rm));
            } else {
                a.load(Size::b16, rax, rbx, reg16(AX));
                a.load(Size::b16, rcx, rbx, reg16(in.rm));
            }
            a.imul(rax, rcx);
            a.store(Size::b16, rax, rbx, reg16(AX));
            a.mov(Size::b32, rdx, rax);
            a.shr(Size::b32, rdx, 16);
            a.store(Size::b16, rdx, rbx, reg16(DX));
            a.mov_imm(rdi, 0);
            a.mov_imm(rsi, CF | OF);
            if (in.alu == 5) {
                a.movsx16(rcx, rax);
                a.alu(Alu::Cmp, Size::b32, rcx, rax);
            } else {
                a.test(Size::b32, rdx, rdx);
            }
            a.cmov(0x5, rdi, rsi);
            a.test(Size::b16, rdx, rdx);
            a.pushf();
            a.pop(rax);
            a.alu_imm(Alu::And, Size::b32, rax, PF | ZF | SF);
            a.alu(Alu::Or, Size::b32, rax, rdi);
            settle_arithmetic_flags();
            break;
        }
        case Form::Not:
            a.load(size, rcx, rbx, reg(in, in.reg));
            a.not_(Size::b32, rcx);
            a.store(size, rcx, rbx, reg(in, in.reg));
            break;
        case Form::Shift1: {
            // By one, the host's shifts leave the 8086's flags, but for AF, which is clear.
            a.load(size, rcx, rbx, reg(in, in.reg));
            if (in.alu == 4)
                a.shl(size, rcx, 1);
            else if (in.alu == 5)
                a.shr(size, rcx, 1);
            else
                a.sar(size, rcx, 1);
            a.pushf();
            a.pop(rax);
            a.store(size, rcx, rbx, reg(in, in.reg));
            a.alu_imm(Alu::And, Size::b32, rax, CF | PF | ZF | SF | OF);
            settle_arithmetic_flags();
            break;
        }
        case Form::IncDec:
            carry_to_eax();
            a.load(Size::b16, rcx, rbx, reg16(in.reg));
            a.store(Size::b32, rcx, rbx, lazy_a_at);
            a.store_imm(Size::b32, rbx, lazy_b_at, in.dec ? ~1u : 1u);
            a.lea(rdx, rcx, in.dec ? -1 : 1);
            a.movzx16(rdx, rdx);
            a.alu(Alu::Or, Size::b32, rax, rdx);
            a.store(Size::b32, rax, rbx, lazy_r_at);
            a.store_imm(Size::b8, rbx, lazy_at,
                        uint8_t(in.dec ? Cpu::Lazy::Sub16 : Cpu::Lazy::Add16));
            if (in.dec)
                a.dec(Size::b16, rcx);
            else
                a.inc(Size::b16, rcx);
            a.store(Size::b16, rcx, rbx, reg16(in.reg));
            flags_in_host = pending_known = true;
            return;
        case Form::Lea:
            effective(in);
            a.store(Size::b16, rsi, rbx, reg16(in.reg));
            break;
        case Form::Jcc: {
            Out out = in.target == trace[0].ip ? Out::Back : Out::To;
            // The host's flags are the guest's after an ALU operation; after INC or DEC but
            // for the carry. The parity jumps go the engine's way, which settles the flags.
            if (host_flags && (host_carry || !guest::reads_carry(in.cc)) && (in.cc & 0xE) != 0xA) {
                leave(a.jump_if_forward(in.cc), out, in.target, k + 1);
                break;
            }
            static constexpr auto kConditions = conditions(std::make_index_sequence<16>());
            a.mov(Size::b64, rdi, rbx);
            a.mov_imm64(rax, reinterpret_cast<uint64_t>(kConditions[in.cc]));
            a.call(rax);
            a.test(Size::b32, rax, rax);
            leave(a.jump_if_forward(0x5), out, in.target, k + 1);
            if ((in.cc & 0xE) == 0xA) pending_known = false;
            break;
        }
        case Form::Jmp:
            if (!in.follows)
                leave(a.jump_always_forward(), in.target == trace[0].ip ? Out::Back : Out::To,
                      in.target, k + 1);
            break;
        case Form::Call:
            a.mov_imm(rdx, uint16_t(in.ip + in.len));
            push_dx(in, k);
            if (!in.follows) leave(a.jump_always_forward(), Out::To, in.target, k + 1);
            break;
        case Form::CallReg:
            a.load(Size::b16, rdi, rbx, reg16(in.rm));
            a.mov_imm(rdx, uint16_t(in.ip + in.len));
            push_dx(in, k);
            a.mov(Size::b32, rcx, rdi);
            leave_to_ecx(k + 1);
            break;
        case Form::JmpReg:
            a.load(Size::b16, rcx, rbx, reg16(in.rm));
            leave_to_ecx(k + 1);
            break;
        case Form::Ret:
            pop_cx(in, k, in.imm);
            if (in.follows) {
                a.alu_imm(Alu::Cmp, Size::b32, rcx, in.expect);
                size_t elsewhere = a.jump_if_forward(0x4);
                leave_to_ecx(k + 1);
                a.patch(elsewhere, a.here());
            } else {
                leave_to_ecx(k + 1);
            }
            break;
        case Form::Body: {
            Cpu::Op &op = t.operands[size_t(k)];
            op.reg = in.reg;
            op.rm = in.rm;
            op.base = in.base;
            op.index = in.index;
            op.segment = in.segment;
            op.disp = in.disp;
            op.imm = in.imm;
            op.len = in.len;
            a.mov(Size::b64, rdi, rbx);
            a.mov_imm64(rsi, reinterpret_cast<uint64_t>(&op));
            a.mov_imm(rdx, in.ip);
            a.mov_imm64(rax, reinterpret_cast<uint64_t>(in.body));
            a.call(rax);
            a.alu_imm(Alu::Cmp, Size::b32, rax, Engine::kElsewhere);
            not_run_if(0x4, in, k);
            pending_known = false;
            break;
        }
        }
    }

    // The whole translation: the way in, the instructions, the ways out. The trace ended
    // by running on to end (ends_at) unless its last instruction leaves.
    void write(bool runs_on, uint16_t ends_at) {
        a.push(rbx);
        a.push(rbp);
        a.push(r12);
        a.push(r13);
        a.push(r14); // and the stack is aligned for calls
        a.mov(Size::b64, rbx, rdi);
        a.mov(Size::b64, rbp, rsi);
        a.mov(Size::b64, r12, rdx);
        head = a.here();
        for (size_t k = 0; k < trace.size(); k++) {
            const Insn &in = trace[k];
            bool sp_named = names_sp(in);
            if (sp_named) store_sp();
            instruction(in, int(k));
            if (sp_named) sp_in_r13 = false;
        }
        int n = int(trace.size());
        if (runs_on) go_on(false, ends_at, n);
        for (const Exit &e : exits) {
            a.patch(e.rel, a.here());
            if (e.store_sp) a.store(Size::b16, r13, rbx, reg16(SP));
            if (e.out == Out::Back) {
                // Round again while the budget holds a whole pass.
                a.alu_imm(Alu::Sub, Size::b64, r12, uint32_t(e.count));
                a.alu_imm(Alu::Cmp, Size::b64, r12, uint32_t(t.entry.most));
                size_t again = a.jump_if_forward(0xD); // JGE
                a.patch(again, head);
                a.mov_imm(rax, e.ip);
                a.mov(Size::b64, rdx, r12);
            } else if (e.out == Out::To) {
                sp_stored = true;
                go_on(false, e.ip, e.count);
                continue;
            } else {
                a.mov_imm(rax, e.ip | uint32_t(Translation::kNotRun));
                a.lea(rdx, r12, -e.count);
            }
            to_epilogue.push_back(a.jump_always_forward());
        }
        for (size_t rel : to_epilogue) a.patch(rel, a.here());
        a.pop(r14);
        a.pop(r13);
        a.pop(r12);
        a.pop(rbp);
        a.pop(rbx);
        a.ret();
    }
};

namespace {

// Where an instruction can be translated: where the engine decodes (see Cpu::cached), and not
// in the display memory, which the video BIOS changes without saying so.
bool placeable(const Cpu &c, uint32_t at, uint16_t ip, uint32_t fast_fetch_end, unsigned window) {
    (void)c;
    return at < fast_fetch_end && ip <= 0x10000 - window &&
           !(at >= kVideoMemory && at < kVideoMemoryEnd);
}

// Whether in's memory operands lie in segments that do not wrap at the end of the 1 MiB,
// as the host code takes them.
bool segments_fit(const Cpu &c, const Insn &in) {
    auto fits = [&](unsigned s) { return (uint32_t(c.seg[s]) << 4) + 0x10000 <= kMemorySize; };
    bool stack = in.form == Form::Push || in.form == Form::Pop || in.form == Form::PushMem ||
                 in.form == Form::Call || in.form == Form::CallReg || in.form == Form::Ret;
    if (stack && !fits(SS)) return false;
    return in.form == Form::Body || in.form == Form::Lea || !in.memory || fits(in.segment);
}

} // namespace

void Translator::consider(Cpu &c, uint16_t ip) {
    if (!c.translations_) {
        c.translations_ = std::make_unique<Translations>();
        if (!c.translations_->arena) {
            c.translating_ = false;
            return;
        }
    }
    Translations &ts = *c.translations_;
    uint32_t start = c.linear(c.seg[CS], ip);
    if (ts.starts[start] || ++ts.offered[start] < Translations::kOffers) return;
    ts.starts[start] = &Translations::refused;
    ts.refused_at.push_back(start);
    if (!placeable(c, start, ip, c.fast_fetch_end_, Cpu::kWindow)) return;
    std::unique_ptr<Cpu::Op[]> &page = c.pages_[start >> Cpu::kPageBits];
    if (!page) return;
    Cpu::Op &first = page[start & ((1u << Cpu::kPageBits) - 1)];
    if (!first.ready()) return;

    // Follow the code.
    std::vector<Insn> trace;
    std::vector<uint16_t> returns; // of the calls followed
    std::array<int32_t, 8> known;  // the registers' values where the trace knows them, or -1
    known.fill(-1);
    uint16_t at_ip = ip;
    bool runs_on = true;
    auto visited = [&](uint16_t where) {
        return std::any_of(trace.begin(), trace.end(),
                           [&](const Insn &i) { return i.ip == where; });
    };
    auto can_follow = [&](uint16_t to) {
        return trace.size() < kMostInstructions && !visited(to) &&
               placeable(c, c.linear(c.seg[CS], to), to, c.fast_fetch_end_, Cpu::kWindow);
    };
    while (trace.size() < kMostInstructions) {
        uint32_t at = c.linear(c.seg[CS], at_ip);
        if (!placeable(c, at, at_ip, c.fast_fetch_end_, Cpu::kWindow) ||
            (at_ip != ip && visited(at_ip)))
            break;
        Insn in;
        if (!guest::read_instruction(reinterpret_cast<const uint8_t *>(c.mem() + at), at, at_ip,
                                     in) ||
            !segments_fit(c, in))
            break;
        // A call or jump through a register just loaded with a constant goes to that.
        if ((in.form == Form::CallReg || in.form == Form::JmpReg) && known[in.rm] >= 0) {
            in.target = uint16_t(known[in.rm]);
            in.form = in.form == Form::CallReg ? Form::Call : Form::Jmp;
        }
        if (in.memory) {
            in.base_value = in.base < 8 ? known[in.base] : 0;
            in.index_value = in.index < 8 ? known[in.index] : 0;
        }
        bool keeps_registers =
            in.form == Form::Nop || in.form == Form::Push || in.form == Form::PushMem ||
            in.form == Form::MovMemReg || in.form == Form::MovMemImm || in.form == Form::Jcc ||
            in.form == Form::Jmp || in.form == Form::Call ||
            (in.form == Form::Alu && (in.shape == Shape::MemReg || in.shape == Shape::MemImm ||
                                      in.alu == Alu::Cmp || in.alu == 8));
        if (in.form == Form::MovRegImm && in.w)
            known[in.reg] = in.imm;
        else if (!keeps_registers)
            known.fill(-1);
        known[SP] = -1; // the stack's moves are not followed
        trace.push_back(in);
        Insn &added = trace.back();
        uint16_t next = uint16_t(at_ip + in.len);
        if (in.form == Form::Jmp || in.form == Form::Call) {
            if (in.target != ip && can_follow(in.target)) {
                added.follows = true;
                if (in.form == Form::Call) returns.push_back(next);
                at_ip = in.target;
                continue;
            }
            runs_on = false;
            break;
        }
        if (in.form == Form::Ret) {
            if (!returns.empty() && returns.back() != ip && can_follow(returns.back())) {
                added.follows = true;
                added.expect = returns.back();
                returns.pop_back();
                at_ip = added.expect;
                continue;
            }
            runs_on = false;
            break;
        }
        if (in.form == Form::CallReg || in.form == Form::JmpReg) {
            runs_on = false;
            break;
        }
        at_ip = next;
    }
    bool loops = std::any_of(trace.begin(), trace.end(), [&](const Insn &i) {
        return (i.form == Form::Jcc || (i.form == Form::Jmp && !i.follows)) && i.target == ip;
    });
    if (trace.size() < kFewest && !loops) return;

    auto t = std::make_unique<Translation>();
    t->start = start;
    std::memcpy(&t->entry.segments, c.seg, sizeof t->entry.segments);
    t->entry.most = int64_t(trace.size());
    t->entry.owner = t.get();
    t->operands.reset(new Cpu::Op[trace.size()]);
    Writer w(c, trace, *t);
    w.write(runs_on, at_ip);
    const std::vector<uint8_t> &code = w.a.bytes();

    // Into the arena, which is writable only while it is written.
    size_t from = (ts.used + 15) & ~size_t(15);
    if (from + code.size() > Translations::kArenaSize) {
        // A program that keeps making new code, more than the arena holds again and again,
        // would spend its time translating: it runs untranslated.
        if (++ts.fills > Translations::kMostFills) {
            c.set_translating(false);
            return;
        }
        drop_all(c, true);
        ts.starts[start] = &Translations::refused;
        from = 0;
    }
    constexpr size_t kPage = 4096;
    size_t lo = from & ~(kPage - 1), hi = (from + code.size() + kPage - 1) & ~(kPage - 1);
    // A host that refuses to make memory executable (a hardened kernel's policy) gets no
    // translations, rather than a refusal at every place.
    if (mprotect(ts.arena + lo, hi - lo, PROT_READ | PROT_WRITE) != 0) {
        c.set_translating(false);
        return;
    }
    std::memcpy(ts.arena + from, code.data(), code.size());
    if (mprotect(ts.arena + lo, hi - lo, PROT_READ | PROT_EXEC) != 0) {
        c.set_translating(false);
        return;
    }
    ts.used = from + code.size();
    t->code = reinterpret_cast<Translation::Code>(ts.arena + from);
    t->entry.body = ts.arena + from + w.head;

    // A store over any byte of it drops it.
    for (const Insn &in : trace) {
        uint32_t at = in.at;
        if (!t->covers.empty() && t->covers.back().second == at)
            t->covers.back().second = at + in.len;
        else
            t->covers.push_back({at, at + in.len});
        for (unsigned i = 0; i < in.len; i++) c.decoded()[at + i] = 1;
    }
    c.any_decoded_ = true;
    for (auto [lo_at, hi_at] : t->covers)
        for (uint32_t p = lo_at >> 8; p <= (hi_at - 1) >> 8; p++) {
            std::vector<Translation *> &list = ts.by_page[p];
            if (std::find(list.begin(), list.end(), t.get()) == list.end()) list.push_back(t.get());
        }
    t->original = first.fn;
    first.fn = &Translator::enter;
    ts.starts[start] = &t->entry;
    ts.all.push_back(std::move(t));
    ts.made++;
}

int Translator::enter(Cpu &c, const Cpu::Op &op, int left, uint16_t ip) {
    Translations &ts = *c.translations_;
    Translation &t = *ts.starts[c.linear(c.seg[CS], ip)]->owner;
    uint64_t segments;
    std::memcpy(&segments, c.seg, sizeof segments);
    if (left < t.entry.most || segments != t.entry.segments) [[unlikely]] {
        // The handlers after it pass control along at most a stretch.
        if (left <= Cpu::kStretch) return t.original(c, op, left, ip);
        return t.original(c, op, Cpu::kStretch, ip) + (left - Cpu::kStretch);
    }
    TranslationExit e = t.code(&c, c.mem(), left);
    uint16_t at = uint16_t(e.ip);
    int remaining = int(e.left);
    if (e.ip & Translation::kNotRun) return Engine::generic(c, op, remaining, at);
    const Cpu::Op *next = remaining > 0 ? c.cached(at) : nullptr;
    if (!next || remaining > Cpu::kStretch) {
        c.ip = at;
        c.next_ = next;
        return remaining;
    }
    if (!ts.starts[c.linear(c.seg[CS], at)]) consider(c, at);
    return next->fn(c, *next, remaining, at);
}

void Translator::drop(Cpu &c, Translation *t, bool decodings_kept) {
    Translations &ts = *c.translations_;
    t->live = false;
    if (ts.starts[t->start] == &t->entry) ts.starts[t->start] = nullptr;
    if (decodings_kept) {
        // While it lives, its first instruction's handler is enter().
        std::unique_ptr<Cpu::Op[]> &page = c.pages_[t->start >> Cpu::kPageBits];
        if (page) page[t->start & ((1u << Cpu::kPageBits) - 1)].fn = t->original;
    }
    for (auto [from, to] : t->covers)
        for (uint32_t p = from >> 8; p <= (to - 1) >> 8; p++) {
            std::vector<Translation *> &list = ts.by_page[p];
            list.erase(std::remove(list.begin(), list.end(), t), list.end());
        }
}

void Translator::forget(Cpu &c, uint32_t at) {
    Translations &ts = *c.translations_;
    std::vector<Translation *> &list = ts.by_page[at >> 8];
    for (size_t i = 0; i < list.size();) {
        Translation *t = list[i];
        bool covers = std::any_of(t->covers.begin(), t->covers.end(), [&](auto range) {
            return at >= range.first && at < range.second;
        });
        if (!covers) {
            i++;
            continue;
        }
        uint32_t start = t->start;
        drop(c, t, true);
        // Code that keeps changing under its translations runs untranslated.
        if (++ts.drops[start] >= Translations::kMostDrops) {
            ts.starts[start] = &Translations::refused;
            ts.refused_at.push_back(start);
        }
    }
}

void Translator::drop_all(Cpu &c, bool decodings_kept) {
    if (!c.translations_) return;
    Translations &ts = *c.translations_;
    for (std::unique_ptr<Translation> &t : ts.all)
        if (t->live) drop(c, t.get(), decodings_kept);
    ts.all.clear();
    ts.used = 0;
    if (!decodings_kept) {
        for (uint32_t at : ts.refused_at) ts.starts[at] = nullptr;
        ts.refused_at.clear();
        ts.drops.clear();
    }
}

#endif

} // namespace vm::cpu
