// Runs arbitrary bytes on the CPU alone: the first 28 set the registers (so code may start
// anywhere, at the end of a segment or of the 1 MiB), the rest are the code at CS:IP and the
// interrupt vector table. Sanitizers catch any access outside the CPU's memory. Each input runs
// on two CPUs, one translating its hot code into the host's machine code and one not: they
// must call their hosts alike and end in the same state.
#include "machine/cpu/cpu.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ports answer with bytes of the input; services change registers as a BIOS might. Every call
// is folded into a digest, with the instruction count it came at.
struct FuzzHost : vm::cpu::Host {
    const uint8_t *data = nullptr;
    size_t size = 0, next = 0;
    uint64_t calls = 0;
    vm::cpu::Cpu *cpu = nullptr;
    uint8_t take() { return size ? data[next++ % size] : 0xFF; }
    void note(vm::cpu::Cpu &c, uint32_t what) {
        calls = (calls ^ what ^ c.instructions << 32) * 0x100000001B3ull;
    }
    void service(vm::cpu::Cpu &c, uint8_t vector) override {
        note(c, 0x10000u | vector);
        c.word[vector & 7] = uint16_t(take() | take() << 8);
        if (vector & 8) c.set_flags(uint16_t(take() << 8 | take()));
    }
    uint8_t in(uint16_t port) override {
        note(*cpu, 0x20000u | port);
        return take();
    }
    void out(uint16_t port, uint8_t value) override {
        note(*cpu, 0x30000u | uint32_t(value) << 24 | port);
    }
};

struct Side {
    FuzzHost host;
    vm::cpu::Cpu cpu{host};
    uint64_t ran = 0;
    explicit Side(bool translate) {
        host.cpu = &cpu;
        cpu.set_translating(translate);
    }
};

constexpr size_t kRegisterBytes = 28;

void run(Side &side, const uint8_t *data, size_t size) {
    vm::cpu::Cpu &cpu = side.cpu;
    side.host.data = data;
    side.host.size = size;
    side.host.next = 0;
    side.host.calls = 0;
    // A fresh machine state each input: memory cleared and forgotten by the decoder.
    std::memset(cpu.memory(), 0, vm::cpu::kMemorySize);
    cpu.written(0, vm::cpu::kMemorySize);
    uint16_t regs[14];
    std::memcpy(regs, data, sizeof regs);
    for (int i = 0; i < 8; i++) cpu.word[i] = regs[i];
    for (int i = 0; i < 4; i++) cpu.seg[i] = regs[8 + i];
    cpu.ip = regs[12];
    cpu.set_flags(regs[13]);
    cpu.resume();
    // The service area where the table's vectors may point, at F000:E000.
    cpu.set_service_base(0xFE000);
    const uint8_t *code = data + kRegisterBytes;
    size_t n = size - kRegisterBytes;
    for (size_t i = 0; i < n; i++) {
        cpu.store8(cpu.linear(cpu.seg[vm::cpu::CS], uint16_t(cpu.ip + i)), code[i]);
        cpu.store8(uint32_t(i), code[i]);
    }
    side.ran = cpu.run(20'000);
}

// Empty when both CPUs ran alike, else what differs first.
const char *difference(const Side &a, const Side &b) {
    const vm::cpu::Cpu &x = a.cpu, &y = b.cpu;
    if (a.ran != b.ran || x.instructions != y.instructions) return "instructions run";
    if (a.host.calls != b.host.calls || a.host.next != b.host.next) return "calls of the host";
    if (std::memcmp(x.word, y.word, sizeof x.word) || std::memcmp(x.seg, y.seg, sizeof x.seg) ||
        x.ip != y.ip)
        return "registers";
    if (x.flags != y.flags) return "flags";
    if (x.halted() != y.halted() || x.repeating() != y.repeating()) return "halted or repeating";
    if (x.entry != y.entry || x.entry_cs != y.entry_cs || x.entry_ip != y.entry_ip ||
        x.last_cs != y.last_cs || x.last_ip != y.last_ip)
        return "the last entry or fault";
    if (std::memcmp(x.memory(), y.memory(), vm::cpu::kMemorySize)) return "memory";
    return "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kRegisterBytes) return 0;
    static Side *translated = new Side(true), *untranslated = new Side(false);
    run(*translated, data, size);
    run(*untranslated, data, size);
    if (const char *d = difference(*translated, *untranslated); *d) {
        std::fprintf(stderr, "translated and untranslated runs differ: %s\n", d);
        std::abort();
    }
    return 0;
}
