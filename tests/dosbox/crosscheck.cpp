/*
 * Runs the same .COM images in DOSBox and in vm::Machine, turns both results into Outcome values
 * and compares them. For DOSBox, a scratch drive gets one directory per case and a batch file that
 * runs setup, an optional key feeder, the program and the dump program in turn; each directory's
 * DUMP.BIN is then taken apart. For the machine, the same fields are read from its memory and
 * accessors, so both sides must keep identical layouts and byte orders. One comparison returns the
 * first mismatch as text, the other reports through gtest. A non-empty failure string means the
 * outcome is not to be compared.
 */
#include "crosscheck.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "machine/core/machine.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace dosbox {
namespace {

const fs::path kSources = fs::path(VELMOR_SOURCE_DIR) / "tests" / "dosbox";

using support::shell;

bool assemble(const std::string &name, const fs::path &out) {
    std::string log;
    // The bin format gives a flat image without headers, which is what a .COM file is. The include
    // path keeps its trailing slash for nasm versions that put it before the file name verbatim.
    int status = shell("nasm -f bin -i '" + kSources.string() + "/' -o '" + out.string() + "' '" +
                           (kSources / (name + ".asm")).string() + "' 2>&1",
                       &log);
    // A fatal ASSERT_ cannot be used in a function that returns a value, so the failure is
    // recorded with nasm's output and the caller learns of it from the result.
    EXPECT_EQ(status, 0) << log;
    return status == 0;
}

// A program that puts keys into the BIOS keyboard buffer (int 0x16 AH=5) and ends.
std::string key_feeder(const std::vector<std::pair<uint8_t, uint8_t>> &keys) {
    std::string code;
    for (auto [scan, ch] : keys) {
        // The immediate is little-endian, so the character goes first and lands in CL, the scan
        // code in CH. Key (0x1E, 'a') becomes B9 61 1E B4 05 CD 16.
        code += {'\xB9', char(ch), char(scan)};   // mov cx, scan:char
        code += {'\xB4', '\x05', '\xCD', '\x16'}; // mov ah, 5 ; int 0x16
    }
    // The initializer list keeps the zero byte; appended as a C string, the code would end there.
    code += {'\xB8', '\x00', '\x4C', '\xCD', '\x21'}; // mov ax, 0x4C00 ; int 0x21
    return code;
}

// What the dump program writes, taken apart.
Outcome parse_dump(const std::string &d) {
    Outcome out;
    // The exact size, 68772 bytes, is what makes the fixed offsets below valid; an empty or
    // cut-off dump is turned away here.
    if (d.size() != 4000 + 3 + 64000 + 769) {
        out.failure = "no dump from DOSBox";
        return out;
    }
    out.text = d.substr(0, 4000);
    // Low byte first: 05 02 gives 0x0205, row 2 column 5. Without the uint8_t casts a signed char
    // of 0x80 or more would set the high bits too.
    out.cursor = uint16_t(uint8_t(d[4000]) | uint8_t(d[4001]) << 8);
    out.mode = uint8_t(d[4002]);
    out.frame = d.substr(4003, 64000);
    out.dac = d.substr(4003 + 64000, 768);
    out.border = uint8_t(d[4003 + 64000 + 768]);
    return out;
}

// Must yield the same layout as parse_dump. Both memory ranges are copied whatever the mode; the
// comparisons choose which of them counts.
Outcome machine_dump(const vm::Machine &m) {
    Outcome out;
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

// Characters sit at even offsets and attributes at odd ones, so row 1 column 2 is read at (80 + 2)
// * 2 = 164. Attributes are dropped and zero bytes shown as blanks. The text must hold 4000 bytes,
// as the index is not checked.
std::string screen_of(const std::string &text) {
    std::string s;
    for (int r = 0; r < 25; r++) {
        std::string line;
        for (int c = 0; c < 80; c++)
            line += text[size_t((r * 80 + c) * 2)] ? text[size_t((r * 80 + c) * 2)] : ' ';
        // On a blank line the search gives npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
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
        // These names belong to the harness, not to the program under test.
        if (name == "P.COM" || name == "DUMP.BIN" || name == "KEYS.COM") continue;
        out[name] = support::read_file(e.path());
    }
    return out;
}

// If one string is a prefix of the other, the result is the shorter length: "ab" and "abc" give 2.
// Equal strings give their length, so check before indexing with it.
size_t first_difference(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    return i;
}

using ScratchDir = support::TempDir;

} // namespace

bool available() {
    return shell("command -v dosbox >/dev/null 2>&1 && command -v nasm >/dev/null 2>&1") == 0;
}

std::vector<Outcome> run_in_dosbox(const std::vector<Case> &cases, int timeout) {
    // Sized up front so that every return path gives one outcome per case, at the same index.
    std::vector<Outcome> outcomes(cases.size());
    ScratchDir work;
    fs::path drive = work.path / "c", home = work.path / "home";
    fs::create_directories(drive);
    fs::create_directories(home);
    if (!assemble("setup", drive / "SETUP.COM") || !assemble("dump", drive / "DUMP.COM")) {
        for (Outcome &o : outcomes) o.failure = "cannot assemble the setup or dump program";
        return outcomes;
    }
    // Echo is off so that command lines do not land on the screen being compared.
    std::string batch = "@echo off\r\n";
    for (size_t i = 0; i < cases.size(); i++) {
        std::string dir = "T" + std::to_string(i);
        fs::create_directories(drive / dir);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // DOSBox starts.
        std::ofstream(drive / dir / "P.COM", std::ios::binary)
            .write(reinterpret_cast<const char *>(cases[i].image.data()),
                   std::streamsize(cases[i].image.size()));
        batch += "cd " + dir + "\r\n..\\SETUP.COM\r\n";
        // Keys go in right before P.COM, so they are waiting in the BIOS buffer when it starts.
        if (!cases[i].keys.empty()) {
            std::ofstream(drive / dir / "KEYS.COM", std::ios::binary) << key_feeder(cases[i].keys);
            batch += "KEYS.COM\r\n";
        }
        // The dump runs straight after the program, while its screen still stands, and from the
        // case's directory, where DUMP.BIN is looked for.
        batch += "P.COM\r\n..\\DUMP.COM\r\ncd ..\r\n";
    }
    // A batch file started without CALL does not return to its caller, so this one needs its own
    // exit.
    batch += "exit\r\n";
    std::ofstream(drive / "RUN.BAT", std::ios::binary) << batch;
    std::ofstream(work.path / "dosbox.conf")
        << "[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=max\n[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\n[autoexec]\nmount c "
        << drive.string() << "\nc:\nRUN.BAT\nexit\n";
    std::string log;
    // The dummy SDL drivers need no display or sound device, and HOME keeps the user's own
    // settings out. The time limit covers the whole batch, not one case; -k 2 kills a DOSBox that
    // ignores the first signal for two seconds.
    int status = shell("cd '" + work.path.string() + "' && HOME='" + home.string() +
                           "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 2 " +
                           std::to_string(timeout) + " dosbox -conf dosbox.conf -noconsole 2>&1",
                       &log);
    for (size_t i = 0; i < cases.size(); i++) {
        fs::path dir = drive / ("T" + std::to_string(i));
        outcomes[i] = parse_dump(support::read_file(dir / "DUMP.BIN"));
        // A bad status does not discard dumps already written: cases that finished before a
        // timeout keep their outcome, and only those without a dump get the status and log.
        if (status != 0 && !outcomes[i].failure.empty())
            outcomes[i].failure +=
                " (DOSBox ended with status " + std::to_string(status) + ")\n" + log;
        if (outcomes[i].failure.empty()) outcomes[i].files = files_in(dir);
    }
    return outcomes;
}

Outcome run_in_machine(const Case &c) {
    ScratchDir mine;
    vm::Machine m(mine.path.string());
    std::string why;
    if (!m.load_com(c.image, &why)) {
        Outcome out;
        out.failure = "cannot load: " + why;
        return out;
    }
    for (auto [scan, ch] : c.keys) m.feed_key(scan, ch);
    // Headless, a run that keeps polling for a key when none is to come ends after a second;
    // in DOSBox the program goes on, so here the typist holds out a day (a wait still ends).
    m.type_keys("{wait 86400000}");
    vm::RunResult r = m.run();
    // Read before the stop reason is checked, so a failed outcome still carries the screen it
    // stopped with.
    Outcome out = machine_dump(m);
    if (r.stop != vm::Stop::Exited) out.failure = "the machine stopped: " + r.message;
    out.files = files_in(mine.path);
    return out;
}

std::string difference(const Outcome &want, const Outcome &got) {
    if (!want.failure.empty()) return "DOSBox: " + want.failure;
    if (!got.failure.empty()) return got.failure;
    auto hex = [](unsigned v) {
        // Callers pass single bytes, so two digits and the terminator fit; their uint8_t casts
        // keep a negative char from printing as FFFFFFxx.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X", v);
        return std::string(buf);
    };
    // In mode 0x13 the text buffer is not on display and DOSBox does not keep it.
    if (want.mode != 0x13 && got.text != want.text) {
        // Offset 165 is row 1, and 165 % 160 = 5 gives column 2, odd and so its attribute.
        size_t at = first_difference(got.text, want.text);
        return "text cell row " + std::to_string(at / 160) + " column " +
               std::to_string(at % 160 / 2) + (at % 2 ? " attribute" : " character") + ": DOSBox " +
               hex(uint8_t(want.text[at])) + ", machine " + hex(uint8_t(got.text[at])) +
               "\nDOSBox screen:\n" + screen_of(want.text) + "machine screen:\n" +
               screen_of(got.text);
    }
    if (got.cursor != want.cursor)
        return "cursor: DOSBox row " + std::to_string(want.cursor >> 8) + " column " +
               std::to_string(want.cursor & 0xFF) + ", machine row " +
               std::to_string(got.cursor >> 8) + " column " + std::to_string(got.cursor & 0xFF);
    if (got.mode != want.mode)
        return "video mode: DOSBox " + hex(want.mode) + ", machine " + hex(got.mode);
    if (got.border != want.border)
        return "border: DOSBox " + hex(want.border) + ", machine " + hex(got.border);
    if (want.mode == 0x13 && got.frame != want.frame) {
        // One byte per pixel, 320 to a row: offset 645 is pixel 5,2.
        size_t at = first_difference(got.frame, want.frame);
        return "pixel " + std::to_string(at % 320) + "," + std::to_string(at / 320) + ": DOSBox " +
               hex(uint8_t(want.frame[at])) + ", machine " + hex(uint8_t(got.frame[at]));
    }
    if (got.dac != want.dac) {
        // Three bytes per entry: offset 10 is entry 3, component 1.
        size_t at = first_difference(got.dac, want.dac);
        return "DAC entry " + std::to_string(at / 3) + " component " + std::to_string(at % 3) +
               ": DOSBox " + hex(uint8_t(want.dac[at])) + ", machine " + hex(uint8_t(got.dac[at]));
    }
    for (auto &[name, data] : want.files) {
        auto it = got.files.find(name);
        if (it == got.files.end()) return "file " + name + ": only DOSBox left it";
        if (it->second != data) {
            // The files may differ in length only; then the offset is the end of the shorter one,
            // which is reported as "ends" instead of being indexed.
            size_t at = first_difference(it->second, data);
            return "file " + name + " byte " + std::to_string(at) + ": DOSBox " +
                   (at < data.size() ? hex(uint8_t(data[at])) : "ends") + ", machine " +
                   (at < it->second.size() ? hex(uint8_t(it->second[at])) : "ends");
        }
    }
    // The loop above walks DOSBox's names only, so extra files of the machine are found here.
    for (auto &entry : got.files)
        if (!want.files.count(entry.first))
            return "file " + entry.first + ": only the machine left it";
    return "";
}

void expect_agreement(const std::vector<Case> &cases) {
    std::vector<Outcome> wanted = run_in_dosbox(cases);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const Outcome &want = wanted[i];
        // A fatal failure leaves the function, so the remaining cases are not compared either.
        ASSERT_EQ(want.failure, "");
        Outcome got = run_in_machine(cases[i]);
        ASSERT_EQ(got.failure, "");

        size_t at = 0;
        // In mode 0x13 the text buffer is not on display and DOSBox does not keep it.
        if (want.mode != 0x13) {
            // Gives a readable diff of the characters; attributes are invisible in it, hence the
            // cell comparison that follows.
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
        }
        at = first_difference(got.dac, want.dac);
        EXPECT_EQ(at, got.dac.size()) << "DAC entry " << at / 3;
        EXPECT_EQ(got.files, want.files);
        // Holds difference to the same verdict as the separate checks above.
        EXPECT_EQ(difference(want, got), "");
    }
}

} // namespace dosbox
