// The CPU against Unicorn's 386 on random instruction sequences, one instruction at a time,
// limited to the instructions on which an 8086 and a 386 in real mode agree: no shift counts
// of 32 or more, no PUSH SP, none of the opcodes the 8086 reads differently, no division,
// and flags compared only where both define them. Beside it, the CPU against itself: a long
// run against stepping through the same code.
#include "machine/cpu/cpu.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using vm::cpu::Cpu;

struct NoHost : vm::cpu::Host {
    void service(Cpu &, uint8_t) override {}
    uint8_t in(uint16_t) override { return 0xFF; }
    void out(uint16_t, uint8_t) override {}
};

constexpr uint16_t kCode = 0x1000, kData = 0x2000, kStack = 0x3000;
constexpr uint16_t kAllFlags = 0x0FD5;

// One generated instruction and the flags both CPUs define after it.
struct Instruction {
    std::vector<uint8_t> bytes;
    uint16_t defined = kAllFlags;
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    Instruction next() {
        Instruction in;
        switch (pick(12)) {
        case 0: alu(in); break;
        case 1: alu_immediate(in); break;
        case 2: // INC, DEC, NOT, NEG of a register
            if (pick(2)) {
                in.bytes = {uint8_t(0x40 + pick(2) * 8 + target())};
            } else {
                in.bytes = {uint8_t(0xF6 + pick(2)), uint8_t(0xC0 | (2 + pick(2)) << 3 | target())};
            }
            break;
        case 3: mov(in); break;
        case 4: shift(in); break;
        case 5: // MUL, IMUL: only CF and OF are defined
            in.bytes = {uint8_t(0xF6 + pick(2)), uint8_t(0xC0 | (4 + pick(2)) << 3 | pick(8))};
            in.defined = 0x0801;
            break;
        case 6: { // PUSH and POP of registers other than SP
            uint8_t r = target();
            in.bytes = {uint8_t(0x50 + r)};
            if (depth_ > 0 && pick(2)) {
                in.bytes = {uint8_t(0x58 + r)};
                depth_--;
            } else {
                depth_++;
            }
            break;
        }
        case 7: { // a conditional jump over a two-byte MOV AX, AX
            in.bytes = {uint8_t(0x70 + pick(16)), 2, 0x89, 0xC0};
            break;
        }
        case 8: { // CBW, CWD, LAHF, SAHF, CLC, STC, CMC, XCHG AX
            static const uint8_t kOne[] = {0x98, 0x99, 0x9F, 0x9E, 0xF8, 0xF9, 0xF5, 0x93, 0x96};
            in.bytes = {kOne[pick(sizeof kOne)]};
            break;
        }
        case 9: { // string instructions on small offsets, forwards
            static const uint8_t kString[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA,
                                              0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
            in.bytes = {0xFC,
                        0xBE,
                        uint8_t(pick(256)),
                        0x10,
                        0xBF,
                        uint8_t(pick(256)),
                        0x20,
                        kString[pick(sizeof kString)]};
            break;
        }
        case 10: { // LEA and XCHG with memory
            in.bytes = {uint8_t(pick(2) ? 0x8D : 0x87)};
            memory_operand(in, target());
            break;
        }
        default: { // TEST
            in.bytes = {uint8_t(0x84 + pick(2)), uint8_t(0xC0 | pick(8) << 3 | pick(8))};
            in.defined = kAllFlags & ~0x10;
            break;
        }
        }
        return in;
    }

  private:
    unsigned pick(unsigned n) { return unsigned(rng_() % n); }
    // A register to write: any but SP, so that the stack stays in place.
    uint8_t target() {
        uint8_t r;
        do r = uint8_t(pick(8));
        while (r == 4);
        return r;
    }
    // ModR/M with reg for a memory operand at DS:disp16 or DS:BX+disp16 (BX reloaded).
    void memory_operand(Instruction &in, uint8_t reg) {
        uint16_t disp = uint16_t(pick(0x7000));
        in.bytes.insert(in.bytes.begin(), {0xBB, uint8_t(pick(256)), uint8_t(pick(0x70))});
        in.bytes.push_back(uint8_t((pick(2) ? 0x06 : 0x87) | reg << 3));
        in.bytes.push_back(uint8_t(disp));
        in.bytes.push_back(uint8_t(disp >> 8));
    }
    static bool logic(unsigned op) { return op == 1 || op == 4 || op == 6; }
    void alu(Instruction &in) {
        unsigned op = pick(8), form = pick(4);
        in.bytes = {uint8_t(op << 3 | form)};
        if (pick(2)) {
            in.bytes.push_back(uint8_t(0xC0 | pick(8) << 3 | (form & 2 ? target() : pick(8))));
            if (!(form & 2)) in.bytes.back() = uint8_t(0xC0 | pick(8) << 3 | target());
        } else {
            memory_operand(in, uint8_t(form & 2 ? target() : pick(8)));
        }
        if (logic(op)) in.defined = kAllFlags & ~0x10;
    }
    void alu_immediate(Instruction &in) {
        unsigned op = pick(8);
        unsigned kind = pick(3); // 80, 81, 83
        static const uint8_t kOpcode[] = {0x80, 0x81, 0x83};
        in.bytes = {kOpcode[kind], uint8_t(0xC0 | op << 3 | target()), uint8_t(pick(256))};
        if (kind == 1) in.bytes.push_back(uint8_t(pick(256)));
        if (logic(op)) in.defined = kAllFlags & ~0x10;
    }
    void mov(Instruction &in) {
        switch (pick(3)) {
        case 0:
            in.bytes = {uint8_t(0x88 + pick(2)), uint8_t(0xC0 | pick(8) << 3 | target())};
            break;
        case 1:
            in.bytes = {uint8_t(0xB8 + target()), uint8_t(pick(256)), uint8_t(pick(256))};
            break;
        default:
            in.bytes = {uint8_t(0x88 + pick(4))};
            memory_operand(in, target());
            break;
        }
    }
    void shift(Instruction &in) {
        unsigned op;
        do op = pick(8);
        while (op == 6); // SETMO exists only on the 8086
        bool by_cl = pick(2), wide = pick(2);
        unsigned count = by_cl ? pick(32) : 1;
        in.bytes = {0xB1, uint8_t(count), uint8_t(0xD0 + wide + (by_cl ? 2 : 0)),
                    uint8_t(0xC0 | op << 3 | target())};
        in.defined = kAllFlags;
        if (op >= 4) in.defined &= ~0x10;                           // AF after shifts
        if (count != 1) in.defined &= ~0x0800;                      // OF after more than one
        if (op >= 4 && count > (wide ? 16u : 8u)) in.defined &= ~1; // CF past the width
        if (count == 0) in.defined = kAllFlags;
    }

    std::mt19937 rng_;
    int depth_ = 0;
};

struct UnicornCpu {
    uc_engine *uc = nullptr;
    UnicornCpu() {
        EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), UC_ERR_OK);
        EXPECT_EQ(uc_mem_map(uc, 0, 1u << 20, UC_PROT_ALL), UC_ERR_OK);
    }
    ~UnicornCpu() { uc_close(uc); }
    uint16_t get(int r) {
        uint64_t v = 0;
        uc_reg_read(uc, r, &v);
        return uint16_t(v);
    }
    void set(int r, uint16_t v) {
        uint64_t x = v;
        uc_reg_write(uc, r, &x);
    }
};

