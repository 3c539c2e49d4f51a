// Compiled VELMOR programs against DOSBox, the reference DOS: console, keyboard, files,
// graphics and QWL programs must leave the same screen, files, pixels and palette there as
// in our machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "tests/dosbox/crosscheck.h"

namespace fs = std::filesystem;

namespace {

struct CrossCheckProgram {
    const char *file;
    std::vector<std::pair<uint8_t, uint8_t>> keys;
};

const CrossCheckProgram programs[] = {
    {"console.vlm", {}},
    {"keys.vlm", {{0x1E, 'A'}, {0x3B, 0}, {0x1C, '\r'}, {0x2D, 'x'}, {0x15, 'y'}}},
    {"files.vlm", {}},
    {"graphics.vlm", {}},
    {"qwl.vlm", {}},
    {"qwl_edges.vlm", {}},
};

TEST(DosBoxPrograms, AgreeWithDosBox) {
    if (!dosbox::available()) GTEST_SKIP() << "dosbox or nasm is not installed";
    std::vector<dosbox::Case> cases;
    for (const CrossCheckProgram &p : programs) {
        fs::path path =
            fs::path(VELMOR_SOURCE_DIR) / "tests" / "compiler" / "dosbox_programs" / p.file;
        std::ifstream in(path, std::ios::binary);
        Compilation c = compile(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_TRUE(c.ok) << p.file << "\n" << c.diagnostics;
        cases.push_back({p.file, c.image, p.keys});
    }
    dosbox::expect_agreement(cases);
}

} // namespace
