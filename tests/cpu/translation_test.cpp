// Runs with translation on against runs with it off: the same registers, flags, memory,
// instruction count, IP, halt and count returned by each run(), at every stop, whatever the
// budgets. The programs are generated from a seed (the forms compiled VELMOR code uses, loops,
// calls, stores over code, wraps, and the instructions that leave translated code between
// them), then whole VELMOR programs run in the machine.
//
// VELMOR_TRANSLATION_SOAK=N runs N generated programs (from the VELMOR_TRANSLATION_FIRST-th
// on), and the whole programs to their end;
// VELMOR_TRANSLATION_SEED=S runs the one program of seed S and, if it fails, reduces it.
#include "machine/core/machine.h"
#include "machine/cpu/cpu.h"

#include "common/disassemble.h"
#include "driver/driver.h"
#include "tests/differential/generator.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vm::cpu::Cpu;
using namespace vm::cpu;

constexpr uint16_t kCodeSegment = 0x1000, kDataSegment = 0x2000, kStackSegment = 0x3000;
constexpr uint16_t kDisplaySegment = 0xB800, kOrigin = 0x100, kStackTop = 0xFF00;
constexpr uint32_t kServiceBase = 0xF0000;
// The data the generated code reads and writes most, so that loads see earlier stores, is in
// a segment of its own or, as in a .COM program, among the code; loop counters live above
// everything a random store reaches.
constexpr uint16_t kHotSize = 0x80, kCounters = 0xF000;
// Vectors the host answers: one that changes registers, one that ends the run early.
constexpr uint8_t kMixVector = 0x60, kYieldVector = 0x61;

