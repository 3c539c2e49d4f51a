// Traces of a run (--trace): the services a program calls and the instructions it executes,
// one line each, named by the VELMOR statement when there is a map. The output is bounded:
// past the limit, one line says that the rest was dropped.
#pragma once

#include "common/program_map.h"
#include "machine/core/machine.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vm {

struct Core;

enum TraceKind : unsigned {
    kTraceInt = 1,    // every interrupt
    kTraceDos = 2,    // int 0x21
    kTraceVideo = 4,  // int 0x10
    kTraceKeys = 8,   // int 0x16 and DOS keyboard input
    kTraceFiles = 16, // DOS file handles and names
    kTraceCpu = 32,   // every instruction
};

// "int,dos,cpu" to the kinds; false with a message naming the known ones.
bool parse_trace_kinds(const std::string &list, unsigned &kinds, std::string &error);

constexpr uint64_t kTraceLimit = 64u << 20; // the default bound, in bytes

class Trace : public Observer {
  public:
    // out is not owned; map may be null. A limit of 0 bounds nothing.
    Trace(std::FILE *out, unsigned kinds, uint64_t limit = kTraceLimit,
          const ProgramMap *map = nullptr)
        : kinds_(kinds), out_(out), limit_(limit), map_(map) {}

    // Instructions are traced one at a time, until the bound drops the rest: the machine
    // then runs at its full speed again.
    bool sees_instructions() const override { return (kinds_ & kTraceCpu) && !dropped_; }
    // Around a service; the entry remembers the registers it was called with.
    void service_entered(Machine &, uint8_t vector) override;
    void service_left(Machine &) override;
    // Before an instruction runs: its address, bytes, disassembly and the registers.
    void before_instruction(Machine &) override;
    void write(const std::string &line); // one line, without its newline
    bool dropped() const { return dropped_; }

  private:
    std::string where(uint16_t segment, uint16_t offset) const; // "  ; line 3:1: ..." or ""

    unsigned kinds_;
    std::FILE *out_;
    uint64_t limit_, written_ = 0;
    bool dropped_ = false;
    const ProgramMap *map_;
    // The service being traced: its description so far, empty when it is not traced.
    std::string pending_;
};

} // namespace vm

namespace vm {
struct Regs;
// "AX=0000 BX=... FL=F202", the registers as the traces and the debugger show them.
std::string format_registers(const Regs &);
// Text from the program's memory in double quotes, with \" \\ and \xNN escapes, so that no
// control code reaches the terminal.
std::string quoted_text(const std::string &text);
} // namespace vm