const int kUnicornWords[8] = {UC_X86_REG_AX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_BX,
                              UC_X86_REG_SP, UC_X86_REG_BP, UC_X86_REG_SI, UC_X86_REG_DI};

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

} // namespace

TEST(CpuDifferential, AgreesWithUnicornOnRandomSequences) {
    NoHost host;
    constexpr int kSequences = 100, kLength = 80;
    int steps = 0;
    for (int seq = 0; seq < kSequences; seq++) {
        Generator gen(uint32_t(seq) * 7919u + 1);
        std::mt19937 rng{uint32_t(seq)};
        Cpu cpu(host);
        UnicornCpu uni;
        // The same registers and data on both.
        for (int r = 0; r < 8; r++) {
            cpu.word[r] = r == vm::cpu::SP ? 0x8000 : uint16_t(rng());
            uni.set(kUnicornWords[r], cpu.word[r]);
        }
        cpu.seg[vm::cpu::CS] = kCode;
        cpu.seg[vm::cpu::DS] = cpu.seg[vm::cpu::ES] = kData;
        cpu.seg[vm::cpu::SS] = kStack;
        uni.set(UC_X86_REG_CS, kCode);
        uni.set(UC_X86_REG_DS, kData);
        uni.set(UC_X86_REG_ES, kData);
        uni.set(UC_X86_REG_SS, kStack);
        cpu.set_flags(0x0002);
        uni.set(UC_X86_REG_EFLAGS, 0x0002);
        std::vector<uint8_t> data(0x10000);
        for (uint8_t &b : data) b = uint8_t(rng());
        uint32_t data_base = uint32_t(kData) * 16;
        for (uint32_t i = 0; i < data.size(); i++) cpu.store8(data_base + i, data[i]);
        uc_mem_write(uni.uc, data_base, data.data(), data.size());

        std::vector<uint8_t> code;
        std::vector<Instruction> program;
        for (int i = 0; i < kLength; i++) program.push_back(gen.next());
        for (const Instruction &in : program)
            code.insert(code.end(), in.bytes.begin(), in.bytes.end());
        uint32_t code_base = uint32_t(kCode) * 16 + 0x100;
        for (uint32_t i = 0; i < code.size(); i++) cpu.store8(code_base + i, code[i]);
        uc_mem_write(uni.uc, code_base, code.data(), code.size());
        cpu.ip = 0x100;
        uni.set(UC_X86_REG_IP, 0x100);

        for (const Instruction &in : program) {
            uint16_t end = uint16_t(cpu.ip + in.bytes.size());
            std::string where = "sequence " + std::to_string(seq) + ": " + hex(in.bytes);
            // Each generated item may be a few instructions; both run to its end.
            while (cpu.ip != end) {
                uint16_t ip = cpu.ip;
                cpu.step();
                uc_err err = uc_emu_start(uni.uc, uint32_t(kCode) * 16 + ip, 0, 0, 1);
                ASSERT_EQ(err, UC_ERR_OK) << where;
                ASSERT_EQ(cpu.ip, uni.get(UC_X86_REG_IP)) << where;
                steps++;
            }
            for (int r = 0; r < 8; r++)
                ASSERT_EQ(cpu.word[r], uni.get(kUnicornWords[r])) << where << " register " << r;
            uint16_t mine = cpu.flags & in.defined,
                     theirs = uni.get(UC_X86_REG_EFLAGS) & in.defined;
            ASSERT_EQ(mine, theirs) << where << " flags";
            // What one leaves undefined must not spread: both go on from the same flags.
            uni.set(UC_X86_REG_EFLAGS, uint16_t(cpu.flags & kAllFlags));
        }
        std::vector<uint8_t> theirs(0x10000);
        uc_mem_read(uni.uc, data_base, theirs.data(), theirs.size());
        const uint8_t *mine = cpu.memory() + data_base;
        for (uint32_t i = 0; i < theirs.size(); i++)
            ASSERT_EQ(mine[i], theirs[i]) << "sequence " << seq << ": data byte " << i;
        uint32_t stack = uint32_t(kStack) * 16 + 0x7F00;
        std::vector<uint8_t> their_stack(0x100);
        uc_mem_read(uni.uc, stack, their_stack.data(), their_stack.size());
        for (uint32_t i = 0; i < 0x100; i++)
            ASSERT_EQ(cpu.memory()[stack + i], their_stack[i]) << "sequence " << seq << ": stack";
    }
    EXPECT_GT(steps, kSequences * kLength);
}