uint64_t env_number(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// Answers the services deterministically, and takes single-stepping off after a few traps.
struct TestHost : Host {
    uint64_t services = 0, traps = 0, outs = 0;
    uint16_t in_state = 0x5A;
    void service(Cpu &c, uint8_t vector) override {
        services++;
        switch (vector) {
        case kMixVector:
            c.word[AX] = uint16_t(c.word[AX] * 3 + 1);
            c.word[DX] ^= uint16_t(services);
            break;
        case kYieldVector: c.yield(); break;
        case 1:
            if (++traps % 5 == 0) c.set_flags(uint16_t(c.flags & ~TF));
            break;
        case 0: c.word[BX] = uint16_t(c.word[BX] + 1); break; // a divide error
        default: break;
        }
    }
    uint8_t in(uint16_t port) override {
        in_state = uint16_t(in_state * 75 + port + 1);
        return uint8_t(in_state >> 3);
    }
    void out(uint16_t port, uint8_t value) override { outs = outs * 31 + port * 257u + value; }
    bool operator==(const TestHost &o) const {
        return services == o.services && traps == o.traps && outs == o.outs &&
               in_state == o.in_state;
    }
};

// A generated program and where its data is.
struct Program {
    std::vector<uint8_t> code; // at kCodeSegment:kOrigin
    std::vector<uint8_t> high; // a routine at kCodeSegment:high_at, across the segment's end
    uint16_t high_at = 0;
    uint16_t final_hlt = 0;
    uint16_t data_segment = kDataSegment;
    uint16_t hot = 0x0200; // the offset of the data used most
    // Where [BP+d] reaches: below the stack, away from the code when they share a segment.
    uint16_t frames = 0;
    uint32_t hot_linear() const { return data_segment * 16u + hot; }
};

// Machine code with forward jumps patched when their target is reached.
struct Code {
    std::vector<uint8_t> bytes;
    uint16_t origin = kOrigin;
    uint16_t here() const { return uint16_t(origin + bytes.size()); }
    void put(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    void put16(uint16_t w) { put({uint8_t(w), uint8_t(w >> 8)}); }
    // Emits opcode and a displacement to be patched; returns where it is.
    size_t forward8(uint8_t opcode) {
        put({opcode, 0});
        return bytes.size() - 1;
    }
    size_t forward16(uint8_t opcode) {
        put({opcode, 0, 0});
        return bytes.size() - 2;
    }
    void land8(size_t at) { bytes[at] = uint8_t(bytes.size() - (at + 1)); }
    void land16(size_t at) {
        uint16_t d = uint16_t(bytes.size() - (at + 2));
        bytes[at] = uint8_t(d);
        bytes[at + 1] = uint8_t(d >> 8);
    }
    void back8(uint8_t opcode, uint16_t target) { put({opcode, uint8_t(target - (here() + 2))}); }
    void back16(uint8_t opcode, uint16_t target) {
        put({opcode});
        put16(uint16_t(target - (here() + 2)));
    }
};

// The programs: a jump over the routines, the routines (each may call those before it), then
// the main items and a final HLT. Each main item is made from a generator of its own, so that
// leaving one out (to reduce a failing program) leaves the others as they were.
class Generator {
  public:
    Generator(uint32_t seed, std::vector<bool> dropped = {})
        : seed_(seed), dropped_(std::move(dropped)) {}
    static constexpr int kItems = 40;

    Program program() {
        rng_.seed(seed_);
        size_t over = c_.forward16(0xE9);
        if (seed_ % 3 == 0) { // data and stack among the code, as a .COM program has them
            p_.data_segment = kCodeSegment;
            p_.frames = 0x8000;
            p_.hot = c_.here();
            for (unsigned k = 0; k < kHotSize; k++) c_.put({byte()});
        }
        for (int r = 0, n = 1 + int(pick(4)); r < n; r++) routine();
        if (chance(2)) far_routine();
        if (chance(3)) { // a routine that IP runs through the end of the segment in
            Code main = std::move(c_);
            c_ = Code{{}, uint16_t(0x10000 - 4 - pick(12))};
            routine();
            if (c_.bytes.size() < 0x10000u - c_.origin + 0xF0) {
                p_.high = c_.bytes;
                p_.high_at = c_.origin;
            } else {
                routines_.pop_back(); // it would reach the code at kOrigin
            }
            c_ = std::move(main);
        }
        c_.land16(over);
        for (int i = 0; i < kItems; i++) {
            rng_.seed(seed_ * 7919u + uint32_t(i) * 104729u + 17);
            if (i < int(dropped_.size()) && dropped_[i]) continue;
            item(0);
        }
        c_.put({0xF4});
        p_.final_hlt = uint16_t(c_.here() - 1);
        c_.put({0xEB, 0xFD}); // resumed there, it halts again
        p_.code = c_.bytes;
        return p_;
    }

  private:
    unsigned pick(unsigned n) { return unsigned(rng_() % n); }
    uint8_t byte() { return uint8_t(rng_()); }
    bool chance(unsigned in) { return pick(in) == 0; }
    uint8_t reg() { // any word register but SP
        uint8_t r = uint8_t(pick(7));
        return r >= SP ? uint8_t(r + 1) : r;
    }
    uint16_t data_offset() {
        if (!chance(4)) return uint16_t(p_.hot + pick(kHotSize));
        // Anywhere below the counters, but for the code when the data is among it.
        return p_.data_segment == kCodeSegment ? uint16_t(0x4000 + pick(0xA000))
                                               : uint16_t(pick(0xE000));
    }

    // A ModR/M memory operand with reg field r: [BX], [BX+d8], [BP+d8], [BP+d16], [disp16],
    // [SI], [BX+DI+d8], its base registers loaded first so that it stays in the data.
    void memory(std::initializer_list<uint8_t> opcode, unsigned r,
                std::initializer_list<uint8_t> immediate = {}) {
        uint16_t at = data_offset();
        uint8_t mod_rm;
        std::vector<uint8_t> disp;
        switch (pick(8)) {
        case 0:
        case 1:
            c_.put({0xBB});
            c_.put16(at);
            mod_rm = 0x07;
            break;
        case 2: {
            uint8_t d = byte();
            c_.put({0xBB});
            c_.put16(uint16_t(at - int8_t(d)));
            mod_rm = 0x47;
            disp = {d};
            break;
        }
        case 3: { // the stack segment below the stack
            uint8_t d = byte();
            c_.put({0xBD});
            c_.put16(uint16_t(p_.frames + pick(0x4000)));
            mod_rm = 0x46;
            disp = {d};
            break;
        }
        case 4: {
            uint16_t d = uint16_t(pick(0x4000));
            c_.put({0xBD});
            c_.put16(uint16_t(p_.frames + pick(0x4000)));
            mod_rm = 0x86;
            disp = {uint8_t(d), uint8_t(d >> 8)};
            break;
        }
        case 5:
            c_.put({0xBE});
            c_.put16(at);
            mod_rm = 0x04;
            break;
        case 6: {
            uint8_t d = uint8_t(pick(0x40));
            c_.put({0xBB});
            c_.put16(uint16_t(at - d - 8));
            c_.put({0xBF, 8, 0});
            mod_rm = 0x41;
            disp = {d};
            break;
        }
        default:
            mod_rm = 0x06;
            disp = {uint8_t(at), uint8_t(at >> 8)};
            break;
        }
        c_.put(opcode);
        c_.put({uint8_t(mod_rm | (r & 7) << 3)});
        c_.bytes.insert(c_.bytes.end(), disp.begin(), disp.end());
        c_.put(immediate);
    }

    // One instruction of the kinds compiled code is made of (with the loads of its base
    // registers).
    void simple() {
        bool wide = pick(3) != 0;
        uint8_t w = wide ? 1 : 0;
        switch (pick(24)) {
        case 0: // MOV reg, imm
            if (wide) {
                c_.put({uint8_t(0xB8 + reg())});
                c_.put16(uint16_t(rng_()));
            } else {
                c_.put({uint8_t(0xB0 + pick(8)), byte()});
            }
            break;
        case 1: // MOV reg, reg
            c_.put({uint8_t(0x88 + w + 2 * pick(2)), uint8_t(0xC0 | reg() << 3 | reg())});
            break;
        case 2: // MOV reg, [mem]
        case 3: memory({uint8_t(0x8A + w)}, wide ? reg() : pick(8)); break;
        case 4: // MOV [mem], reg
        case 5: memory({uint8_t(0x88 + w)}, pick(8)); break;
        case 6: { // A0..A3
            uint16_t at = data_offset();
            c_.put({uint8_t(0xA0 + pick(4))});
            c_.put16(at);
            break;
        }
        case 7: // MOV [mem], imm
            if (wide)
                memory({0xC7}, 0, {byte(), byte()});
            else
                memory({0xC6}, 0, {byte()});
            break;
        case 8: { // ALU reg, reg in all four directions and sizes, and the accumulator forms
            static const uint8_t kOps[] = {0, 1, 2, 3, 4, 5, 6, 7};
            uint8_t op = kOps[pick(8)];
            unsigned form = pick(6);
            if (form < 4)
                c_.put({uint8_t(op << 3 | form), uint8_t(0xC0 | reg() << 3 | reg())});
            else if (form == 4)
                c_.put({uint8_t(op << 3 | 4), byte()});
            else
                c_.put({uint8_t(op << 3 | 5), byte(), byte()});
            break;
        }
        case 9: { // ALU with memory, either way
            uint8_t form = uint8_t(pick(4));
            memory({uint8_t(pick(8) << 3 | form)}, form == 3 ? reg() : pick(8));
            break;
        }
        case 10: { // 80, 81, 83 on a register or memory
            uint8_t opcode = uint8_t(0x80 + pick(4));
            uint8_t op = uint8_t(pick(8));
            bool word_imm = opcode == 0x81;
            if (chance(2)) {
                c_.put({opcode, uint8_t(0xC0 | op << 3 | reg()), byte()});
                if (word_imm) c_.put({byte()});
            } else if (word_imm) {
                memory({opcode}, op, {byte(), byte()});
            } else {
                memory({opcode}, op, {byte()});
            }
            break;
        }
        case 11: // INC, DEC of a register or memory
            if (chance(2))
                c_.put({uint8_t(0x40 + pick(2) * 8 + reg())});
            else
                memory({uint8_t(0xFE + w)}, pick(2));
            break;
        case 12: // TEST in its forms
            switch (pick(4)) {
            case 0: c_.put({uint8_t(0x84 + w), uint8_t(0xC0 | reg() << 3 | reg())}); break;
            case 1: memory({uint8_t(0x84 + w)}, pick(8)); break;
            case 2: c_.put({0xA8 + 0, byte()}); break;
            default: c_.put({0xF7, uint8_t(0xC0 | reg()), byte(), byte()}); break;
            }
            break;
        case 13: // MUL, IMUL, NOT, NEG of a register or memory
            if (chance(2))
                c_.put({uint8_t(0xF6 + w), uint8_t(0xC0 | (2 + pick(4)) << 3 | reg())});
            else
                memory({uint8_t(0xF6 + w)}, 2 + pick(4));
            break;
        case 14: // shifts and rotates by 1 or by CL
            c_.put({0xB1, uint8_t(pick(4) ? pick(18) : byte())});
            if (chance(3))
                memory({uint8_t(0xD0 + w + 2 * pick(2))}, pick(8));
            else
                c_.put({uint8_t(0xD0 + w + 2 * pick(2)), uint8_t(0xC0 | pick(8) << 3 | reg())});
            break;
        case 15: { // one-byte forms
            static const uint8_t kOne[] = {0x98, 0x99, 0x9F, 0x9E, 0xF8, 0xF9, 0xF5, 0x27,
                                           0x2F, 0x37, 0x3F, 0x91, 0x92, 0x93, 0x95, 0x97};
            c_.put({kOne[pick(sizeof kOne)]});
            break;
        }
        case 16: // XCHG reg, reg or with memory
            if (chance(2))
                c_.put({uint8_t(0x86 + w), uint8_t(0xC0 | reg() << 3 | reg())});
            else
                memory({uint8_t(0x86 + w)}, wide ? reg() : pick(8));
            break;
        case 17: // LEA
            memory({0x8D}, reg());
            break;
        case 18: { // PUSH and POP of registers, PUSH [BX], PUSH ES
            switch (pick(4)) {
            case 0: c_.put({uint8_t(0x50 + pick(8)), uint8_t(0x58 + reg())}); break;
            case 1:
                c_.put({uint8_t(0x50 + pick(8)), uint8_t(0x50 + pick(8))});
                simple_register();
                c_.put({uint8_t(0x58 + reg()), uint8_t(0x58 + reg())});
                break;
            case 2:
                c_.put({0xBB});
                c_.put16(data_offset());
                c_.put({0xFF, 0x37, uint8_t(0x58 + reg())});
                break;
            default: c_.put({0x06, 0x07}); break;
            }
            break;
        }
        case 19: { // MOV with a segment prefix: ES to the display, or SS and CS to read
            static const uint8_t kPrefixes[] = {0x26, 0x26, 0x26, 0x36, 0x2E};
            uint8_t prefix = kPrefixes[pick(sizeof kPrefixes)];
            bool load = prefix != 0x26 || chance(2);
            uint8_t opcode = uint8_t(0x88 + w + (load ? 2 : 0));
            uint8_t r = uint8_t(load && wide ? reg() : pick(8));
            uint16_t at = uint16_t(prefix == 0x2E ? pick(0x400) : rng_());
            if (chance(2)) {
                c_.put({0xBB});
                c_.put16(at);
                c_.put({prefix, opcode, uint8_t(0x07 | r << 3)});
            } else {
                c_.put({prefix, opcode, uint8_t(0x06 | r << 3)});
                c_.put16(at);
            }
            break;
        }
        case 20: { // a conditional jump over one or two instructions
            size_t at = c_.forward8(uint8_t(0x70 + pick(16)));
            simple_register();
            if (chance(2)) simple_register();
            c_.land8(at);
            break;
        }
        case 21: { // JMP short or near over bytes never run
            bool near = chance(2);
            size_t at = near ? c_.forward16(0xE9) : c_.forward8(0xEB);
            for (unsigned k = pick(6); k > 0; k--) c_.put({byte()});
            if (near)
                c_.land16(at);
            else
                c_.land8(at);
            break;
        }
        case 22: // a compare and a jump, as the end of a loop's test
            c_.put({0x39, uint8_t(0xC0 | reg() << 3 | reg())});
            c_.land8(c_.forward8(uint8_t(0x70 + pick(16))));
            break;
        default: simple_register(); break;
        }
    }
    // An instruction on registers only.
    void simple_register() {
        switch (pick(5)) {
        case 0: c_.put({uint8_t(pick(8) << 3 | 1), uint8_t(0xC0 | reg() << 3 | reg())}); break;
        case 1: c_.put({uint8_t(0x40 + pick(16))}); break;
        case 2: c_.put({0x83, uint8_t(0xC0 | pick(8) << 3 | reg()), byte()}); break;
        case 3:
            c_.put({uint8_t(0xB8 + reg())});
            c_.put16(uint16_t(rng_()));
            break;
        default: c_.put({uint8_t(pick(8) << 3 | 0), uint8_t(0xC0 | pick(8) << 3 | pick(8))}); break;
        }
        if (c_.bytes.back() == 0x44 || c_.bytes.back() == 0x4C) c_.bytes.back() = 0x90;
    }

    // The sequences compiled VELMOR code is made of: it evaluates on the stack, names
    // variables by their address in BX, and turns comparisons into 0 or -1.
    void idiom() {
        auto variable = [&] { return uint16_t(p_.hot + 2 * pick(kHotSize / 2 - 1)); };
        auto push_variable = [&] {
            c_.put({0xBB});
            c_.put16(variable());
            c_.put({0xFF, 0x37});
        };
        switch (pick(6)) {
        case 5: stack_alias(); break;
        case 0: // v = value: mov bx, v; push bx; mov ax, imm (or xor ax, ax); pop bx; mov [bx], ax
            c_.put({0xBB});
            c_.put16(variable());
            c_.put({0x53});
            if (chance(2))
                c_.put({0x33, 0xC0});
            else
                c_.put({0xB8, byte(), byte()});
            c_.put({0x5B, 0x89, 0x07});
            break;
        case 1: { // v OP w on the stack, the result pushed and popped into AX
            static const std::vector<uint8_t> kOps[] = {
                {0x01, 0xD0}, {0x29, 0xD0}, {0x23, 0xC2}, {0x0B, 0xC2},
                {0x31, 0xD0}, {0xF7, 0xEA}, {0x39, 0xD0}, {0x89, 0xD1, 0xD3, 0xE0}};
            push_variable();
            push_variable();
            c_.put({0x58, 0x5A});
            const std::vector<uint8_t> &op = kOps[pick(std::size(kOps))];
            c_.bytes.insert(c_.bytes.end(), op.begin(), op.end());
            c_.put({0x50, 0x58});
            break;
        }
        case 2: { // a comparison as 0 or -1, then a test of it: or ax, ax; jnz; jmp near
            push_variable();
            c_.put({0xB8, byte(), uint8_t(pick(2))});
            c_.put({0x5A, 0x29, 0xD0, uint8_t(0x70 + pick(16)), 0x03, 0x33, 0xC0, 0x48, 0x40, 0x0B,
                    0xC0, 0x75, 0x03});
            size_t skip = c_.forward16(0xE9);
            simple_register();
            c_.land16(skip);
            break;
        }
        case 3: { // v += 1 through a register: mov bx, [v]; inc bx; mov [v], bx
            uint16_t v = variable();
            c_.put({0x8B, 0x1E});
            c_.put16(v);
            c_.put({0x43, 0x89, 0x1E});
            c_.put16(v);
            break;
        }
        default: // a[i]: mov bx, a; push bx; push [i]; pop ax; pop bx; add bx, ax; push [bx]
            c_.put({0xBB});
            c_.put16(p_.hot);
            c_.put({0x53});
            c_.put({0xBB});
            c_.put16(variable());
            c_.put({0xFF, 0x37, 0x58, 0x25, 0x3F, 0x00, 0x5B, 0x01, 0xC3, 0xFF, 0x37, 0x58});
            break;
        }
    }

    // What was pushed, reached as memory too: through [BP] in the stack segment, through [BX]
    // when the data segment is the stack's, and SP read as a value.
    void stack_alias() {
        auto r = [&] { return uint8_t(reg()); };
        switch (pick(p_.data_segment == kCodeSegment ? 4 : 3)) {
        case 0: // push; mov bp, sp; mov [bp+0], r; pop
            c_.put({uint8_t(0x50 + pick(8)), 0x89, 0xE5, 0x89, uint8_t(0x46 | r() << 3), 0,
                    uint8_t(0x58 + r())});
            break;
        case 1: // push; push; mov bp, sp; ALU [bp+2], r; pop; pop
            c_.put({uint8_t(0x50 + pick(8)), uint8_t(0x50 + pick(8)), 0x89, 0xE5,
                    uint8_t(pick(8) << 3 | 1), uint8_t(0x46 | r() << 3), 2, uint8_t(0x58 + r()),
                    uint8_t(0x58 + r())});
            break;
        case 2: // mov r, sp; push sp; pop r; lea r, [bp+si] after mov bp, sp
            c_.put({0x89, uint8_t(0xE0 | r()), 0x54, uint8_t(0x58 + r()), 0x89, 0xE5, 0x8D,
                    uint8_t(0x02 | r() << 3)});
            break;
        default: // push; mov bx, sp; mov r, [bx]; xor [bx], r; pop
            c_.put({uint8_t(0x50 + pick(8)), 0x89, 0xE3, 0x8B, uint8_t(0x07 | r() << 3), 0x31,
                    uint8_t(0x07 | r() << 3), uint8_t(0x58 + r())});
            break;
        }
    }

    // What the translator leaves to the rest of the CPU.
    void edge() {
        switch (pick(9)) {
        case 0: c_.put({0xCD, kMixVector}); break;
        case 1: c_.put({0xCD, kYieldVector}); break;
        case 2: // DIV and IDIV that fault, of bytes and words
            c_.put({0x31, 0xC9, uint8_t(0xF6 + pick(2)), uint8_t(0xF1 + pick(2) * 8)});
            break;
        case 3: // a division that fits
            c_.put({0x31, 0xD2, 0xB9, uint8_t(1 + pick(200)), 0, 0xF7, 0xF1});
            break;
        case 4: { // REP MOVS, STOS, CMPS, LODS between the data and the display
            static const uint8_t kStrings[] = {0xA4, 0xA5, 0xAA, 0xAB, 0xA6, 0xAE, 0xAC};
            c_.put({0xBE});
            c_.put16(data_offset());
            c_.put({0xBF});
            c_.put16(uint16_t(rng_()));
            c_.put({0xB9});
            c_.put16(uint16_t(pick(300)));
            c_.put({uint8_t(pick(4) ? 0xFC : 0xFD), uint8_t(0xF2 + pick(2)),
                    kStrings[pick(sizeof kStrings)], 0xFC});
            break;
        }
        case 5: // POPF setting TF: the host takes it off again after a few traps
            c_.put({0x9C, 0x58, 0x80, 0xCC, 0x01, 0x50, 0x9D});
            break;
        case 6: c_.put({0xF4}); break;
        case 7: c_.put({0xE4, byte(), 0xE6, byte()}); break; // IN, OUT
        default: c_.put({0x9C, 0x9D}); break;                // PUSHF, POPF
        }
    }

    // Wraps: a word at offset 0xFFFF, SP through 0, memory at the top of the 1 MiB.
    void wrap() {
        switch (pick(3)) {
        case 0: {
            uint8_t op = uint8_t(0x88 + pick(4));
            c_.put({op, uint8_t(0x06 | reg() << 3), 0xFF, 0xFF});
            break;
        }
        case 1: {
            static const uint16_t kSp[] = {0, 1, 2, 3, 0xFFFF};
            c_.put({0x89, 0xE7, 0xBC}); // mov di, sp; mov sp, ...
            c_.put16(kSp[pick(5)]);
            c_.put({0x50, 0x53, 0x59, 0x5A, 0x89, 0xFC}); // push ax, bx; pop cx, dx; mov sp, di
            break;
        }
        default:
            // With DS at 0xFFFF, offset 0x000F is the last byte; a word there wraps to 0, where
            // the divide error's vector keeps its zero high byte.
            c_.put({0xB8, 0xFF, 0xFF, 0x8E, 0xD8});
            c_.put({0x8B, 0x06, 0x0F, 0x00});                    // mov ax, [000F]
            c_.put({0x88, 0x26, uint8_t(0x08 + pick(8)), 0x00}); // mov [0008+], ah
            c_.put({0xC7, 0x06, 0x0F, 0x00, byte(), 0x00});      // mov word [000F], ..
            c_.put({0x02, 0x1E, 0x0F, 0x00});                    // add bl, [000F]
            c_.put({0xB8, uint8_t(p_.data_segment), uint8_t(p_.data_segment >> 8), 0x8E, 0xD8});
            break;
        }
    }

    // Emits a store of AL over a byte of code, by one of the ways code reaches its own bytes:
    // a CS prefix, the data segment when the data is among the code, ES on another segment
    // that reaches the same bytes, or REP STOSB; the offset is filled in by aim().
    struct CodeStore {
        size_t at;         // of the offset in the store
        int shift;         // of the offset in the segment used
        bool word = false; // AX over two bytes
    };
    CodeStore store_over_code() {
        switch (pick(p_.data_segment == kCodeSegment ? 7 : 4)) {
        case 0:
        case 1: c_.put({0x2E, 0x88, 0x06}); break;
        case 5: // mov bx, x; mov [bx], al
            c_.put({0xBB});
            c_.put16(0);
            c_.put({0x88, 0x07});
            return {c_.bytes.size() - 4, 0};
        case 6: // mov di, sp; mov sp, x + 2; push ax; mov sp, di: AX over x
            c_.put({0x89, 0xE7, 0xBC});
            c_.put16(0);
            c_.put({0x50, 0x89, 0xFC});
            return {c_.bytes.size() - 5, 2, true};
        case 2: { // es: with ES 0x10 below or above CS
            bool below = chance(2);
            uint16_t segment = uint16_t(kCodeSegment + (below ? -0x10 : 0x10));
            c_.put({0x06, 0xBB});
            c_.put16(segment);
            c_.put({0x8E, 0xC3, 0x26, 0x88, 0x06});
            c_.put16(0);
            c_.put({0x07});
            return {c_.bytes.size() - 3, below ? 0x100 : -0x100};
        }
        case 3: // push cs; pop es; mov di, x; mov cx, 1; rep stosb
            c_.put({0x06, 0x0E, 0x07, 0xBF});
            c_.put16(0);
            c_.put({0xB9, 1, 0, 0xF3, 0xAA, 0x07});
            return {c_.bytes.size() - 8, 0};
        default: c_.put({0x88, 0x06}); break;
        }
        c_.put16(0);
        return {c_.bytes.size() - 2, 0};
    }
    void aim(CodeStore store, uint16_t x) {
        uint16_t at = uint16_t(x + store.shift);
        c_.bytes[store.at] = uint8_t(at);
        c_.bytes[store.at + 1] = uint8_t(at >> 8);
    }

    // Stores over code: ahead in the same loop, behind, and into the storing instruction
    // itself; the value stored is a loop counter's, so that it changes round after round.
    void patch() {
        auto load_value = [&] {
            c_.put({0xA0});
            c_.put16(uint16_t(kCounters + 2 * pick(8)));
        };
        auto patched = [&] { // mov ax, imm; add [hot], ax: returns where the immediate is
            uint16_t imm = uint16_t(c_.here() + 1);
            c_.put({0xB8, byte(), byte(), 0x01, 0x06});
            c_.put16(p_.hot);
            return imm;
        };
        // Either byte of the immediate, or both for a word.
        auto aim_at = [&](CodeStore store, uint16_t imm) {
            aim(store, uint16_t(imm + (store.word ? 0 : pick(2))));
        };
        switch (pick(4)) {
        case 0: { // ahead, right after the store or a few instructions on
            load_value();
            CodeStore store = store_over_code();
            for (unsigned k = pick(3); k > 0; k--) simple_register();
            aim_at(store, patched());
            break;
        }
        case 1: { // behind, seen in the next round
            uint16_t x = patched();
            for (unsigned k = pick(3); k > 0; k--) simple_register();
            load_value();
            aim_at(store_over_code(), x);
            break;
        }
        case 2: {
            // cs: add byte [X], imm where X is its own immediate; then its value is used
            uint16_t self = c_.here();
            c_.put({0x2E, 0x80, 0x06});
            c_.put16(uint16_t(self + 5));
            c_.put({uint8_t((1 + pick(255)) | 1)});
            c_.put({0x2E, 0x02, 0x26}); // cs: add ah, [X]
            c_.put16(uint16_t(self + 5));
            break;
        }
        default: {
            // cs: xor byte [X], 8 turns the INC at X into a DEC and back, round after round
            uint16_t self = c_.here();
            c_.put({0x2E, 0x80, 0x36});
            c_.put16(uint16_t(self + 6));
            c_.put({0x08});
            c_.put({uint8_t(0x40 + pick(4))});
            break;
        }
        }
    }

    // A loop of many rounds around items, closed one of five ways.
    void loop(int depth) {
        // Each depth of the main items, and each routine, has counters of its own.
        uint16_t counter = uint16_t(kCounters + 4 * (counters_ + depth) + 2 * pick(2));
        unsigned rounds = 2 + pick(depth == 0 ? 400 : 24);
        unsigned closer = pick(5);
        auto body = [&] {
            for (unsigned k = 1 + pick(5); k > 0; k--) item(depth + 1);
        };
        switch (closer) {
        case 0: { // dec word [counter]; jnz
            c_.put({0xC7, 0x06});
            c_.put16(counter);
            c_.put16(uint16_t(rounds));
            uint16_t top = c_.here();
            body();
            c_.put({0xFF, 0x0E});
            c_.put16(counter);
            close(0x75, top);
            break;
        }
        case 1: { // inc word [counter]; cmp word [counter], n; jl / jb / jne / jle
            static const uint8_t kJumps[] = {0x7C, 0x72, 0x75, 0x7E};
            uint8_t jump = kJumps[pick(4)];
            c_.put({0xC7, 0x06});
            c_.put16(counter);
            c_.put16(0);
            uint16_t top = c_.here();
            body();
            c_.put({0xFF, 0x06});
            c_.put16(counter);
            c_.put({0x83, 0x3E});
            c_.put16(counter);
            c_.put({uint8_t(jump == 0x7E ? rounds - 1 : rounds)});
            close(jump, top);
            break;
        }
        case 2:   // mov cx, n; top: push cx; ...; pop cx; loop top
        case 3: { // ... dec cx; jnz top
            c_.put({0xB9});
            c_.put16(uint16_t(rounds));
            uint16_t top = c_.here();
            c_.put({0x51});
            body();
            c_.put({0x59});
            if (closer == 2 && c_.here() + 2 - top <= 128) {
                c_.back8(0xE2, top);
            } else {
                c_.put({0x49});
                close(0x75, top);
            }
            break;
        }
        default: { // top: cmp word [counter], 0; jne body; jmp out; body: ...; dec; jmp top
            c_.put({0xC7, 0x06});
            c_.put16(counter);
            c_.put16(uint16_t(rounds));
            uint16_t top = c_.here();
            c_.put({0x83, 0x3E});
            c_.put16(counter);
            c_.put({0x00, 0x75, 0x03});
            size_t out = c_.forward16(0xE9);
            body();
            c_.put({0xFF, 0x0E});
            c_.put16(counter);
            if (c_.here() + 2 - top <= 128)
                c_.back8(0xEB, top);
            else
                c_.back16(0xE9, top);
            c_.land16(out);
            break;
        }
        }
    }
    // A conditional jump back to top, near through an inverted jump over a JMP when too far.
    void close(uint8_t jump, uint16_t top) {
        if (c_.here() + 2 - top <= 128) {
            c_.back8(jump, top);
        } else {
            c_.put({uint8_t(jump ^ 1), 3});
            c_.back16(0xE9, top);
        }
    }

    // Code called far, through CS:IP pairs that name the same bytes differently, and left by
    // RETF: what it does may not depend on which pair ran it.
    void far_routine() {
        far_ = c_.here();
        counters_ = 4 * unsigned(routines_.size() + 1);
        in_far_ = true;
        for (unsigned k = 1 + pick(5); k > 0; k--) item(2);
        in_far_ = false;
        c_.put({0xCB});
        counters_ = 0;
    }

    void call() {
        if (far_ && chance(4)) {
            static const int kShifts[] = {0, 0x10, -0x10};
            int shift = kShifts[pick(3)];
            c_.put({0x9A});
            c_.put16(uint16_t(far_ - shift * 16));
            c_.put16(uint16_t(kCodeSegment + shift));
            return;
        }
        if (routines_.empty()) return simple();
        const Routine &r = routines_[pick(unsigned(routines_.size()))];
        for (unsigned k = 0; k < r.arguments; k++) c_.put({uint8_t(0x50 + pick(8))});
        if (chance(3)) { // CALL reg
            uint8_t via = reg();
            c_.put({uint8_t(0xB8 + via)});
            c_.put16(r.address);
            c_.put({0xFF, uint8_t(0xD0 + via)});
        } else {
            c_.back16(0xE8, r.address);
        }
        if (r.arguments && !r.pops) // the caller drops them
            c_.put({0x83, 0xC4, uint8_t(2 * r.arguments)});
    }

    // push bp; mov bp, sp; items, reading and writing the arguments at [BP+4..]; pop bp; ret.
    void routine() {
        Routine r{c_.here(), pick(3), chance(2)};
        counters_ = 4 * unsigned(routines_.size() + 1);
        c_.put({0x55, 0x89, 0xE5});
        for (unsigned k = 1 + pick(4); k > 0; k--) {
            if (r.arguments && chance(3)) // mov bp, sp; mov to or from an argument
                c_.put({0x89, 0xE5, uint8_t(pick(2) ? 0x89 : 0x8B), uint8_t(0x46 | reg() << 3),
                        uint8_t(4 + 2 * pick(r.arguments))});
            else
                item(2);
        }
        counters_ = 0;
        c_.put({0x5D});
        if (r.pops && r.arguments) {
            c_.put({0xC2});
            c_.put16(uint16_t(2 * r.arguments));
        } else {
            c_.put({0xC3});
        }
        routines_.push_back(r);
    }

    void item(int depth) {
        unsigned kind = pick(23);
        if (kind < 3) return idiom();
        kind -= 3;
        if (kind < 11) return simple();
        if (kind < 13) return edge();
        if (kind < 14) return wrap();
        if (kind < 15 && depth > 0 && !in_far_) return patch();
        if (kind < 17 && depth < 3) return loop(depth);
        if (kind < 19 && !in_far_) return call();
        simple_register();
    }

    struct Routine {
        uint16_t address;
        unsigned arguments;
        bool pops; // by RET imm
    };
    uint32_t seed_;
    std::vector<bool> dropped_;
    std::mt19937 rng_;
    Code c_;
    std::vector<Routine> routines_;
    Program p_;
    unsigned counters_ = 0; // the first counter of the code being generated, by four
    uint16_t far_ = 0;      // where the routine called far starts, or 0
    bool in_far_ = false;   // generating it: no stores over code, no near calls
};

// One CPU with its host and the generated program loaded.
struct Guest {
    TestHost host;
    Cpu cpu{host};
    uint16_t final_hlt;
    Guest(const Program &p, uint32_t seed, bool translating) : final_hlt(p.final_hlt) {
        std::mt19937 rng(seed ^ 0x9E3779B9u);
        cpu.set_service_base(kServiceBase);
        for (unsigned v = 0; v < 256; v++) {
            cpu.store8(v * 4, uint8_t(v));
            cpu.store8(v * 4 + 1, 0);
            cpu.store8(v * 4 + 2, uint8_t(kServiceBase >> 4));
            cpu.store8(v * 4 + 3, uint8_t(kServiceBase >> 12));
        }
        uint8_t *m = cpu.memory();
        for (uint32_t i = 0; i < 0x10000; i++) m[p.data_segment * 16u + i] = uint8_t(rng());
        for (uint32_t i = 0xFFF00; i < 0x100000; i++) m[i] = uint8_t(rng());
        std::copy(p.code.begin(), p.code.end(), m + kCodeSegment * 16u + kOrigin);
        for (size_t i = 0; i < p.high.size(); i++)
            m[kCodeSegment * 16u + uint16_t(p.high_at + i)] = p.high[i];
        cpu.written(0, kMemorySize);
        for (int r = 0; r < 8; r++) cpu.word[r] = uint16_t(rng());
        cpu.word[SP] = kStackTop;
        cpu.seg[CS] = kCodeSegment;
        cpu.seg[DS] = p.data_segment;
        cpu.seg[ES] = kDisplaySegment;
        cpu.seg[SS] = p.data_segment == kCodeSegment ? kCodeSegment : kStackSegment;
        cpu.ip = kOrigin;
        cpu.set_flags(IF);
        cpu.set_translating(translating);
    }
    // Whether the program is at its end (halted there) or went past the cap.
    bool done(uint64_t cap) const {
        return (cpu.halted() && cpu.ip == uint16_t(final_hlt + 1)) || cpu.instructions >= cap;
    }
    // A halt on the way is resumed, as a machine does when an interrupt comes.
    uint64_t run(uint64_t n) {
        if (cpu.halted() && cpu.ip != uint16_t(final_hlt + 1)) cpu.resume();
        return cpu.run(n);
    }
};

std::string hex16(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// A few instructions from CS:ip, disassembled from a CPU's memory.
std::string listing(const Cpu &cpu, uint16_t ip, int count) {
    std::string s;
    for (int i = 0; i < count; i++) {
        uint8_t bytes[16];
        for (unsigned k = 0; k < 16; k++)
            bytes[k] = cpu.memory()[cpu.linear(cpu.seg[CS], uint16_t(ip + k))];
        Disassembly d = disassemble(bytes, sizeof bytes, ip);
        s += "    " + hex16(cpu.seg[CS]) + ":" + hex16(ip) + "  " + d.text + "\n";
        ip = uint16_t(ip + d.length);
    }
    return s;
}

// What differs between two CPUs, or "" when nothing does.
// Whether the instruction at cs:ip is one that can fault, halt or repeat: a division, AAM,
// an interrupt, HLT, or a string instruction with REP.
bool may_fault(const Cpu &cpu, uint16_t cs, uint16_t ip) {
    auto at = [&](unsigned i) { return cpu.memory()[cpu.linear(cs, uint16_t(ip + i))]; };
    unsigned i = 0;
    bool rep = false;
    for (; i < 15; i++) {
        uint8_t b = at(i);
        if (b == 0xF2 || b == 0xF3)
            rep = true;
        else if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0xF0)
            break;
    }
    uint8_t op = at(i);
    return op == 0xF4 || op == 0xCC || op == 0xCD || op == 0xCE || op == 0xD4 ||
           ((op == 0xF6 || op == 0xF7) && (at(i + 1) >> 3 & 7) >= 6) ||
           (rep && op >= 0xA4 && op <= 0xAF);
}

std::string difference(const Guest &a, const Guest &b, bool with_memory, bool with_last = false) {
    const Cpu &x = a.cpu, &y = b.cpu;
    std::string d;
    auto field = [&](const char *name, uint64_t u, uint64_t v) {
        if (u != v)
            d += std::string(name) + " " + std::to_string(u) + " / " + std::to_string(v) + " (0x" +
                 hex16(unsigned(u)) + " / 0x" + hex16(unsigned(v)) + ")\n";
    };
    static const char *kWords[] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
    static const char *kSegments[] = {"ES", "CS", "SS", "DS"};
    for (int r = 0; r < 8; r++) field(kWords[r], x.word[r], y.word[r]);
    for (int r = 0; r < 4; r++) field(kSegments[r], x.seg[r], y.seg[r]);
    field("IP", x.ip, y.ip);
    field("flags", x.flags, y.flags);
    field("instructions", x.instructions, y.instructions);
    field("halted", x.halted(), y.halted());
    field("repeating", x.repeating(), y.repeating());
    field("entry", unsigned(x.entry), unsigned(y.entry));
    field("entry CS", x.entry_cs, y.entry_cs);
    field("entry IP", x.entry_ip, y.entry_ip);
    // last_cs and last_ip name the last instruction that can fault, halt or repeat, but also
    // whatever else ran through the interpreter, which differs with the engine (a store near
    // translated code runs there): where asked, they are compared when either names one that
    // can. A fault's own entry_cs and entry_ip are always compared.
    if (with_last && (may_fault(x, x.last_cs, x.last_ip) || may_fault(y, y.last_cs, y.last_ip))) {
        field("last CS", x.last_cs, y.last_cs);
        field("last IP", x.last_ip, y.last_ip);
    }
    if (!(a.host == b.host)) d += "the host saw different services, ports or traps\n";
    if (with_memory && std::memcmp(x.memory(), y.memory(), kMemorySize) != 0) {
        for (uint32_t at = 0; at < kMemorySize; at++)
            if (x.memory()[at] != y.memory()[at]) {
                d += "memory first differs at " + std::to_string(at) + " (0x" + hex16(at >> 4) +
                     hex16(at).substr(3) + "): " + std::to_string(x.memory()[at]) + " / " +
                     std::to_string(y.memory()[at]) + "\n";
                break;
            }
    }
    return d;
}

// Budgets a run is cut into: all at once, the sizes that fall on the edges of stretches and
// slices, random ones, and one instruction at a time.
struct Schedule {
    const char *name;
    std::function<uint64_t(std::mt19937 &, uint64_t done)> next;
    bool host_writes = false; // the host patches code and data between runs
    bool toggles = false;     // translation is turned off and on between runs
};
constexpr uint64_t kAll = uint64_t(1) << 40;
const uint64_t kEdges[] = {1, 2, 7, 255, 256, 257, 65536, 3, 31, 32, 33, 1000};
const Schedule kSchedules[] = {
    {"one run", [](std::mt19937 &, uint64_t) { return kAll; }},
    {"edge sizes", [](std::mt19937 &r, uint64_t) { return kEdges[r() % std::size(kEdges)]; }},
    {"random sizes",
     [](std::mt19937 &r, uint64_t) { return uint64_t(1 + r() % (r() % 3 ? 300 : 70000)); }},
    {"host writes", [](std::mt19937 &r, uint64_t) { return kEdges[r() % std::size(kEdges)]; },
     true},
    {"translation toggled", [](std::mt19937 &r, uint64_t) { return uint64_t(1 + r() % 5000); },
     false, true},
    // The first instructions one at a time, the rest in one run.
    {"steps", [](std::mt19937 &, uint64_t done) { return done < 150'000 ? 1 : kAll; }},
};

// The host's own writes between runs, the same on both sides: code (through store8, or
// memory() and written()) and data.
void host_write(Cpu &cpu, std::mt19937 &rng, const Program &p) {
    size_t code_size = p.code.size();
    uint32_t code = kCodeSegment * 16u + kOrigin;
    uint32_t at = code + uint32_t(rng() % code_size);
    uint8_t *m = cpu.memory();
    switch (rng() % 4) {
    case 0: // the same byte again: nothing changes but what was decoded
        cpu.store8(at, m[at]);
        break;
    case 1: { // an immediate of a MOV reg, imm16 changed
        for (uint32_t i = at; i + 2 < code + code_size; i++)
            if ((m[i] & 0xF8) == 0xB8 && m[i] != 0xBC) {
                m[i + 1] = uint8_t(rng());
                cpu.written(i + 1, 1);
                break;
            }
        break;
    }
    case 2: cpu.store8(p.hot_linear() + rng() % kHotSize, uint8_t(rng())); break;
    default: cpu.written(at, uint32_t(1 + rng() % 64)); break;
    }
}

struct Totals {
    uint64_t instructions = 0, stops = 0, capped = 0, translations = 0;
};

// Runs the program of seed on two CPUs side by side, translating and not, through each
// schedule; returns what first differed ("" if nothing), with the seed and a listing. Also
// compares where each schedule ends with where one untranslated run ends.
std::string compare_runs(const Program &program, uint32_t seed, uint64_t cap,
                         Totals *totals = nullptr, bool with_last = false) {
    std::optional<Guest> end_of_first;
    for (const Schedule &s : kSchedules) {
        Guest on(program, seed, true), off(program, seed, false);
        std::mt19937 rng(seed + 1);
        uint64_t stops = 0;
        uint16_t from = on.cpu.ip;
        bool translating = true;
        while (!off.done(cap)) {
            uint64_t n = std::min(s.next(rng, off.cpu.instructions), cap - off.cpu.instructions);
            uint64_t ran_on = on.run(n), ran_off = off.run(n);
            stops++;
            // Memory that once differs stays different, mostly: it is compared now and then.
            bool memory = stops % 64 == 0 || n >= 65536 || off.done(cap);
            std::string d = difference(on, off, memory, with_last);
            if (ran_on != ran_off)
                d += "run(" + std::to_string(n) + ") returned " + std::to_string(ran_on) + " / " +
                     std::to_string(ran_off) + "\n";
            if (!d.empty())
                return "seed " + std::to_string(seed) + ", " + s.name + ", stop " +
                       std::to_string(stops) + " after run(" + std::to_string(n) + ") from " +
                       hex16(from) + " (translating / not):\n" + d + "from:\n" +
                       listing(off.cpu, from, 8) + "at the stop:\n" +
                       listing(off.cpu, off.cpu.ip, 4);
            from = off.cpu.ip;
            if (s.toggles && rng() % 3 == 0) {
                translating = !translating;
                on.cpu.set_translating(translating);
            }
            if (s.host_writes && rng() % 8 == 0) {
                uint32_t state = uint32_t(rng());
                std::mt19937 a(state), b(state);
                host_write(on.cpu, a, program);
                host_write(off.cpu, b, program);
            }
        }
        if (totals) {
            totals->instructions += off.cpu.instructions;
            totals->translations += on.cpu.translations_made();
            totals->stops += stops;
            totals->capped += off.cpu.instructions >= cap;
        }
        if (s.host_writes) continue; // it changed the program
        if (!end_of_first) {
            end_of_first.emplace(program, seed, false);
            while (!end_of_first->done(cap))
                end_of_first->run(cap - end_of_first->cpu.instructions);
        }
        std::string d = difference(on, *end_of_first, true);
        if (!d.empty())
            return "seed " + std::to_string(seed) + ", " + s.name +
                   " ends elsewhere than one run (translating / one run):\n" + d;
    }
    return "";
}

// The first count of instructions after which one run to it differs translated and not (0
// when none up to limit does), and the instruction that ran last then.
std::string first_difference(uint32_t seed, uint64_t limit) {
    Program program = Generator(seed).program();
    auto run_to = [&](Guest &r, uint64_t k) {
        while (r.cpu.instructions < k && !r.done(k)) r.run(k - r.cpu.instructions);
    };
    auto differs = [&](uint64_t k) {
        Guest on(program, seed, true), off(program, seed, false);
        run_to(on, k);
        run_to(off, k);
        return !difference(on, off, true).empty();
    };
    if (!differs(limit)) return "one run to any count is the same\n";
    uint64_t same = 0, different = limit;
    while (different - same > 1) {
        uint64_t mid = same + (different - same) / 2;
        (differs(mid) ? different : same) = mid;
    }
    Guest off(program, seed, false);
    run_to(off, same);
    return "one run first differs after " + std::to_string(different) +
           " instructions, the last of them:\n" + listing(off.cpu, off.cpu.ip, 1);
}

// Drops the items of a failing program one by one while it still fails; returns the
// smallest failure found.
std::string reduce(uint32_t seed, uint64_t cap, std::string failure) {
    std::vector<bool> dropped(Generator::kItems, false);
    for (bool smaller = true; smaller;) {
        smaller = false;
        for (int i = 0; i < Generator::kItems; i++) {
            if (dropped[i]) continue;
            dropped[i] = true;
            std::string f = compare_runs(Generator(seed, dropped).program(), seed, cap);
            if (f.empty()) {
                dropped[i] = false;
            } else {
                failure = f;
                smaller = true;
            }
        }
    }
    std::string kept;
    for (int i = 0; i < Generator::kItems; i++)
        if (!dropped[i]) kept += " " + std::to_string(i);
    Program program = Generator(seed, dropped).program();
    const std::vector<uint8_t> &code = program.code;
    std::string text;
    for (uint16_t ip = kOrigin; ip <= program.final_hlt;) {
        uint8_t bytes[16];
        for (unsigned k = 0; k < 16; k++)
            bytes[k] = code[std::min<size_t>(ip - kOrigin + k, code.size() - 1)];
        Disassembly d = disassemble(bytes, sizeof bytes, ip);
        text += "    " + hex16(ip) + "  " + d.text + "\n";
        ip = uint16_t(ip + d.length);
    }
    return failure + "reduced to items" + kept + " of seed " + std::to_string(seed) + ":\n" + text;
}

// The VELMOR programs of bench/machine.sh, from the script's here-documents, by name: the
// machine's instruction limit ends them.
std::vector<std::pair<std::string, std::string>> bench_programs() {
    std::istringstream script(
        support::read_file(std::string(VELMOR_SOURCE_DIR) + "/bench/machine.sh"));
    std::vector<std::pair<std::string, std::string>> programs;
    const std::string start = "cat > \"$work/", end = ".vlm\" <<'VLM'";
    for (std::string line; std::getline(script, line);) {
        if (line.rfind(start, 0) != 0 || line.size() <= start.size() + end.size() ||
            line.compare(line.size() - end.size(), end.size(), end) != 0)
            continue;
        std::string name = line.substr(start.size(), line.size() - start.size() - end.size());
        std::string source;
        while (std::getline(script, line) && line != "VLM") source += line + "\n";
        programs.push_back({name, source});
    }
    return programs;
}

// The register loops of bench/machine.sh, assembled by hand: 4000 times 50000 rounds.
std::vector<uint8_t> register_loop(std::initializer_list<uint8_t> body) {
    std::vector<uint8_t> code = {0xBA, 0xA0, 0x0F, 0xB9, 0x50, 0xC3}; // mov dx, 4000; mov cx
    code.insert(code.end(), body);
    code.insert(code.end(), {0x49, 0x75, uint8_t(-int(body.size()) - 3), 0x4A, 0x75,
                             uint8_t(-int(body.size()) - 9), 0xCD, 0x20});
    return code;
}

// Everything a run in the machine leaves that the outside sees.
struct MachineEnd {
    vm::RunResult result;
    std::string screen, console;
    std::vector<uint8_t> memory;
    vm::Regs regs;
    uint64_t clock;
    std::vector<std::pair<std::string, std::string>> files;
};

MachineEnd run_in_machine(const std::vector<uint8_t> &image, bool translating,
                          const std::string &keys,
                          const std::vector<std::pair<uint8_t, uint8_t>> &scan_keys,
                          uint64_t limit) {
    support::TempDir dir;
    dir.write("WORDS.TXT",
              support::read_file(std::string(VELMOR_SOURCE_DIR) + "/examples/words.txt"));
    vm::Machine m(dir.path.string());
    m.set_translating(translating);
    std::string error;
    EXPECT_TRUE(m.load_com(image, &error)) << error;
    m.feed_keys(keys);
    for (auto [scan, ch] : scan_keys) m.feed_key(scan, ch);
    vm::Limits limits;
    limits.max_instructions = limit;
    MachineEnd e;
    e.result = m.run(limits);
    e.screen = m.screen_text();
    e.console = m.console_output();
    e.memory = m.memory(0, kMemorySize);
    e.regs = m.regs();
    e.clock = m.clock_microseconds();
    for (const std::string &name : dir.names()) e.files.push_back({name, dir.read(name)});
    return e;
}

// What differs between the two runs of a program, or "".
std::string difference(const MachineEnd &a, const MachineEnd &b) {
    std::string d;
    auto field = [&](const char *name, bool same) {
        if (!same) d += std::string(" ") + name;
    };
    field("stop", a.result.stop == b.result.stop && a.result.exit_code == b.result.exit_code &&
                      a.result.message == b.result.message);
    field("instructions", a.result.instructions == b.result.instructions);
    field("where", a.result.cs == b.result.cs && a.result.ip == b.result.ip);
    field("screen", a.screen == b.screen);
    field("console", a.console == b.console);
    field("memory", a.memory == b.memory);
    field("registers", std::memcmp(&a.regs, &b.regs, sizeof a.regs) == 0);
    field("clock", a.clock == b.clock);
    field("files", a.files == b.files);
    if (d.empty()) return "";
    return "differ in" + d + " (translating: " + std::to_string(a.result.instructions) +
           " instructions, ended at " + hex16(a.result.cs) + ":" + hex16(a.result.ip) +
           "; not: " + std::to_string(b.result.instructions) + ", at " + hex16(b.result.cs) + ":" +
           hex16(b.result.ip) + ")";
}

std::vector<uint8_t> compiled(const std::string &source, const std::string &name) {
    Compilation c = compile_source(source, {.describe = false});
    EXPECT_TRUE(c.ok) << name << ":\n" << c.diagnostics;
    return c.image;
}

} // namespace

// Generated programs, translated and not, through every schedule.
TEST(Translation, GeneratedProgramsRunTheSameTranslatedOrNot) {
    uint64_t programs = env_number("VELMOR_TRANSLATION_SOAK", 40);
    uint64_t only = env_number("VELMOR_TRANSLATION_SEED", UINT64_MAX);
    constexpr uint64_t kCap = 1'000'000;
    if (!Cpu::can_translate())
        std::printf("this host does not translate: both runs are untranslated\n");
    TestHost host;
    Cpu cpu(host);
    cpu.set_translating(true);
    EXPECT_EQ(cpu.translating(), Cpu::can_translate());
    cpu.set_translating(false);
    EXPECT_FALSE(cpu.translating());
    int failures = 0;
    Totals totals;
    uint64_t first = env_number("VELMOR_TRANSLATION_FIRST", 0); // to share a soak out
    for (uint64_t i = first; i < first + (only == UINT64_MAX ? programs : 1); i++) {
        uint32_t seed = only == UINT64_MAX ? uint32_t(i * 2654435761u + 1) : uint32_t(only);
        std::string failure = compare_runs(Generator(seed).program(), seed, kCap, &totals);
        if (failure.empty()) continue;
        failure += first_difference(seed, kCap);
        if (only != UINT64_MAX) failure = reduce(seed, kCap, failure);
        ADD_FAILURE() << failure << "(run again with VELMOR_TRANSLATION_SEED=" << seed << ")";
        if (++failures == 5) break;
    }
    std::printf("%llu instructions in %llu stops, %llu runs cut off at %llu instructions, "
                "%llu translations made\n",
                (unsigned long long)totals.instructions, (unsigned long long)totals.stops,
                (unsigned long long)totals.capped, (unsigned long long)kCap,
                (unsigned long long)totals.translations);
    // Else the comparison would hold of two untranslated runs.
    if (Cpu::can_translate()) {
        EXPECT_GT(totals.translations, totals.stops / 1000);
    }
}

// The examples, the programs of the machine's benchmark, and VELMOR programs of the DOSBox
// differential test's generator, run in the machine translated and not.
TEST(Translation, WholeProgramsRunTheSameTranslatedOrNot) {
    uint64_t soak = env_number("VELMOR_TRANSLATION_SOAK", 0);
    // A soak runs them to their end, as the benchmark does.
    uint64_t limit = soak ? 20'000'000'000 : 5'000'000;
    auto same = [&](const std::string &name, const std::vector<uint8_t> &image,
                    const std::string &keys = "",
                    const std::vector<std::pair<uint8_t, uint8_t>> &scan_keys = {}) {
        MachineEnd on = run_in_machine(image, true, keys, scan_keys, limit);
        MachineEnd off = run_in_machine(image, false, keys, scan_keys, limit);
        std::string d = difference(on, off);
        EXPECT_EQ(d, "") << name;
    };
    int examples = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(VELMOR_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".vlm") continue;
        std::string name = entry.path().filename().string();
        std::string keys = name == "keys.vlm" ? "wwddddaxq" : name == "sine.vlm" ? "k" : "";
        same(name, compiled(support::read_file(entry.path()), name), keys);
        examples++;
    }
    EXPECT_GE(examples, 10);
    std::vector<std::pair<std::string, std::string>> bench = bench_programs();
    EXPECT_GE(bench.size(), 8u);
    for (const auto &[name, source] : bench) same(name, compiled(source, name));
    same("register loop", register_loop({0x01, 0xD8, 0x31, 0xC6, 0x43}));
    // mov ax, si; add al, bl; adc ah, 3; sub si, ax; inc di
    same("register loop of bytes and words",
         register_loop({0x89, 0xF0, 0x00, 0xD8, 0x80, 0xD4, 0x03, 0x29, 0xC6, 0x47}));
    int generated = 0;
    for (uint32_t seed = 0; generated < int(10 + soak); seed += 2) {
        differential::Program p = differential::generate(seed);
        Compilation c = compile_source(differential::source(p), {.describe = false});
        if (!c.ok) continue;
        same("generated program of seed " + std::to_string(seed), c.image, "", p.keys);
        generated++;
    }
}

// last_cs and last_ip name the last instruction that can fault, halt or repeat. In the inner loop
// of this program (reduced from a generated one) the division that does not fault runs translated
// when the run is cut into budgets of the edge sizes, and must leave them at itself (div cx at
// 011F), not at the instruction before it.
TEST(Translation, ATranslatedDivisionLeavesTheLastInstructionWhereTheInterpreterDoes) {
    Program p;
    p.code = {
        0xE9, 0x00, 0x00,                   // jmp 0103
        0xB9, 0x10, 0x00,                   // mov cx, 10h
        0x51,                               // outer: push cx
        0xC7, 0x06, 0x04, 0xF0, 0x00, 0x00, // mov word [F004], 0
        0xC7, 0x06, 0x0A, 0xF0, 0x00, 0x00, // middle: mov word [F00A], 0
        0x87, 0xE8,                         // inner: xchg ax, bp
        0xBA, 0x6F, 0x5F,                   // mov dx, 5F6Fh
        0x08, 0xE1,                         // or cl, ah
        0x31, 0xD2,                         // xor dx, dx
        0xB9, 0x16, 0x00,                   // mov cx, 16h
        0xF7, 0xF1,                         // div cx
        0xBB, 0x00, 0x02, 0x53,             // mov bx, 200h; push bx
        0xBB, 0x02, 0x02, 0xFF, 0x37,       // mov bx, 202h; push word [bx]
        0x58, 0x25, 0x3F, 0x00,             // pop ax; and ax, 3Fh
        0x5B, 0x01, 0xC3, 0xFF, 0x37, 0x58, // pop bx; add bx, ax; push word [bx]; pop ax
        0xFF, 0x06, 0x0A, 0xF0,             // inc word [F00A]
        0x83, 0x3E, 0x0A, 0xF0, 0x0E,       // cmp word [F00A], 0Eh
        0x75, 0xD4,                         // jnz inner
        0xF4,                               // hlt
        0xFF, 0x06, 0x04, 0xF0,             // inc word [F004]
        0x83, 0x3E, 0x04, 0xF0, 0x16,       // cmp word [F004], 16h
        0x7E, 0xC2,                         // jle middle
        0x86, 0x1E, 0x38, 0x02,             // xchg bl, [238h]
        0x59, 0xE2, 0xB4,                   // pop cx; loop outer
        0xF4, 0xEB, 0xFD,                   // hlt; jmp to it
    };
    p.final_hlt = 0x152;
    EXPECT_EQ(compare_runs(p, 535203443, 1'000'000, nullptr, true), "");
}
