// What a run of the machine leaves behind, kept to compare two runs that must agree: the same
// program with translation into the host's machine code and without. Used by the machine's
// fuzzer and by the regression tests that replay what it found.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "machine/core/core.h"
#include "machine/tools/trace.h"

struct RunOutcome {
    vm::RunResult result;
    std::string registers;
    std::string console;
    std::vector<uint8_t> memory;
    uint64_t clock_us = 0, virtual_us = 0;
    size_t queued_keys = 0;
    std::string video; // mode, border, cursor and palette
    std::map<std::string, std::string> files;
};

// The run just ended in `machine`, whose files are in `dir`.
inline RunOutcome outcome_of(const vm::Machine &machine, const vm::RunResult &result,
                             const std::filesystem::path &dir) {
    RunOutcome o;
    o.result = result;
    o.registers = vm::format_registers(machine.regs());
    o.console = machine.console_output();
    const uint8_t *mem = machine.internals().mem;
    o.memory.assign(mem, mem + vm::kMemorySize);
    o.clock_us = machine.clock_microseconds();
    o.virtual_us = machine.virtual_microseconds();
    o.queued_keys = machine.queued_keys();
    auto [row, col] = machine.cursor();
    o.video = {char(machine.video_mode()), char(machine.border()), char(row), char(col),
               char(machine.cursor_shown())};
    for (int i = 0; i < 256; i++)
        for (uint8_t level : machine.dac(i)) o.video += char(level);
    for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(dir)) {
        std::string &bytes = o.files[e.path().filename().string()];
        if (!e.is_regular_file() || e.is_symlink()) continue; // present, and not the program's
        std::ifstream in(e.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    return o;
}

// Whether the run ended by the host's clock or from outside: two such runs need not agree.
inline bool ended_by_the_host(const vm::RunResult &r) {
    return r.stop == vm::Stop::TimeLimit || r.stop == vm::Stop::Requested;
}

// Empty when the two runs left the same, else what differs first.
inline std::string difference(const RunOutcome &a, const RunOutcome &b) {
    const vm::RunResult &x = a.result, &y = b.result;
    if (x.stop != y.stop || x.exit_code != y.exit_code || x.message != y.message)
        return "the runs ended differently: '" + x.message + "' and '" + y.message + "'";
    if (x.instructions != y.instructions || x.cs != y.cs || x.ip != y.ip)
        return "the runs ended after " + std::to_string(x.instructions) + " and " +
               std::to_string(y.instructions) + " instructions";
    if (a.registers != b.registers) return "registers " + a.registers + " and " + b.registers;
    if (a.console != b.console) return "what the programs printed";
    if (a.memory != b.memory) {
        size_t at = 0;
        while (a.memory[at] == b.memory[at]) at++;
        return "memory, first at " + std::to_string(at);
    }
    if (a.clock_us != b.clock_us || a.virtual_us != b.virtual_us) return "the virtual clock";
    if (a.queued_keys != b.queued_keys) return "the keys left";
    if (a.video != b.video) return "the video state";
    if (a.files != b.files) return "the files left";
    return "";
}
