// A DOS machine for .COM programs: an 8086 (machine/cpu/) with 1 MiB of memory,
// the DOS, video BIOS, keyboard BIOS and wait services that VELMOR programs use, VGA mode 0x13
// and the 80 x 25 text screen. Files live in one host directory and nowhere else.
#pragma once

#include "machine/devices/keyboard.h"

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
    WriteLimit,
    OutputClosed, // the front end's output went away (a pipe whose reader ended, a full disk)
    Ended,        // by the debugger's quit, or the end of its commands
    Requested     // from outside (a signal, the window closed); exit_code holds the reason
                  // (see stop_request.h)
};

struct Regs {
    uint16_t ax, bx, cx, dx, si, di, bp, sp, ip, cs, ds, es, ss, flags;
};

struct RunResult {
    Stop stop;
    int exit_code;       // the program's return code when stop == Exited, else 0
    std::string message; // one line for machine stops, e.g. "divide error at 1000:0105"
    uint64_t instructions;
    // Where the program was when the machine stopped it: the instruction that faulted, the int
    // of a service that stopped, or the next instruction to run.
    uint16_t cs = 0, ip = 0;
};

struct Limits {
    uint64_t max_instructions = 50'000'000; // 0 = none
    double max_seconds = 0;                 // wall clock; 0 = none
    uint64_t max_file_bytes = 64u << 20;    // bytes written to files in one run, and gaps left
                                            // by writing beyond the end; 0 = no bytes
    double instructions_per_second = 0; // pace to this many per second of wall clock; 0 = flat out
};

// The exit status velmor-run uses for each machine stop (Exited uses the program's code).
int exit_status(const RunResult &result);

// Outcome of waiting for a key in a front end. Interrupted: the person at the debugger asked
// for the program to stop; it stops at the int that waited, which runs again when it goes on.
enum class KeyWait { Got, Exhausted, TimedOut, Interrupted };

class Machine;

// Sees a run as it goes: the trace and the debugger implement it, and the machine tells them
// without knowing either. A run goes one instruction at a time while one of them sees
// instructions; otherwise nothing is checked per instruction.
class Observer {
  public:
    virtual ~Observer() = default;
    // Whether it sees each instruction now (a trace stops once its bound drops the rest).
    virtual bool sees_instructions() const { return true; }
    virtual void before_instruction(Machine &) {}
    // Around a service the program called with an interrupt.
    virtual void service_entered(Machine &, uint8_t /*vector*/) {}
    virtual void service_left(Machine &) {}
};

// What the outside world sees of a run. The default is headless: no keys beyond those fed,
// no real sleeping, no display.
class Frontend {
  public:
    virtual ~Frontend() = default;
    // A character of console output after CR LF folding (see Machine::console_output).
    virtual void console(char) {}
    // Called between slices of execution: take keys, redraw.
    virtual void poll(Machine &) {}
    // Called at points of the run fixed by its instructions and keys, never by the host's
    // clock: what is taken from the screen here is the same on a fast host and a loaded one.
    virtual void look(Machine &) {}
    // A program waits for a key and none is queued: append keys and return Got, or say none
    // will come, or that the deadline (the wall-clock limit, max() if none) passed.
    virtual KeyWait wait_key(const Machine &, std::chrono::steady_clock::time_point,
                             std::vector<Key> & /*keys*/) {
        return KeyWait::Exhausted;
    }
    // True while keys may still come from a person (a keyboard): a program polling for keys
    // then runs on; otherwise polling with no key left to feed ends the run.
    virtual bool takes_keys() const { return false; }
    // Why the output is gone for good (a closed pipe, a full disk), or "": the run ends.
    virtual std::string output_lost() const { return ""; }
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
    // Puts keys into the key buffer now, as a program that stuffs the BIOS buffer does; a
    // flush of the keyboard discards them. Text as for type_keys, pauses left out.
    void feed_keys(const std::string &text);
    void feed_key(uint8_t scan, uint8_t ch);
    // Keys for the typist, typed into the buffer when the program waits for a key, or after it
    // polled for a while without finding one (see keyboard.h). Text is taken literally except
    // for the escapes \n \r (Enter), \e (Esc), \t (Tab), \b (Backspace), \\ and names in braces:
    // {up} {down} {left} {right} {home} {end} {pgup} {pgdn} {ins} {del} {esc} {enter} {tab}
    // {bs} {f1}..{f12}, each also with s- c- a- (Shift, Ctrl, Alt) as in {s-f1} {c-left};
    // {c-X} and {a-X} for a letter X (and a digit with a-); {wait MS} pauses the typing for MS
    // milliseconds of virtual time; \{ is a '{'. A '{' that starts no name is a '{' here (the
    // command line refuses it: parse_script).
    void type_keys(const std::string &text);
    // Types the head of the type_keys script into the key buffer now, as keys typed ahead at
    // the DOS prompt: as many as the buffer holds (kBufferKeys), up to the script's first
    // pause; none if the script starts with one. The typist types the rest.
    void type_ahead();
    // Keys for the typist from a file descriptor (a pipe), one byte a key taken literally,
    // read as the program needs them, after any type_keys script.
    void type_from(int fd);
    // The command tail at PSP:0x80 after load_com: the arguments joined by spaces after one
    // space, as DOS passes them. False (and nothing changed) beyond 126 characters.
    bool set_command_tail(const std::vector<std::string> &arguments, std::string *error = nullptr);
    RunResult run(const Limits &limits = {});
    // Whether the CPU translates hot cached code into the host's machine code (cpu.h): asked
    // for from the start, and done where the host is one the translator knows. A run is the
    // same either way; the debugger and the instruction trace, which see one instruction at a
    // time, never run translated code.
    void set_translating(bool on);
    bool translating() const;
    void set_frontend(Frontend *frontend); // not owned; nullptr = headless
    // Not owned; nullptr = none. The trace sees the run after the debugger (the observer).
    void set_trace(Observer *trace);
    void set_observer(Observer *observer);
    // Hands every byte the program wrote to its files to the host now (a front end about to
    // block calls it); a host that refuses stops the run with the reason.
    void flush_files();
    // The machine's insides, for its own tools (the debugger) in this library.
    Core &internals() { return *core_; }
    const Core &internals() const { return *core_; }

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
    bool cursor_shown() const;          // not hidden by int 0x10 AH=1 (CH bit 5)
    uint8_t character(int row, int col) const;
    uint8_t attribute(int row, int col) const;
    int text_columns() const; // 80 in text mode, 40 in mode 0x13
    Regs regs() const;        // registers when the run stopped
    // Advanced by int 0x15 AH=0x86, by polls for keys that find none, and by waits for
    // scripted keys that follow a {wait MS}.
    uint64_t virtual_microseconds() const;
    // The virtual clock: virtual_microseconds plus the instructions run, 10 a microsecond (or
    // at the pace of Limits::instructions_per_second when one is set).
    uint64_t clock_microseconds() const;
    uint16_t segment() const; // the program's segment
    size_t queued_keys() const;
    // All the instructions run since the machine was made, up to the one running now: within a
    // service too, while a run is under way.
    uint64_t instructions() const;

  private:
    std::unique_ptr<Core> core_;
};

} // namespace vm
