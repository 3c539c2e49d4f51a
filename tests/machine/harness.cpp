/*
 * Turns assembly text into a finished machine run that a test can inspect. Source passes through
 * nasm in a scratch directory and comes back as bytes. The Program constructor loads those bytes,
 * feeds the keys and runs to a stop, so a test only examines the outcome.
 */
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vmtest {

std::vector<uint8_t> assemble(const std::string &source) {
    TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before nasm reads it.
    std::ofstream(dir.path / "p.asm") << "cpu 8086\nbits 16\norg 0x100\n" << source << "\n";
    std::string log;
    std::string cmd = "nasm -f bin -o '" + (dir.path / "p.com").string() + "' '" +
                      (dir.path / "p.asm").string() + "' 2>&1";
    int status = shell(cmd, &log);
    EXPECT_EQ(status, 0) << "nasm failed:\n" << log << "\nsource:\n" << source;
    std::string bytes = dir.read("p.com");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string program_file(const TempDir &dir, const std::string &source) {
    auto bytes = assemble(source);
    dir.write("p.com", std::string(bytes.begin(), bytes.end()));
    return (dir.path / "p.com").string();
}

Program::Program(const std::string &source, const std::string &keys, uint64_t max_instructions,
                 Feed feed)
    : machine(std::make_unique<vm::Machine>(dir.path.string())) {
    std::string error;
    EXPECT_TRUE(machine->load_com(assemble(source), &error)) << error;
    if (feed == Feed::Buffer) {
        machine->feed_keys(keys);
    } else {
        machine->type_keys(keys);
        // The script must be set first, since typing ahead takes its head.
        if (feed == Feed::TypedAhead) machine->type_ahead();
    }
    vm::Limits limits;
    limits.max_instructions = max_instructions;
    result = machine->run(limits);
}

std::string line(const std::string &screen, int row) {
    std::istringstream in(screen);
    std::string l;
    // Rows count from 0, so row 1 reads two lines; a row past the end gives an empty string.
    for (int i = 0; i <= row; i++)
        if (!std::getline(in, l)) return "";
    return l;
}

} // namespace vmtest