// A run of many instructions passes them from one cached handler to the next and runs frequent
// pairs as one; it must leave what stepping through the same code one instruction at a time
// leaves, also when the budget ends inside a pair. The sequences mix the generated
// instructions with the idioms of compiled VELMOR code.
TEST(CpuDifferential, RunningManyInstructionsAgreesWithSteppingThem) {
    NoHost host;
    constexpr int kSequences = 60, kLength = 120;
    for (int seq = 0; seq < kSequences; seq++) {
        Generator gen(uint32_t(seq) * 104729u + 3);
        std::mt19937 rng{uint32_t(seq) + 1000};
        auto byte = [&] { return uint8_t(rng()); };
        std::vector<uint8_t> code;
        for (int i = 0; i < kLength; i++) {
            std::vector<uint8_t> item;
            switch (rng() % 18) {
            case 0: item = {0xBB, byte(), byte(), 0xFF, 0x37}; break; // mov bx, imm; push [bx]
            case 1: item = {0x50, 0x53, 0x58, 0x5A}; break; // push ax; push bx; pop ax; pop dx
            case 2: item = {0x39, 0xC3, 0x7F, 0x00}; break; // cmp bx, ax; jg to the next
            case 3: {                                       // a variable's increment
                uint8_t lo = byte(), hi = uint8_t(byte() & 0x7F);
                item = {0x8B, 0x1E, lo, hi, 0x43, 0x89, 0x1E, lo, hi};
                break;
            }
            // pop bx; add [bx], ax; push bx
            case 4: item = {0x5B, 0x01, 0x07, 0x53}; break;
            // Runs of three that one handler runs, from VELMOR's code and the register loop.
            case 5: item = {0xFF, 0x37, 0x58, 0x5A}; break; // push [bx]; pop ax; pop dx
            case 6: item = {0xF7, 0xEA, 0x50, 0xBB, byte(), byte()}; break;       // imul dx; ...
            case 7: item = {0xFF, 0x37, 0xB8, byte(), byte(), 0x89, 0xC1}; break; // mov cx, ax
            case 8: item = {0x58, 0xD3, 0xE8, 0x5A}; break;       // pop ax; shr ax, cl; pop dx
            case 9: item = {0x01, 0xD0, 0x5B, 0x01, 0x07}; break; // add ax, dx; pop bx; ...
            case 10: item = {0x58, 0x50, 0x8B, 0x1E, byte(), uint8_t(byte() & 0x7F)}; break;
            case 11: item = {0x01, 0xD8, 0x31, 0xC6, 0x43}; break; // add; xor si, ax; inc bx
            case 12: { // a loop over registers other than CX and SP, closed by DEC CX
                static constexpr uint8_t kWords[] = {0, 2, 3, 5, 6, 7},
                                         kBytes[] = {0, 2, 3, 4, 6, 7};
                static constexpr uint8_t kClosers[] = {0x75, 0x7F, 0x7D, 0x79};
                auto word = [&] { return kWords[rng() % 6]; };
                auto half = [&] { return kBytes[rng() % 6]; };
                std::vector<uint8_t> body;
                for (unsigned k = 1 + rng() % 6; k > 0; k--) {
                    bool wide = rng() % 2;
                    auto reg = [&] { return wide ? word() : half(); };
                    uint8_t alu = uint8_t(rng() % 8 << 3 | wide);
                    switch (rng() % 5) {
                    case 0:
                        body.insert(body.end(), {alu, uint8_t(0xC0 | reg() << 3 | reg())});
                        break;
                    case 1:
                        body.insert(body.end(),
                                    {uint8_t(0x84 | wide), uint8_t(0xC0 | reg() << 3 | reg())});
                        break;
                    case 2:
                        body.insert(body.end(), {uint8_t(0x80 | wide),
                                                 uint8_t(0xC0 | rng() % 8 << 3 | reg()), byte()});
                        if (wide) body.push_back(byte());
                        break;
                    case 3: body.push_back(uint8_t(0x40 | rng() % 2 << 3 | word())); break;
                    default:
                        body.insert(body.end(),
                                    {uint8_t(0x88 | wide), uint8_t(0xC0 | reg() << 3 | reg())});
                        break;
                    }
                }
                body.push_back(0x49);
                item = {0xB9, uint8_t(1 + rng() % 20), 0};
                item.insert(item.end(), body.begin(), body.end());
                item.insert(item.end(), {kClosers[rng() % 4], uint8_t(-int(body.size()) - 2)});
                break;
            }
            case 13: { // a move to or from memory with a segment prefix; CS only to read
                static constexpr uint8_t kPrefixes[] = {0x26, 0x36, 0x3E, 0x2E};
                uint8_t prefix = kPrefixes[rng() % 4];
                uint8_t opcode = uint8_t(0x88 | (prefix == 0x2E ? 2 : 0) | rng() % 4);
                unsigned mod = rng() % 3, rm = rng() % 8;
                item = {prefix, opcode, uint8_t(mod << 6 | (rng() % 8) << 3 | rm)};
                if (mod == 1) item.push_back(byte());
                if (mod == 2 || (mod == 0 && rm == 6)) item.insert(item.end(), {byte(), byte()});
                break;
            }
            default: item = gen.next().bytes; break;
            }
            code.insert(code.end(), item.begin(), item.end());
        }
        std::vector<uint8_t> data(0x10000);
        for (uint8_t &b : data) b = byte();
        uint16_t registers[8];
        for (int r = 0; r < 8; r++) registers[r] = r == vm::cpu::SP ? 0x8000 : uint16_t(rng());

        auto start = [&](Cpu &cpu) {
            for (int r = 0; r < 8; r++) cpu.word[r] = registers[r];
            cpu.seg[vm::cpu::CS] = kCode;
            cpu.seg[vm::cpu::DS] = cpu.seg[vm::cpu::ES] = kData;
            cpu.seg[vm::cpu::SS] = kStack;
            cpu.set_flags(0x0002);
            for (uint32_t i = 0; i < data.size(); i++)
                cpu.store8(uint32_t(kData) * 16 + i, data[i]);
            for (uint32_t i = 0; i < code.size(); i++)
                cpu.store8(uint32_t(kCode) * 16 + 0x100 + i, code[i]);
            cpu.ip = 0x100;
        };
        Cpu stepped(host);
        start(stepped);
        uint64_t count = 0;
        while (stepped.ip < 0x100 + code.size()) count += stepped.step();

        // In one run, and in runs of random lengths (ending anywhere, also inside a pair or
        // a round of a loop run as one).
        for (unsigned longest : {0u, 7u, 40u}) {
            Cpu ran(host);
            start(ran);
            std::string where = "sequence " + std::to_string(seq) + " in runs of up to " +
                                (longest ? std::to_string(longest) : "all");
            uint64_t done = 0;
            while (done < count) {
                uint64_t n =
                    longest ? std::min<uint64_t>(1 + rng() % longest, count - done) : count;
                ASSERT_EQ(ran.run(n), n) << where;
                done += n;
            }
            ASSERT_EQ(ran.instructions, count) << where;
            ASSERT_EQ(ran.ip, stepped.ip) << where;
            ASSERT_EQ(ran.flags, stepped.flags) << where;
            for (int r = 0; r < 8; r++)
                ASSERT_EQ(ran.word[r], stepped.word[r]) << where << " register " << r;
            for (uint32_t at = uint32_t(kData) * 16; at < uint32_t(kStack) * 16 + 0x10000; at++)
                ASSERT_EQ(ran.memory()[at], stepped.memory()[at]) << where << " byte " << at;
        }
    }
}
