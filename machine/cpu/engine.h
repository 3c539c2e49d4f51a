// The cached engine's handlers: instructions decoded once (see Cpu::decode) and run by
// handlers that pass control from one to the next. Internal to engine.cpp.
#pragma once

#include <array>
#include <cstring>
#include <utility>

#include "machine/cpu/arithmetic.h"
#include "machine/cpu/cpu.h"

namespace vm::cpu {

// The forms that pair with others (see pair()), by what they are: all of words.
enum class Part : uint8_t {
    None,
    MovRegImm,
    MovBxImm,
    MovRegReg,
    MovRegMem,
    MovMemReg,
    MovAtBx,
    PushReg,
    PushMem,
    PushAtBx,
    PopReg,
    PopBx,
    AddRegReg,
    SubRegReg,
    XorRegReg,
    CmpRegReg,
    AddRegImm,
    CmpRegImm,
    AddMemReg,
    AddAtBx,
    IncReg,
    DecReg,
    MulReg, // MUL and IMUL
    ShiftByCl,
    Jb,
    Jae,
    Je,
    Jne,
    Jbe,
    Ja,
    Jl,
    Jge,
    Jle,
    Jg,
    Jmp,
    CallReg,
    Ret,
};
inline constexpr size_t kParts = size_t(Part::Ret) + 1;

// The pairs run by one handler (see pair()): every first, falling through to the next
// instruction, before every second. They are what compiled VELMOR code does most: it
// evaluates on the stack, names variables by address in BX, and ends loops with a
// compare and a jump.
inline constexpr size_t kFirsts = 21, kSeconds = 34;
inline constexpr std::array<Part, kFirsts> kFirstParts = {
    Part::MovRegImm, Part::PopReg,    Part::PushReg,   Part::PushMem,   Part::MovRegMem,
    Part::MovMemReg, Part::MovRegReg, Part::AddRegReg, Part::CmpRegReg, Part::AddRegImm,
    Part::IncReg,    Part::MulReg,    Part::DecReg,    Part::SubRegReg, Part::CmpRegImm,
    Part::Jg,        Part::Jne,       Part::Je,        Part::MovBxImm,  Part::PopBx,
    Part::PushAtBx};
inline constexpr std::array<Part, kSeconds> kSecondParts = {
    Part::PushReg,   Part::PopReg,    Part::PushMem,   Part::MovRegImm, Part::MovRegReg,
    Part::MovRegMem, Part::MovMemReg, Part::AddRegReg, Part::CmpRegReg, Part::AddMemReg,
    Part::AddRegImm, Part::CmpRegImm, Part::IncReg,    Part::ShiftByCl, Part::XorRegReg,
    Part::DecReg,    Part::Jb,        Part::Jae,       Part::Je,        Part::Jne,
    Part::Jbe,       Part::Ja,        Part::Jl,        Part::Jge,       Part::Jle,
    Part::Jg,        Part::Jmp,       Part::CallReg,   Part::Ret,       Part::MovBxImm,
    Part::PopBx,     Part::PushAtBx,  Part::AddAtBx,   Part::MovAtBx};
// A part's place among the firsts or the seconds, plus one, or 0.
template <size_t N> constexpr std::array<uint8_t, kParts> places(const std::array<Part, N> &parts) {
    std::array<uint8_t, kParts> place{};
    for (size_t i = 0; i < N; i++) place[size_t(parts[i])] = uint8_t(i + 1);
    return place;
}
inline constexpr std::array<uint8_t, kParts> kFirstPlace = places(kFirstParts);
inline constexpr std::array<uint8_t, kParts> kSecondPlace = places(kSecondParts);

// The runs of three run by one handler (see triple()): a first and two seconds. They are
// VELMOR's commonest: a variable's value pushed, the top two of the stack taken for an
// operation, a result stored through BX, a loop's count stepped and compared; and two
// register operations before an INC, as in a counting loop.
inline constexpr size_t kThrees = 9;
inline constexpr std::array<std::array<Part, 3>, kThrees> kThreeParts = {{
    {Part::MovBxImm, Part::PushAtBx, Part::MovBxImm},
    {Part::PushAtBx, Part::PopReg, Part::PopReg},
    {Part::MulReg, Part::PushReg, Part::MovBxImm},
    {Part::PushAtBx, Part::MovRegImm, Part::MovRegReg},
    {Part::PopReg, Part::ShiftByCl, Part::PopReg},
    {Part::AddRegReg, Part::PopBx, Part::AddAtBx},
    {Part::PopReg, Part::PushReg, Part::MovRegMem},
    {Part::IncReg, Part::MovMemReg, Part::CmpRegReg},
    {Part::AddRegReg, Part::XorRegReg, Part::IncReg},
}};

// The ModR/M byte at m[0] and the displacement after it, as the 8086 reads them: the reg field,
// the r/m register or memory operand (base and index registers, 8 for none, and the segment it
// defaults to), and the instruction's length so far, its opcode included. The cached engine's
// decode and the translator both read operands this way.
struct ModRM {
    uint8_t reg = 0, rm = 0;
    bool memory = false;
    uint8_t base = 8, index = 8, segment = DS;
    uint16_t disp = 0;
    unsigned length = 2;
};
inline ModRM read_modrm(const uint8_t *m) {
    ModRM r;
    unsigned mod = m[0] >> 6;
    r.reg = m[0] >> 3 & 7;
    r.rm = m[0] & 7;
    if (mod == 3) return r;
    static constexpr uint8_t kBase[8] = {BX, BX, BP, BP, SI, DI, BP, BX};
    static constexpr uint8_t kIndex[8] = {SI, DI, SI, DI, 8, 8, 8, 8};
    static constexpr uint8_t kSegment[8] = {DS, DS, SS, SS, DS, DS, SS, DS};
    r.memory = true;
    r.base = kBase[r.rm];
    r.index = kIndex[r.rm];
    r.segment = kSegment[r.rm];
    auto word_at = [&](unsigned i) { return uint16_t(m[i] | m[i + 1] << 8); };
    if (mod == 0 && r.rm == 6) {
        r.base = 8;
        r.segment = DS;
        r.disp = word_at(1);
        r.length = 4;
    } else if (mod == 1) {
        r.disp = uint16_t(int8_t(m[1]));
        r.length = 3;
    } else if (mod == 2) {
        r.disp = word_at(1);
        r.length = 4;
    }
    return r;
}

// The handlers of the cached forms, with the pairs, runs of three and register loops made of
// them. Each one first moves IP past its instruction.
struct Engine {
    using Op = Cpu::Op;
    using Handler = Cpu::Handler;
    using Lazy = Cpu::Lazy;
    using Byte = Cpu::Byte;
    static constexpr unsigned kWindow = Cpu::kWindow;
    static constexpr unsigned kPageBits = Cpu::kPageBits;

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
        if (W && Cpu::word_wraps(at, offset)) return false;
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
    template <uint8_t JCC> static int register_loop(Cpu &c, const Op &op, int left, uint16_t ip) {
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
    // Out of line, so that the steps it keeps on its stack do not keep register_loop() from passing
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
        bool taken =
            Cpu::holds<JCC>(Lazy::Add16, 0, uint32_t(ra >> 32), uint32_t(bk), uint32_t(ra));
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
    // The forms of the instructions a loop holds, by what they are.
    static constexpr uint8_t alu_reg_reg_form(unsigned op, bool wide) { // op 8: TEST
        return uint8_t(1 + wide * 9 + op);
    }
    static constexpr uint8_t alu_reg_imm_form(unsigned op, bool wide) {
        return uint8_t(1 + kWithImmediate + wide * 8 + op);
    }
    static constexpr uint8_t inc_dec_form(bool dec) { return uint8_t(1 + kIncDec + dec); }
    static constexpr uint8_t mov_reg_reg_form(bool wide) { return uint8_t(1 + kMoves + wide); }
    static constexpr uint8_t mov_reg_imm_form(bool wide) { return uint8_t(3 + kMoves + wide); }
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
    template <size_t J> static constexpr Handler loop_closed_by() {
        if constexpr ((J & 0xE) == 0xA)
            return nullptr;
        else
            return &register_loop<uint8_t(0x70 + J)>;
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

    // Anything else runs through the reference interpreter (execute()), which decodes it from
    // memory each time; what comes next is looked up.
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
            taken = Cpu::condition(OPCODE, c.flags);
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

    static constexpr Body body(Part part) {
        switch (part) {
        case Part::None: break;
        case Part::MovRegImm: return mov_reg_imm<true>;
        case Part::MovBxImm: return mov_bx_imm;
        case Part::MovRegReg: return mov_reg_reg<true>;
        case Part::MovRegMem: return mov_reg_mem<true>;
        case Part::MovMemReg: return mov_mem_reg<true>;
        case Part::MovAtBx: return mov_at_bx;
        case Part::PushReg: return push_reg;
        case Part::PushMem: return push_mem;
        case Part::PushAtBx: return push_at_bx;
        case Part::PopReg: return pop_reg;
        case Part::PopBx: return pop_bx;
        case Part::AddRegReg: return AluRegReg<0, true>::run;
        case Part::SubRegReg: return AluRegReg<5, true>::run;
        case Part::XorRegReg: return AluRegReg<6, true>::run;
        case Part::CmpRegReg: return AluRegReg<7, true>::run;
        case Part::AddRegImm: return AluRegImm<0, true>::run;
        case Part::CmpRegImm: return AluRegImm<7, true>::run;
        case Part::AddMemReg: return AluMemReg<0, true>::run;
        case Part::AddAtBx: return add_at_bx;
        case Part::IncReg: return inc_dec_reg<false>;
        case Part::DecReg: return inc_dec_reg<true>;
        case Part::MulReg: return multiply_reg<true>;
        case Part::ShiftByCl: return shift_reg<true, true>;
        case Part::Jb: return jump_if<0x72>;
        case Part::Jae: return jump_if<0x73>;
        case Part::Je: return jump_if<0x74>;
        case Part::Jne: return jump_if<0x75>;
        case Part::Jbe: return jump_if<0x76>;
        case Part::Ja: return jump_if<0x77>;
        case Part::Jl: return jump_if<0x7C>;
        case Part::Jge: return jump_if<0x7D>;
        case Part::Jle: return jump_if<0x7E>;
        case Part::Jg: return jump_if<0x7F>;
        case Part::Jmp: return jump;
        case Part::CallReg: return indirect<false, true>;
        case Part::Ret: return ret;
        }
        return nullptr;
    }
    template <size_t I, size_t... J>
    static constexpr std::array<Handler, kSeconds> pair_row(std::index_sequence<J...>) {
        return {&pair<body(kFirstParts[I]), body(kSecondParts[J]), uint8_t(J + 1)>...};
    }
    template <size_t... I>
    static constexpr std::array<std::array<Handler, kSeconds>, kFirsts>
    pairs(std::index_sequence<I...>) {
        return {pair_row<I>(std::make_index_sequence<kSeconds>())...};
    }
    // Each part's handler when it runs alone.
    template <size_t P> static constexpr Handler part_step() {
        if constexpr (P == 0)
            return nullptr;
        else
            return &step<body(Part(P))>;
    }
    template <size_t... P>
    static constexpr std::array<Handler, kParts> part_steps(std::index_sequence<P...>) {
        return {part_step<P>()...};
    }
    // The runs of three (see kThreeParts).
    template <size_t... T>
    static constexpr std::array<Handler, kThrees> triples(std::index_sequence<T...>) {
        return {&triple<body(kThreeParts[T][0]), body(kThreeParts[T][1]), body(kThreeParts[T][2]),
                        kSecondPlace[size_t(kThreeParts[T][1])],
                        kSecondPlace[size_t(kThreeParts[T][2])]>...};
    }
};

} // namespace vm::cpu
