// Replays the inputs that fuzzing has kept: sources the compiler must survive soundly and
// programs the machine must survive, alike with translation and without.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/program_map.h"
#include "fuzz/both_ways.h"
#include "fuzz/invariants.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// A missing directory makes the iterator throw, so the test fails instead of passing with nothing
// to replay.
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

// Each image runs twice from the same start, and the two outcomes have to be equal.
TEST(FuzzRegressions, MachineSurvivesTranslatedOrNot) {
    for (const fs::path &file : inputs("machine")) {
        std::string bytes = read_file(file);
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        auto run = [&](bool translate) {
            // Each run has a directory of its own, so files written by one cannot change what the
            // other sees.
            std::string dir = temp_dir();
            vm::Machine machine(dir);
            machine.set_translating(translate);
            machine.load_com(image);
            vm::Limits limits;
            // A kept program may loop for ever; the limit ends it, and is the same for both runs.
            limits.max_instructions = 200'000;
            vm::RunResult result = machine.run(limits);
            return outcome_of(machine, result, dir);
        };
        // The lambda does not look at the result of load_com, so images that the machine refuses
        // are passed over here first.
        if (!vm::Machine(temp_dir()).load_com(image)) continue;
        EXPECT_EQ(difference(run(true), run(false)), "") << file;
    }
}

// Either answer is accepted, but a refusal must come with a message.
TEST(FuzzRegressions, MapReaderRefusesOrAccepts) {
    for (const fs::path &file : inputs("map")) {
        std::string error;
        bool read = vm::ProgramMap::parse(read_file(file), error).has_value();
        EXPECT_TRUE(read || !error.empty()) << file;
    }
}

} // namespace
