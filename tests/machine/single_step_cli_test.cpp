// velmor-cpu-tests: its report, its exit status and the extra fields of the original files.
#include "harness.h"

using namespace vmtest;

namespace {

// Writes name.json.gz holding text, compressed with gzip.
void write_gz(const TempDir &dir, const std::string &name, const std::string &text) {
    dir.write(name + ".json", text);
    ASSERT_EQ(shell("gzip -f '" + (dir.path / (name + ".json")).string() + "'"), 0);
}

// `nop` at F000:0100 (linear F0100), as the original files give it: with cycles and hashes.
std::string nop_test(uint16_t final_ip) {
    return R"({"name":"nop","bytes":[144],"initial":{"regs":{"ax":1,"bx":2,"cx":3,"dx":4,
        "cs":61440,"ss":0,"ds":0,"es":0,"sp":256,"bp":0,"si":0,"di":0,"ip":256,"flags":61442},
        "ram":[[983296,144]],"queue":[]},"final":{"regs":{"ip":)" +
           std::to_string(final_ip) + R"(},"ram":[[983296,144]],"queue":[]},
        "cycles":[[0,"x","y"]],"hash":"ab{c}]d","idx":0})";
}

} // namespace

TEST(SingleStepTests, ReportsEachFileAndTheTotal) {
    TempDir dir;
    write_gz(dir, "90", "[" + nop_test(257) + "," + nop_test(257) + "]");
    write_gz(dir, "91", "[" + nop_test(257) + "," + nop_test(300) + "]");
    dir.write("metadata.json", R"({"opcodes":{"90":{"status":"normal"}}})");
    std::string out;
    int status =
        shell(std::string(VELMOR_CPU_TESTS_BIN) + " '" + dir.path.string() + "' 2>&1", &out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "90: 2 passed, 0 failed\n91: 1 passed, 1 failed\n3 passed, 1 failed\n");
}

TEST(SingleStepTests, RefusesDirectoriesWithoutTests) {
    TempDir dir;
    std::string out;
    int status =
        shell(std::string(VELMOR_CPU_TESTS_BIN) + " '" + dir.path.string() + "' 2>&1", &out);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("no *.json.gz tests"), std::string::npos) << out;
    EXPECT_NE(shell(std::string(VELMOR_CPU_TESTS_BIN) + " 2>/dev/null"), 0);
}
