// A DOS machine for .COM programs: an 8086 (machine/cpu/) with 1 MiB of memory,
// the DOS, video BIOS, keyboard BIOS and wait services that VELMOR programs use, VGA mode 0x13
// and the 80 x 25 text screen. Files live in one host directory and nowhere else.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm {

// Why a run ended. Everything but Exited is a stop imposed by the machine.
enum class Stop {
    Exited,
    CpuFault,
    Unsupported,
    InstructionLimit,
    TimeLimit,
    KeysExhausted,
    WriteLimit
};

struct Regs {
    uint16_t ax, bx, cx, dx, si, di, bp, sp, ip, cs, ds, es, ss, flags;
};

struct RunResult {
    Stop stop;
    int exit_code;       // the program's return code when stop == Exited, else 0
    std::string message; // one line for machine stops, e.g. "divide error at 1000:0105"
    uint64_t instructions;
};

struct Limits {
    uint64_t max_instructions = 50'000'000; // 0 = none
    double max_seconds = 0;                 // wall clock; 0 = none
    uint64_t max_file_bytes = 64u << 20;    // bytes written to files in one run, and gaps left
                                            // by writing beyond the end; 0 = no bytes
};

// The exit status velmor-run uses for each machine stop (Exited uses the program's code).
int exit_status(const RunResult &result);

// Outcome of waiting for a key in a front end.
enum class KeyWait { Got, Exhausted, TimedOut };

class Machine;

// What the outside world sees of a run. The default is headless: no keys beyond those fed,
// no real sleeping, no display.
class Frontend {
  public:
    virtual ~Frontend() = default;
    // A character of console output after CR LF folding (see Machine::console_output).
    virtual void console(char) {}
    // Called between slices of execution: take keys, redraw.
    virtual void poll(Machine &) {}
    // A program waits for a key and none is queued. Feed one with Machine::feed_key and return
    // Got, or say none will come. The deadline is the wall-clock limit (max() if none).
    virtual KeyWait wait_key(Machine &, std::chrono::steady_clock::time_point) {
        return KeyWait::Exhausted;
    }
    // int 0x15 AH=0x86 asked to wait. A front end that really sleeps stops at the deadline,
    // the wall-clock limit (max() if none).
    virtual void sleep(uint64_t /*microseconds*/, std::chrono::steady_clock::time_point) {}
};

struct Core;

class Machine {
  public:
    explicit Machine(std::string dir = "."); // host directory for DOS files
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Loads a .COM image (at most 65280 bytes) as DOS does; see loader.cpp.
    bool load_com(const std::vector<uint8_t> &image, std::string *error = nullptr);
    // Queues keys. Text is taken literally except for the escapes \n \r (Enter), \e (Esc),
    // \t (Tab), \b (Backspace), \\ and the names {up} {down} {left} {right} {f1}..{f10}
    // {home} {end} {pgup} {pgdn} {ins} {del} {esc} {enter}. A '{' that starts no name is a '{'.
    void feed_keys(const std::string &text);
    void feed_key(uint8_t scan, uint8_t ch);
    RunResult run(const Limits &limits = {});
    void set_frontend(Frontend *frontend); // not owned; nullptr = headless

    std::string screen_text() const; // 25 lines joined by '\n', trailing spaces trimmed
    // Teletype / DOS console output, its first 8 MiB; CR dropped, LF kept.
    const std::string &console_output() const;
    uint8_t byte(uint16_t offset) const;  // in the program's segment
    uint16_t word(uint16_t offset) const; // in the program's segment
    std::vector<uint8_t> memory(uint32_t linear, size_t n) const;
    uint8_t pixel(int x, int y) const; // mode 0x13 frame buffer
    std::array<uint8_t, 3> dac(int index) const;
    uint8_t border() const;
    uint8_t video_mode() const;
    std::pair<int, int> cursor() const; // row, column
    uint8_t character(int row, int col) const;
    uint8_t attribute(int row, int col) const;
    int text_columns() const;              // 80 in text mode, 40 in mode 0x13
    Regs regs() const;                     // registers when the run stopped
    uint64_t virtual_microseconds() const; // advanced by int 0x15 AH=0x86
    // The virtual clock: virtual_microseconds plus the instructions run, 10 a microsecond.
    uint64_t clock_microseconds() const;
    uint16_t segment() const; // the program's segment
    size_t queued_keys() const;

  private:
    std::unique_ptr<Core> core_;
};

} // namespace vm
