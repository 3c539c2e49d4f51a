// Helpers for the machine tests: 8086 programs are written in nasm syntax and assembled at test
// time, then run in a fresh machine over a scratch directory, always with an instruction limit.
#pragma once

#include "machine/core/machine.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vmtest {

using support::TempDir; // a scratch directory removed at the end of the test

// Assembles a .COM with nasm ("org 0x100" is prepended). Fails the test on assembly errors.
std::vector<uint8_t> assemble(const std::string &source);
// Assembles a program into dir/p.com and returns that file's path.
std::string program_file(const TempDir &dir, const std::string &source);

// How a Program gets its keys: into the key buffer before the run (Machine::feed_keys, as a
// program stuffing the BIOS buffer would), or through the typist (Machine::type_keys, as
// --keys does), the head of them typed ahead first (Machine::type_ahead, as --type-ahead).
enum class Feed { Buffer, Typed, TypedAhead };

struct Program {
    explicit Program(const std::string &source, const std::string &keys = "",
                     uint64_t max_instructions = 5'000'000, Feed feed = Feed::Buffer);
    TempDir dir;
    std::unique_ptr<vm::Machine> machine;
    vm::RunResult result;
    vm::Machine &m() { return *machine; }
};

using support::shell; // runs a command: its exit status, and its standard output

std::string line(const std::string &screen, int row); // one row of Machine::screen_text()

} // namespace vmtest
