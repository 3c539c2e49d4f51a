// A small assembler of the x86-64 instructions the translator writes: moves between host
// registers and memory at [base + disp32] or [base + index + disp32], the ALU operations in
// 32, 16 and 8 bits, and jumps whose targets are patched when they are known. Internal to
// translator.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vm::cpu::x86 {

enum Reg : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
constexpr uint8_t kNoIndex = 0xFF;

// Operand sizes: a prefix and the opcode's low bit say which.
enum class Size : uint8_t { b8, b16, b32, b64 };

// The ALU operations by the 8086's (and so x86-64's) numbering.
enum Alu : uint8_t { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp };

// A place in the code that a jump can be patched to reach.
struct Label {
    size_t at = SIZE_MAX;
};

class Code {
  public:
    Code() { bytes_.reserve(4096); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

    // reg <- [base + index + disp], zero-extended for bytes and words.
    void load(Size s, Reg reg, Reg base, int32_t disp, uint8_t index = kNoIndex) {
        if (s == Size::b8 || s == Size::b16) {
            rex(false, reg, index, base);
            put(0x0F, s == Size::b8 ? 0xB6 : 0xB7);
        } else {
            prefix(s, reg, index, base);
            put(0x8B);
        }
        memory(reg, base, disp, index);
    }
    // [base + index + disp] <- reg
    void store(Size s, Reg reg, Reg base, int32_t disp, uint8_t index = kNoIndex) {
        prefix(s, reg, index, base);
        put(s == Size::b8 ? 0x88 : 0x89);
        memory(reg, base, disp, index);
    }
    // [base + index + disp] <- imm
    void store_imm(Size s, Reg base, int32_t disp, uint32_t imm, uint8_t index = kNoIndex) {
        prefix(s, rax, index, base);
        put(s == Size::b8 ? 0xC6 : 0xC7);
        memory(rax, base, disp, index);
        immediate(s, imm);
    }
    // The operation between a register and [base + index + disp], the register first.
    void alu_mem(Alu op, Size s, Reg reg, Reg base, int32_t disp, uint8_t index = kNoIndex) {
        prefix(s, reg, index, base);
        put(uint8_t(op << 3 | (s == Size::b8 ? 2 : 3)));
        memory(reg, base, disp, index);
    }
    // The operation between [base + index + disp] and an immediate.
    void alu_mem_imm(Alu op, Size s, Reg base, int32_t disp, uint32_t imm,
                     uint8_t index = kNoIndex) {
        prefix(s, rax, index, base);
        bool small = s != Size::b8 && int32_t(imm) == int8_t(imm);
        put(s == Size::b8 ? 0x80 : small ? 0x83 : 0x81);
        memory(Reg(op), base, disp, index);
        immediate(small ? Size::b8 : s, imm);
    }
    void mov_imm(Reg reg, uint32_t imm) { // 32 bits, the upper half of the 64 cleared
        if (reg >= 8) put(0x41);
        put(uint8_t(0xB8 + (reg & 7)));
        immediate(Size::b32, imm);
    }
    void mov_imm64(Reg reg, uint64_t imm) {
        put(uint8_t(0x48 | (reg >= 8)), uint8_t(0xB8 + (reg & 7)));
        for (int i = 0; i < 8; i++) put(uint8_t(imm >> (8 * i)));
    }
    // dst <- dst OP src, registers.
    void alu(Alu op, Size s, Reg dst, Reg src) {
        prefix(s, src, kNoIndex, dst);
        put(uint8_t(op << 3 | (s == Size::b8 ? 0 : 1)));
        put(uint8_t(0xC0 | (src & 7) << 3 | (dst & 7)));
    }
    void alu_imm(Alu op, Size s, Reg dst, uint32_t imm) {
        prefix(s, rax, kNoIndex, dst);
        bool small = s != Size::b8 && int32_t(imm) == int8_t(imm);
        put(s == Size::b8 ? 0x80 : small ? 0x83 : 0x81);
        put(uint8_t(0xC0 | op << 3 | (dst & 7)));
        immediate(small ? Size::b8 : s, imm);
    }
    void mov(Size s, Reg dst, Reg src) {
        prefix(s, src, kNoIndex, dst);
        put(s == Size::b8 ? 0x88 : 0x89);
        put(uint8_t(0xC0 | (src & 7) << 3 | (dst & 7)));
    }
    // dst <- src when the condition cc (as in 70..7F) holds, 32 bits.
    void cmov(uint8_t cc, Reg dst, Reg src) {
        rex(false, dst, kNoIndex, src);
        put(0x0F, uint8_t(0x40 | (cc & 15)), uint8_t(0xC0 | (dst & 7) << 3 | (src & 7)));
    }
    void movzx16(Reg dst, Reg src) {
        rex(false, dst, kNoIndex, src);
        put(0x0F, 0xB7, uint8_t(0xC0 | (dst & 7) << 3 | (src & 7)));
    }
    void test(Size s, Reg a, Reg b) {
        prefix(s, b, kNoIndex, a);
        put(s == Size::b8 ? 0x84 : 0x85);
        put(uint8_t(0xC0 | (b & 7) << 3 | (a & 7)));
    }
    void not_(Size s, Reg r) { group3(s, 2, r); }
    void neg(Size s, Reg r) { group3(s, 3, r); }
    // reg <- the word at [base + disp], sign-extended to 32 bits.
    void load_signed16(Reg reg, Reg base, int32_t disp) {
        rex(false, reg, kNoIndex, base);
        put(0x0F, 0xBF);
        memory(reg, base, disp, kNoIndex);
    }
    void movsx16(Reg dst, Reg src) {
        rex(false, dst, kNoIndex, src);
        put(0x0F, 0xBF, uint8_t(0xC0 | (dst & 7) << 3 | (src & 7)));
    }
    void imul(Reg dst, Reg src) { // 32 bits
        rex(false, dst, kNoIndex, src);
        put(0x0F, 0xAF, uint8_t(0xC0 | (dst & 7) << 3 | (src & 7)));
    }
    void shl(Size s, Reg r, uint8_t n) { shift(s, 4, r, n); }
    void shr(Size s, Reg r, uint8_t n) { shift(s, 5, r, n); }
    void sar(Size s, Reg r, uint8_t n) { shift(s, 7, r, n); }
    void pushf() { put(0x9C); }
    void inc(Size s, Reg r) { group_fe(s, 0, r); }
    void dec(Size s, Reg r) { group_fe(s, 1, r); }
    // dst <- base + index + disp (32 bits).
    void lea(Reg dst, Reg base, int32_t disp, uint8_t index = kNoIndex) {
        rex(false, dst, index, base);
        put(0x8D);
        memory(dst, base, disp, index);
    }
    void push(Reg r) {
        if (r >= 8) put(0x41);
        put(uint8_t(0x50 + (r & 7)));
    }
    void pop(Reg r) {
        if (r >= 8) put(0x41);
        put(uint8_t(0x58 + (r & 7)));
    }
    void ret() { put(0xC3); }
    void jump_to(Reg base, int32_t disp) { // jmp [base + disp]
        rex(false, rax, kNoIndex, base);
        put(0xFF);
        memory(4, base, disp, kNoIndex);
    }
    void call(Reg r) { // call r
        if (r >= 8) put(0x41);
        put(0xFF, uint8_t(0xD0 | (r & 7)));
    }
    // Jumps to a label, now or once it is bound; cc as in the 8086's 70..7F.
    void jump(Label &to) { branch(to, {0xE9}); }
    void jump_if(uint8_t cc, Label &to) { branch(to, {0x0F, uint8_t(0x80 | (cc & 15))}); }
    // Binds a label here and patches the jumps already made to it.
    void bind(Label &l, std::vector<size_t> &pending) {
        l.at = bytes_.size();
        for (size_t p : pending) patch(p, l.at);
        pending.clear();
    }
    size_t here() const { return bytes_.size(); }
    // A jump whose target is not known yet: where its rel32 is, for patch().
    size_t jump_forward(std::initializer_list<uint8_t> opcode) {
        for (uint8_t b : opcode) put(b);
        size_t at = bytes_.size();
        immediate(Size::b32, 0);
        return at;
    }
    size_t jump_if_forward(uint8_t cc) { return jump_forward({0x0F, uint8_t(0x80 | (cc & 15))}); }
    size_t jump_always_forward() { return jump_forward({0xE9}); }
    void patch(size_t rel32_at, size_t target) {
        int32_t rel = int32_t(int64_t(target) - int64_t(rel32_at + 4));
        std::memcpy(&bytes_[rel32_at], &rel, 4);
    }

  private:
    void put(uint8_t b) { bytes_.push_back(b); }
    template <class... B> void put(uint8_t b, B... more) {
        put(b);
        put(uint8_t(more)...);
    }
    void immediate(Size s, uint32_t v) {
        unsigned n = s == Size::b8 ? 1 : s == Size::b16 ? 2 : 4;
        for (unsigned i = 0; i < n; i++) put(uint8_t(v >> (8 * i)));
    }
    void rex(bool wide, unsigned reg, unsigned index, unsigned base, bool bytes = false) {
        unsigned x = index == kNoIndex ? 0 : index >> 3;
        uint8_t r = uint8_t(0x40 | wide << 3 | (reg >> 3) << 2 | x << 1 | (base >> 3));
        // A byte register past BL needs a REX prefix to be SPL..DIL rather than AH..BH.
        if (r != 0x40 || (bytes && (reg >= 4 || base >= 4))) put(r);
    }
    void prefix(Size s, unsigned reg, unsigned index, unsigned base) {
        if (s == Size::b16) put(0x66);
        rex(s == Size::b64, reg, index, base, s == Size::b8);
    }
    // mod 10 (a 32-bit displacement) always: short and never ambiguous for RBP or R13.
    void memory(unsigned reg, unsigned base, int32_t disp, uint8_t index) {
        if (index != kNoIndex || (base & 7) == rsp) {
            put(uint8_t(0x80 | (reg & 7) << 3 | 4));
            put(uint8_t((index == kNoIndex ? 4 : index & 7) << 3 | (base & 7)));
        } else {
            put(uint8_t(0x80 | (reg & 7) << 3 | (base & 7)));
        }
        immediate(Size::b32, uint32_t(disp));
    }
    void group3(Size s, unsigned ext, Reg r) {
        prefix(s, rax, kNoIndex, r);
        put(s == Size::b8 ? 0xF6 : 0xF7, uint8_t(0xC0 | ext << 3 | (r & 7)));
    }
    void group_fe(Size s, unsigned ext, Reg r) {
        prefix(s, rax, kNoIndex, r);
        put(s == Size::b8 ? 0xFE : 0xFF, uint8_t(0xC0 | ext << 3 | (r & 7)));
    }
    void shift(Size s, unsigned ext, Reg r, uint8_t n) {
        prefix(s, rax, kNoIndex, r);
        put(s == Size::b8 ? 0xC0 : 0xC1, uint8_t(0xC0 | ext << 3 | (r & 7)), n);
    }
    void branch(Label &to, std::initializer_list<uint8_t> opcode) {
        size_t at = jump_forward(opcode);
        if (to.at != SIZE_MAX) patch(at, to.at);
    }
    std::vector<uint8_t> bytes_;
};

} // namespace vm::cpu::x86
