// The machine's shared state and the helpers the service files use. Internal to the library.
#pragma once

#include "machine/core/machine.h"
#include "machine/cpu/cpu.h"
#include "machine/devices/files.h"
#include "machine/devices/keyboard.h"
#include "machine/devices/ports.h"
#include "machine/devices/video.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// Register names for the services. 8-bit halves (AH, AL...) read and write their byte.
namespace reg {
enum : int {
    AX = cpu::AX,
    CX = cpu::CX,
    DX = cpu::DX,
    BX = cpu::BX,
    SP = cpu::SP,
    BP = cpu::BP,
    SI = cpu::SI,
    DI = cpu::DI,
    ES = 8 + cpu::ES,
    CS = 8 + cpu::CS,
    SS = 8 + cpu::SS,
    DS = 8 + cpu::DS,
    IP = 12,
    FLAGS = 13,
    AL = 16, // 16 + the byte register's encoding
    CL,
    DL,
    BL,
    AH,
    CH,
    DH,
    BH,
};
} // namespace reg

constexpr uint32_t kMemorySize = 1u << 20;
constexpr uint16_t kProgramSegment = 0x1000;
// The console transcript kept for Machine::console_output; front ends see all of it.
constexpr size_t kTranscriptLimit = 8u << 20;

// The linear addresses of the machine's services: vector n points at kServiceBase + n, and
// fetching from there runs the service instead.
constexpr uint16_t kServiceSegment = 0xF000, kServiceOffset = 0xE000;
constexpr uint32_t kServiceBase = uint32_t(kServiceSegment) * 16 + kServiceOffset;

struct Core : cpu::Host {
    explicit Core(std::string dir);

    cpu::Cpu cpu{*this};
    uint8_t *mem = cpu.memory(); // the 1 MiB
    Ports ports;

    Video video;
    Keyboard keyboard;
    Files files;
    std::string console_text;
    Machine *owner = nullptr;
    Frontend *frontend = nullptr;
    Frontend headless;
    Observer *trace = nullptr;
    Observer *observer = nullptr;
    bool in_service = false; // Core::service is running

    Limits limits;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // When the front end is next polled. A service that runs past it ends the CPU's chunk, so
    // that slow services (long console writes, waits) do not outlast the wall-clock limit.
    std::chrono::steady_clock::time_point slice_deadline;
    uint64_t virtual_us = 0;
    uint64_t file_bytes = 0;
    // DOS calls that changed a host file (create, write), and what the last one did: the
    // debugger's history cannot undo them.
    uint64_t host_writes = 0;
    std::string host_write;
    // The debugger's history (history.h): it records what each read of a host file gave and
    // gives it again when the program runs the read again. Null outside the debugger.
    struct ReadJournal {
        virtual ~ReadJournal() = default;
        // True, with the bytes, when this read was made before and is being made again.
        virtual bool again(std::vector<uint8_t> &bytes) = 0;
        virtual void record(const uint8_t *bytes, size_t n) = 0;
    };
    ReadJournal *reads = nullptr;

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
    void write8(uint32_t addr, uint8_t v) { cpu.store8(addr, v); }
    void write16(uint32_t addr, uint16_t v) {
        write8(addr, v & 0xFF);
        write8(addr + 1, v >> 8);
    }
    // Guest memory [linear, linear + n) was written by a service: code cached from it is stale.
    void code_written(uint32_t linear, uint32_t n) { cpu.written(linear, n); }
    // The bytes of an ASCIIZ string at seg:off (at most max bytes).
    std::string read_asciiz(uint16_t seg, uint16_t off, size_t max = 128) const;

    // Ends the run; regs() will show the registers of this moment.
    void stop(Stop why, std::string message, int exit_code = 0);
    // Stops at the wall-clock limit: "wall-clock limit of 2 s reached at " and the place.
    void stop_at_time_limit(const std::string &place);
    // Stops for a service the machine lacks; names the interrupt, AH and the int's CS:IP.
    void unsupported(int intno);
    std::string where() const;    // "CS:IP" of the current instruction, e.g. "1000:0123"
    std::string int_site() const; // "CS:IP" of the int instruction just executed

    Frontend &front() { return frontend ? *frontend : headless; }
    // The next key, typed by the typist or waited for through the front end when none is
    // queued. False stops the run, or leaves CS:IP at the int, to run again, when the wait
    // was interrupted. See typing.cpp.
    bool wait_key(Key &key);
    // A character of console output: the teletype and the transcript.
    // In mode 0x13 the glyph is drawn in colour.
    void console_out(uint8_t ch, uint8_t colour = 0x0F);

    // The virtual clock of the ports: int 0x15 waits plus the instructions run, at the pace of
    // kInstructionsPerMicrosecond, or of limits.instructions_per_second when the run is paced.
    uint64_t clock_us() const;

    // cpu::Host
    void service(cpu::Cpu &, uint8_t vector) override;
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
};

constexpr uint64_t kInstructionsPerMicrosecond = 10;

// Service entry points, one file each. They read and set registers of the interrupted program.
void int10_video(Core &);
void int15_system(Core &);
void int16_keyboard(Core &);
void int21_dos(Core &);
void int21_files(Core &, uint8_t ah); // the handle functions, called by int21_dos
// At the end of a run: the files' pending bytes reach the host, or the result says they did not.
void flush_files(Core &);
// During a run: the pending bytes now (before a wait that may last), or those pending longer
// than HostFile::kMaxPending / 2. False, the run stopped with the reason, if the host refused.
bool flush_files_now(Core &);
bool flush_due_files(Core &, std::chrono::steady_clock::time_point now);
// A program polls for a key: true if one is queued now. Polls that find none cost virtual
// time, let the typist type, and may stop the run when no key can come. See typing.cpp.
bool poll_key(Core &);
// Handle 0: a console line with echo, CX bytes at a time. False if the run stopped waiting.
bool read_console(Core &, uint16_t count, std::string &out);
void load_program(Core &, const std::vector<uint8_t> &image);
// Points every interrupt vector at the machine's service for it.
void install_interrupt_table(Core &);

} // namespace vm
