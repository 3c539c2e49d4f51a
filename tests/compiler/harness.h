// Compiles VELMOR sources in-process and runs the programs in the machine, so that tests
// can read what a program leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "machine/core/machine.h"
#include "tests/support/support.h"

using support::read_file;
using support::write_file;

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
// As compile(), but errors do not stop the image (velmor --permissive): for what the compiler
// makes of a program it has reported.
Compilation compile_permissive(const std::string &source);
// Compiles and runs a source; keys are fed with the machine's escape syntax. Files live in
// `dir` (a fresh temporary directory when empty).
Program run(const std::string &source, const std::string &keys = "", std::string dir = "",
            vm::Limits limits = {});
// The same with a command tail: the arguments as velmor-run's after the program's name.
Program run_with_arguments(const std::string &source, const std::string &keys, std::string dir,
                           const std::vector<std::string> &arguments);
// As run(), with the image a permissive compilation makes.
Program run_permissive(const std::string &source, const std::string &keys = "",
                       std::string dir = "", vm::Limits limits = {});

// The parts of an image, for byte tests.
std::vector<uint8_t> code_of(const Compilation &c);
std::vector<uint8_t> data_of(const Compilation &c);
// "B8 0E 00" for the given bytes.
std::string hex(const std::vector<uint8_t> &bytes);
// A fresh empty temporary directory, removed at exit.
std::string temp_dir();

// A program that must compile without diagnostics and exit with the stack as it found it
// (SP at 0xFFFE); fails the test otherwise.
Program run_clean(const std::string &source, vm::Limits limits = {});

// A program and the words its variables must hold after a clean run.
struct Outcome {
    const char *source;
    std::vector<std::pair<std::string, int>> vars;
};

// Whether statement_code also expects the code ahead of the statement to be the
// declarations' own, i.e. that compiling the statement changed nothing before it.
enum class Prefix { Unchecked, Checked };
// The code that `statement` adds to a program that declares `decls`: the bytes between the
// declarations' code and the DOS exit (xor al, al / mov ah, 0x4C / int 0x21).
std::string statement_code(const std::string &decls, const std::string &statement,
                           Prefix prefix = Prefix::Unchecked);
// The code of a program between its 6-byte prologue (mov ax, 14 ; mov [0x118], ax) and its
// 6-byte DOS exit; all of it when it is shorter than both.
std::string body(const Compilation &c);
// The code or the data area of a source that must compile, as hex.
std::string code_hex(const std::string &source);
std::string data_hex(const std::string &source);
// "B8 0E 00" for the bytes from `from` up to `to`, for tests that read the areas directly.
std::string hex(const uint8_t *from, const uint8_t *to);

// How often `what` stands in `text`, overlapping ones included.
int count(const std::string &text, const std::string &what);
// `text` `times` times over.
std::string repeat(const std::string &text, int times);
// The zero-terminated text at a run-time offset of a finished program, at most `longest`
// characters.
std::string text_at(const Program &p, uint16_t offset, std::size_t longest = 256);
