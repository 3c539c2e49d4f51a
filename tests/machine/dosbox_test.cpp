// The machine's services against DOSBox: hand-assembled programs from tests/dosbox.
#include "harness.h"
#include "tests/dosbox/crosscheck.h"

#include <cstdlib>
#include <fstream>
#include <map>

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

// `name` is the stem of an .asm file in kSources. Each key is a scan code and its character, with
// 0 for a key that has none: {0x1E, 'a'} is the A key, {0x48, 0} an arrow.
struct CrossCheckProgram {
    const char *name;
    std::vector<std::pair<uint8_t, uint8_t>> keys;
};

const CrossCheckProgram kPrograms[] = {
    {"text_output", {}},
    {"teletype_scroll", {}},
    {"cursor_scroll", {}},
    {"files", {}},
    {"mode13", {}},
    {"text13", {}},
    {"cursor_edges", {}},
    {"write_services", {}},
    {"video_state", {}},
    {"console_input",
     {{0x48, 0},
      {0x1C, '\r'},
      {0x3B, 0},
      {0x1C, '\r'},
      {0x1E, 'a'},
      {0x30, 'b'},
      {0x2E, 'c'},
      {0x0E, 8},
      {0x0E, 8},
      {0x1C, '\r'}}},
    {"start_registers", {}},
    {"echo13",
     {{0x1E, 'a'}, {0x30, 'b'}, {0x0E, 8}, {0x2E, 'c'}, {0x1C, '\r'}, {0x20, 'd'}, {0x1C, '\r'}}},
};

const fs::path kSources = fs::path(VELMOR_SOURCE_DIR) / "tests" / "dosbox";

// A failed assembly marks the test failed but doesn't end it: an image that can't be opened reads
// as an empty vector.
std::vector<uint8_t> assemble_file(const std::string &name) {
    TempDir out;
    std::string log;
    fs::path image = out.path / "p.com";
    // nasm's complaints go to stdout so that `log` can show them. The slash after the directory
    // matters to nasm versions that prepend the -i text unchanged.
    int status = shell("nasm -f bin -i '" + kSources.string() + "/' -o '" + image.string() + "' '" +
                           (kSources / (name + ".asm")).string() + "' 2>&1",
                       &log);
    EXPECT_EQ(status, 0) << log;
    std::ifstream in(image, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(DosBox, ProgramsAgreeWithDosBox) {
    // This comes before any assembling, since without nasm assemble_file would fail the test
    // instead of skipping it.
    if (!dosbox::available()) GTEST_SKIP() << "dosbox or nasm is not installed";
    std::vector<dosbox::Case> cases;
    for (const CrossCheckProgram &p : kPrograms)
        cases.push_back({p.name, assemble_file(p.name), p.keys});
    dosbox::expect_agreement(cases);
}
