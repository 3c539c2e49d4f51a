// Compiles VELMOR sources in-process and runs the programs in the machine, so that tests
// can read what a program leaves behind.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "machine/machine.h"

struct Program {
    Compilation compiled;
    vm::RunResult result{};
    std::unique_ptr<vm::Machine> machine;
    std::map<std::string, int> cells; // run-time offset of every named variable's cell

    // The word in a variable's cell after the run (fails the test for an unknown name).
    uint16_t var(const std::string &name) const;
    int cell(const std::string &name) const;
    bool exited() const { return result.stop == vm::Stop::Exited; }
};

// Compiles a source text (no run).
Compilation compile(const std::string &source);
// Compiles and runs a source; keys are fed with the machine's escape syntax. Files live in
// `dir` (a fresh temporary directory when empty).
Program run(const std::string &source, const std::string &keys = "", std::string dir = "",
            vm::Limits limits = {});

// The parts of an image, for byte tests.
std::vector<uint8_t> code_of(const Compilation &c);
std::vector<uint8_t> data_of(const Compilation &c);
// "B8 0E 00" for the given bytes.
std::string hex(const std::vector<uint8_t> &bytes);
// A fresh empty temporary directory, removed at exit.
std::string temp_dir();
