// Replays the inputs that fuzzing has kept: sources the compiler must survive soundly and
// programs the machine must survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/program_map.h"
#include "fuzz/invariants.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs(const char *kind) {
    std::vector<fs::path> files;
    fs::path dir = fs::path(VELMOR_SOURCE_DIR) / "fuzz" / "regressions" / kind;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) files.push_back(e.path());
    return files;
}

TEST(FuzzRegressions, CompilerStaysSound) {
    for (const fs::path &file : inputs("compile"))
        EXPECT_EQ(image_fault(compile(read_file(file))), "") << file;
}

TEST(FuzzRegressions, MachineSurvives) {
    for (const fs::path &file : inputs("machine")) {
        std::string bytes = read_file(file);
        vm::Machine machine(temp_dir());
        if (!machine.load_com(std::vector<uint8_t>(bytes.begin(), bytes.end()))) continue;
        vm::Limits limits;
        limits.max_instructions = 200'000;
        machine.run(limits);
    }
}

TEST(FuzzRegressions, MapReaderRefusesOrAccepts) {
    for (const fs::path &file : inputs("map")) {
        std::string error;
        bool read = vm::ProgramMap::parse(read_file(file), error).has_value();
        EXPECT_TRUE(read || !error.empty()) << file;
    }
}

} // namespace
