// Cross-check against DOSBox, the reference DOS: each program in tests/dosbox runs in DOSBox
// and in the machine, and the text screen, cursor, mode, frame buffer, DAC, border and the
// files left behind must agree. All programs share one DOSBox boot. Skipped without dosbox.
#include "harness.h"

#include <cstdlib>
#include <fstream>
#include <map>

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

const char *const kPrograms[] = {"text_output", "teletype_scroll", "cursor_scroll", "files",
                                 "mode13"};

const fs::path kSources = fs::path(VELMOR_SOURCE_DIR) / "tests" / "dosbox";

std::string assemble_file(const std::string &name, const fs::path &out) {
    std::string log;
    int status = shell("nasm -f bin -i '" + kSources.string() + "/' -o '" + out.string() + "' '" +
                           (kSources / (name + ".asm")).string() + "' 2>&1",
                       &log);
    EXPECT_EQ(status, 0) << log;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the dump program writes, taken apart.
struct Dump {
    std::string text, frame, dac;
    uint16_t cursor = 0;
    uint8_t mode = 0, border = 0;
};

Dump parse_dump(const std::string &d) {
    Dump out;
    if (d.size() != 4000 + 3 + 64000 + 769) return out;
    out.text = d.substr(0, 4000);
    out.cursor = uint16_t(uint8_t(d[4000]) | uint8_t(d[4001]) << 8);
    out.mode = uint8_t(d[4002]);
    out.frame = d.substr(4003, 64000);
    out.dac = d.substr(4003 + 64000, 768);
    out.border = uint8_t(d[4003 + 64000 + 768]);
    return out;
}

Dump machine_dump(const vm::Machine &m) {
    Dump out;
    auto text = m.memory(0xB8000, 4000), frame = m.memory(0xA0000, 64000);
    out.text.assign(text.begin(), text.end());
    out.frame.assign(frame.begin(), frame.end());
    for (int i = 0; i < 256; i++)
        for (uint8_t v : m.dac(i)) out.dac += char(v);
    out.cursor = uint16_t(m.cursor().first << 8 | m.cursor().second);
    out.mode = m.video_mode();
    out.border = m.border();
    return out;
}

std::string screen_of(const std::string &text) {
    std::string s;
    for (int r = 0; r < 25; r++) {
        std::string line;
        for (int c = 0; c < 80; c++)
            line += text[size_t((r * 80 + c) * 2)] ? text[size_t((r * 80 + c) * 2)] : ' ';
        line.erase(line.find_last_not_of(' ') + 1);
        s += line + "\n";
    }
    return s;
}

// Files a program left in its directory, by name.
std::map<std::string, std::string> files_in(const fs::path &dir) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name == "P.COM" || name == "DUMP.BIN") continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

size_t first_difference(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    return i;
}

} // namespace

TEST(DosBox, ProgramsAgreeWithDosBox) {
    if (shell("command -v dosbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "dosbox is not installed";
    TempDir work;
    fs::path drive = work.path / "c", home = work.path / "home";
    fs::create_directories(drive);
    fs::create_directories(home);
    assemble_file("setup", drive / "SETUP.COM");
    assemble_file("dump", drive / "DUMP.COM");
    std::string batch = "@echo off\r\n";
    std::map<std::string, std::string> images;
    for (size_t i = 0; i < std::size(kPrograms); i++) {
        std::string dir = "T" + std::to_string(i);
        fs::create_directories(drive / dir);
        images[kPrograms[i]] = assemble_file(kPrograms[i], drive / dir / "P.COM");
        batch += "cd " + dir + "\r\n..\\SETUP.COM\r\nP.COM\r\n..\\DUMP.COM\r\ncd ..\r\n";
    }
    batch += "exit\r\n";
    std::ofstream(drive / "RUN.BAT", std::ios::binary) << batch;
    std::ofstream(work.path / "dosbox.conf")
        << "[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=max\n[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\n[autoexec]\nmount c "
        << drive.string() << "\nc:\nRUN.BAT\nexit\n";
    std::string log;
    int status = shell("cd '" + work.path.string() + "' && HOME='" + home.string() +
                           "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "
                           "dosbox.conf -noconsole 2>&1",
                       &log);
    ASSERT_EQ(status, 0) << log;

    for (size_t i = 0; i < std::size(kPrograms); i++) {
        SCOPED_TRACE(kPrograms[i]);
        fs::path dir = drive / ("T" + std::to_string(i));
        std::ifstream in(dir / "DUMP.BIN", std::ios::binary);
        Dump want = parse_dump(std::string(std::istreambuf_iterator<char>(in), {}));
        ASSERT_EQ(want.text.size(), 4000u) << "no dump from DOSBox";

        TempDir mine;
        vm::Machine m(mine.path.string());
        const std::string &image = images[kPrograms[i]];
        ASSERT_TRUE(m.load_com(std::vector<uint8_t>(image.begin(), image.end())));
        vm::RunResult r = m.run();
        ASSERT_EQ(r.stop, vm::Stop::Exited) << r.message;
        Dump got = machine_dump(m);

        size_t at = 0;
        // In mode 0x13 the text buffer is not on display and DOSBox does not keep it.
        if (want.mode != 0x13) {
            EXPECT_EQ(screen_of(got.text), screen_of(want.text));
            at = first_difference(got.text, want.text);
            EXPECT_EQ(at, got.text.size())
                << "text cell " << at / 2 << (at % 2 ? " attribute" : " character");
        }
        EXPECT_EQ(got.cursor, want.cursor);
        EXPECT_EQ(got.mode, want.mode);
        EXPECT_EQ(got.border, want.border);
        if (want.mode == 0x13) {
            at = first_difference(got.frame, want.frame);
            EXPECT_EQ(at, got.frame.size()) << "pixel " << at % 320 << "," << at / 320;
            at = first_difference(got.dac, want.dac);
            EXPECT_EQ(at, got.dac.size()) << "DAC entry " << at / 3;
        }
        EXPECT_EQ(files_in(mine.path), files_in(dir));
    }
}
