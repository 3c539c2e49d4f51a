// The disassembler against the names of the hardware-captured single-step tests: every test
// names its instruction in the same syntax, so each one checks a decoding and its length.
#include "common/disassemble.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vm::cpu::disassemble;

std::string gunzip(const fs::path &path) {
    std::string text;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    gzclose(f);
    return text;
}

TEST(Disassembler, NamesEveryCapturedInstruction) {
    fs::path dir = fs::path(VELMOR_SOURCE_DIR) / "tests/cpu/8086/v1";
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().string().ends_with(".json.gz")) files.push_back(entry.path());
    ASSERT_GT(files.size(), 300u);
    int checked = 0, wrong = 0;
    for (const fs::path &file : files) {
        auto tests = nlohmann::json::parse(gunzip(file));
        for (const auto &test : tests) {
            std::vector<uint8_t> bytes = test["bytes"].get<std::vector<uint8_t>>();
            std::string name = test["name"];
            auto got = disassemble(bytes.data(), bytes.size(), 0);
            checked++;
            if (got.text == name && got.length == bytes.size()) continue;
            if (++wrong <= 20)
                ADD_FAILURE() << file.filename() << ": '" << got.text << "' (" << got.length
                              << " bytes), want '" << name << "' (" << bytes.size() << ")";
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << checked;
}

// What the captured set leaves out: the bytes running out, prefixes alone, far pointers,
// jump targets relative to where the instruction is.
TEST(Disassembler, EdgesOfTheSet) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t ip;
        const char *text;
        unsigned length;
    } cases[] = {
        {{0xB8, 0x34}, 0, "db B8h", 1},
        {{0x26}, 0, "db 26h", 1},
        {{0xEB, 0xFE}, 0x100, "jmp 0100h", 2},
        {{0xE8, 0x00, 0x00}, 0xFFFD, "call 0000h", 3},
        {{0xF3, 0xA4}, 0, "rep movsb", 2},
        {{0xF0, 0x87, 0x07}, 0, "lock xchg ax, word [ds:bx]", 3},
        {{0x0F}, 0, "pop cs", 1},
        {{0x8B, 0x46, 0x00}, 0, "mov ax, word [ss:bp+0h]", 3},
        {{0xFF, 0xD8}, 0, "callf ax", 2},
        {{0xCD, 0x21}, 0, "int 21h", 2},
    };
    for (const Case &c : cases) {
        auto got = disassemble(c.bytes.data(), c.bytes.size(), c.ip);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.length, c.length) << c.text;
    }
}

} // namespace
