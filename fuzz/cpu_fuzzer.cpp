// Runs arbitrary bytes on the CPU alone: the first 28 set the registers (so code may start
// anywhere, at the end of a segment or of the 1 MiB), the rest are the code at CS:IP and the
// interrupt vector table. Sanitizers catch any access outside the CPU's memory.
#include "machine/cpu/cpu.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Ports answer with bytes of the input; services change registers as a BIOS might.
struct FuzzHost : vm::cpu::Host {
    const uint8_t *data = nullptr;
    size_t size = 0, next = 0;
    uint8_t take() { return size ? data[next++ % size] : 0xFF; }
    void service(vm::cpu::Cpu &cpu, uint8_t vector) override {
        cpu.word[vector & 7] = uint16_t(take() | take() << 8);
        if (vector & 8) cpu.set_flags(uint16_t(take() << 8 | take()));
    }
    uint8_t in(uint16_t) override { return take(); }
    void out(uint16_t, uint8_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kRegisterBytes = 28;
    if (size < kRegisterBytes) return 0;
    static FuzzHost host;
    static vm::cpu::Cpu *cpu = new vm::cpu::Cpu(host);
    host.data = data;
    host.size = size;
    host.next = 0;
    // A fresh machine state each input: memory cleared and forgotten by the decoder.
    std::memset(cpu->memory(), 0, vm::cpu::kMemorySize);
    cpu->written(0, vm::cpu::kMemorySize);
    uint16_t regs[14];
    std::memcpy(regs, data, sizeof regs);
    for (int i = 0; i < 8; i++) cpu->word[i] = regs[i];
    for (int i = 0; i < 4; i++) cpu->seg[i] = regs[8 + i];
    cpu->ip = regs[12];
    cpu->set_flags(regs[13]);
    cpu->resume();
    // The service area where the table's vectors may point, at F000:E000.
    cpu->set_service_base(0xFE000);
    const uint8_t *code = data + kRegisterBytes;
    size_t n = size - kRegisterBytes;
    for (size_t i = 0; i < n; i++) {
        cpu->store8(cpu->linear(cpu->seg[vm::cpu::CS], uint16_t(cpu->ip + i)), code[i]);
        cpu->store8(uint32_t(i), code[i]);
    }
    (void)cpu->run(20'000);
    return 0;
}
