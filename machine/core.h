// The machine's shared state and the helpers the service files use. Internal to the library.
#pragma once

#include "machine/files.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/video.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// Register names for the services. 8-bit halves (AH, AL...) read and write their byte.
namespace reg {
enum : int {
    AX = UC_X86_REG_AX,
    BX = UC_X86_REG_BX,
    CX = UC_X86_REG_CX,
    DX = UC_X86_REG_DX,
    SI = UC_X86_REG_SI,
    DI = UC_X86_REG_DI,
    BP = UC_X86_REG_BP,
    SP = UC_X86_REG_SP,
    IP = UC_X86_REG_IP,
    CS = UC_X86_REG_CS,
    DS = UC_X86_REG_DS,
    ES = UC_X86_REG_ES,
    SS = UC_X86_REG_SS,
    FLAGS = UC_X86_REG_EFLAGS,
    AL = UC_X86_REG_AL,
    AH = UC_X86_REG_AH,
    BL = UC_X86_REG_BL,
    BH = UC_X86_REG_BH,
    CL = UC_X86_REG_CL,
    CH = UC_X86_REG_CH,
    DL = UC_X86_REG_DL,
    DH = UC_X86_REG_DH,
};
} // namespace reg

constexpr uint32_t kMemorySize = 1u << 20;
constexpr uint16_t kProgramSegment = 0x1000;
// The console transcript kept for Machine::console_output; front ends see all of it.
constexpr size_t kTranscriptLimit = 8u << 20;

struct Core {
    explicit Core(std::string dir);
    ~Core();

    uc_engine *uc = nullptr;
    uint8_t *mem = nullptr; // host backing of the 1 MiB, mapped into the CPU

    Video video;
    Keyboard keyboard;
    Files files;
    std::string console_text;
    Machine *owner = nullptr;
    Frontend *frontend = nullptr;
    Frontend headless;

    Limits limits;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    uint64_t instructions = 0;
    uint64_t slice_end = 0;
    // Slices also end by time, checked every few blocks and after each service: slow code
    // (self-modifying, or calling slow services) must not outlast the wall-clock limit.
    std::chrono::steady_clock::time_point slice_deadline;
    bool slice_timed_out = false;
    bool engine_failed = false; // Unicorn aborted inside uc_emu_start; it is not used again
    uint32_t blocks = 0;
    uint64_t virtual_us = 0;
    uint64_t file_bytes = 0;
    // By linear address: block size << 16 | instructions. Zeroed with memset, not a loop: the
    // fuzzer build instruments every loop iteration.
    std::unique_ptr<uint32_t[]> block_counts;

    bool stopped = false;
    RunResult result{Stop::Exited, 0, "", 0};
    Regs final_regs{};
    bool loaded = false;

    // Registers by reg:: name.
    uint16_t get(int reg) const;
    void set(int reg, uint16_t value);
    Regs read_regs() const;
    void set_flag(uint16_t mask, bool on);
    void set_carry(bool on) { set_flag(0x0001, on); }
    // DOS convention: CF=0 on success, or CF=1 with the error code in AX.
    void dos_ok() { set_carry(false); }
    void dos_error(uint16_t code) {
        set(reg::AX, code);
        set_carry(true);
    }

    uint32_t linear(uint16_t seg, uint16_t off) const {
        return (uint32_t(seg) * 16 + off) & 0xFFFFF;
    }
    uint8_t read8(uint32_t addr) const { return mem[addr & 0xFFFFF]; }
    uint16_t read16(uint32_t addr) const { return read8(addr) | read8(addr + 1) << 8; }
    void write8(uint32_t addr, uint8_t v) { mem[addr & 0xFFFFF] = v; }
    void write16(uint32_t addr, uint16_t v) {
        write8(addr, v & 0xFF);
        write8(addr + 1, v >> 8);
    }
    // Guest memory [linear, linear + n) was written by a service: code cached from it is stale.
    void code_written(uint32_t linear, uint32_t n);
    // The bytes of an ASCIIZ string at seg:off (at most max bytes).
    std::string read_asciiz(uint16_t seg, uint16_t off, size_t max = 128) const;

    // Ends the run; regs() will show the registers of this moment.
    void stop(Stop why, std::string message, int exit_code = 0);
    // Stops for a service the machine lacks; names the interrupt, AH and the int's CS:IP.
    void unsupported(int intno);
    std::string where() const;    // "CS:IP" of the current instruction, e.g. "1000:0123"
    std::string int_site() const; // "CS:IP" of the int instruction just executed

    Frontend &front() { return frontend ? *frontend : headless; }
    // The next key, waiting through the front end when none is queued. False stops the run.
    bool wait_key(Key &key);
    // A character of console output: the teletype and the transcript.
    void console_out(uint8_t ch);
};

// Service entry points, one file each. They read and set registers of the interrupted program.
void int10_video(Core &);
void int15_system(Core &);
void int16_keyboard(Core &);
void int21_dos(Core &);
void int21_files(Core &, uint8_t ah); // the handle functions, called by int21_dos
// Handle 0: a console line with echo, CX bytes at a time. False if the run stopped waiting.
bool read_console(Core &, uint16_t count, std::string &out);
void load_program(Core &, const std::vector<uint8_t> &image);

} // namespace vm
