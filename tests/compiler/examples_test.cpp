// Every program in examples/ compiles without a diagnostic and runs in the machine to the
// output written down here, so the examples cannot rot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "machine/frontends/frontends.h"

#include "../png_read.h"

namespace fs = std::filesystem;

namespace {

const fs::path examples_dir = fs::path(VELMOR_SOURCE_DIR) / "examples";

struct Pixel {
    int x, y, colour;
};

// A file the program writes, which must hold the same bytes as an example input.
struct Written {
    std::string name;    // as the program names it (the machine creates names in upper case)
    std::string same_as; // a file in examples/
};

struct Example {
    std::string file;                // in examples/
    std::string keys;                // fed to the keyboard, in the machine's escape syntax
    std::vector<std::string> inputs; // files of examples/ copied into the run directory
    std::string console;             // the whole console output
    std::map<int, std::string> rows; // the text screen at the end; other rows blank
    std::vector<Written> written;    // files the program leaves behind
    std::vector<Pixel> pixels;       // mode 0x13 frame buffer at the end
};

const std::string words_txt = "words.txt";

const std::vector<Example> examples = {
    {"hello.vlm", "", {}, "Hello, world!\n", {{0, "Hello, world!"}}, {}, {}},
    {"expressions.vlm", "", {}, "25 6 3.0000 8 -1\n", {{0, "25 6 3.0000 8 -1"}}, {}, {}},
    {"sieve.vlm",
     "",
     {},
     "2 3 5 7 11 13 17 19 23 29 31 37 41 43 47 53 59 61 67 71 73 79 83 89 97 101 103 107 109 "
     "113 127 131 137 139 149 151 157 163 167 173 179 181 191 193 197 199 \n"
     "46 primes below 200\n",
     {},
     {},
     {}},
    {"fixed.vlm",
     "",
     {},
     "circle of radius 2.4992: area 19.6279 (about 19)\n"
     "step 1: 1.4992\n"
     "step 2: 1.4134\n"
     "step 3: 1.4134\n"
     "step 4: 1.4134\n"
     "7 / 2 = 3.4992, and its integer part is 3\n",
     {},
     {},
     {}},
    {"sine.vlm",
     "k",
     {},
     "sin (yellow) and cos (cyan)",
     {},
     {},
     // sin 64 = 999, sin 32 = 707, cos 32 = 689, sin 200 = -975, cos 200 = 195.
     {{64, 50, 14},
      {32, 64, 14},
      {32, 65, 11},
      {200, 148, 14},
      {200, 90, 11},
      {200, 100, 8},
      {0, 150, 8},
      {100, 20, 0}}},
    {"bounce.vlm", "", {}, "the ball bounced 2 times\n", {{0, "the ball bounced 2 times"}}, {}, {}},
    {"copy.vlm",
     "",
     {words_txt},
     "copied 159 bytes from WORDS.TXT to COPY.TXT\n",
     {},
     {{"COPY.TXT", words_txt}},
     {}},
    {"wc.vlm", "", {words_txt}, "4 lines, 30 words, 159 characters\n", {}, {}, {}},
    {"keys.vlm",
     "wwddddaxq",
     {},
     "w a s d: move the star    q: quit* * * * * * * * * the star stopped at row 10, column 43 "
     "after 8 keys",
     {{0, "w a s d: move the star    q: quit"},
      {24, "the star stopped at row 10, column 43 after 8 keys"}},
     {},
     {}},
    {"qwl.vlm",
     "",
     {},
     "VELMOR SCREEN SCRIPT" + std::string(80, '-') +
         "GO column row places the cursor; PRINT writes a string there."
         "CENTRE string row centres a string on a row."
         "DO count ... ; repeats commands, like the dashes above."
         "this line is pushed down by INSLIN"
         "INSLIN opened this line"
         "this line is removed by DELLIN"
         "123done\n",
     {{1, std::string(30, ' ') + "VELMOR SCREEN SCRIPT"},
      {3, std::string(80, '-')},
      {5, "GO column row places the cursor; PRINT writes a string there."},
      {6, "CENTRE string row centres a string on a row."},
      {7, "DO count ... ; repeats commands, like the dashes above."},
      {9, "INSLIN opened this line"},
      {10, "this line is pushed down by INSLIN"},
      {12, "          1  2"},
      {13, "             3"},
      {23, "done"}},
     {},
     {}},
    {"watchers.vlm",
     "",
     {},
     "level is 40\n"
     "level is 80\n"
     "  level 120 is over 100\n"
     "level is 120\n"
     "  level 160 is over 100\n"
     "level is 160\n"
     "  level 200 is over 100\n"
     "level is 200\n"
     "welcome (printed once)\n"
     "welcome back\n"
     "welcome back\n"
     "beep\n"
     "beep\n"
     "3 alarms\n",
     {},
     {},
     {}},
    {"routines.vlm",
     "",
     {},
     "max(3, 7) = 7\n"
     "7! = 5040\n"
     "square(square(3)) = 81\n"
     "hello \n"
     "hello \n"
     "1 2 3 4 5 \n"
     "square(4) was called and its result dropped\n",
     {},
     {},
     {}},
};

// The 25 lines of a text screen holding `rows`, as Machine::screen_text gives them.
std::string screen_of(const std::map<int, std::string> &rows) {
    std::string text;
    for (int row = 0; row < 25; row++) {
        auto it = rows.find(row);
        if (it != rows.end()) text += it->second;
        if (row < 24) text += '\n';
    }
    return text;
}

class ExampleRun : public testing::TestWithParam<Example> {};

TEST_P(ExampleRun, CompilesAndPrintsWhatItShould) {
    const Example &e = GetParam();
    std::string source = read_file(examples_dir / e.file);
    ASSERT_FALSE(source.empty()) << e.file;

    std::string dir = temp_dir();
    for (const std::string &input : e.inputs)
        fs::copy_file(examples_dir / input, fs::path(dir) / input);

    Program p = run(source, e.keys, dir);
    ASSERT_TRUE(p.compiled.ok);
    EXPECT_EQ(p.compiled.diagnostics, "");
    ASSERT_TRUE(p.machine);
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.result.exit_code, 0);
    EXPECT_EQ(p.machine->queued_keys(), 0u) << "keys left unread";
    EXPECT_EQ(p.machine->video_mode(), 3) << "an example ends in text mode";

    EXPECT_EQ(p.machine->console_output(), e.console);
    if (!e.rows.empty()) {
        EXPECT_EQ(p.machine->screen_text(), screen_of(e.rows));
    }
    for (const Written &w : e.written) {
        fs::path made = fs::path(dir) / w.name;
        ASSERT_TRUE(fs::exists(made)) << w.name;
        EXPECT_EQ(read_file(made), read_file(examples_dir / w.same_as)) << w.name;
    }
    for (const Pixel &px : e.pixels)
        EXPECT_EQ(p.machine->pixel(px.x, px.y), px.colour) << "pixel " << px.x << ", " << px.y;
}

// The animated example, recorded one frame a step: each frame shows the ball where that step
// drew it (a frame shows the middle of its interval), and where it stood before is black again.
TEST(Examples, BounceFramesShowTheBallMoving) {
    Compilation c = compile_source(read_file(examples_dir / "bounce.vlm"));
    ASSERT_TRUE(c.ok);
    std::string dir = temp_dir();
    vm::Machine machine(dir);
    ASSERT_TRUE(machine.load_com(c.image));
    vm::Frontend headless;
    const uint64_t step = 32768; // PAUSE 1, in microseconds
    vm::FrameRecorder frames(machine, headless, dir, step);
    machine.set_frontend(&frames);
    ASSERT_EQ(machine.run().stop, vm::Stop::Exited);
    std::string error;
    ASSERT_TRUE(frames.finish(&error)) << error;
    // One a step, and the text screen at the end; the drawing's own instructions add a little
    // time to each step.
    EXPECT_GE(frames.frames(), 101u);
    EXPECT_LE(frames.frames(), 105u);
    for (int k : {0, 1, 5, 20}) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06d.png", k);
        testpng::Image image;
        ASSERT_TRUE(testpng::read(dir + name, image)) << name;
        ASSERT_EQ(image.width, 328) << name;
        int x = 10 + 4 * (k + 1), y = 20 + 3 * (k + 1); // the ball of step k + 1
        const int border = 4;
        EXPECT_EQ(image.at(x + border, y + border), 0xFFFF55u) << name;
        EXPECT_EQ(image.at(x + 7 + border, y + 7 + border), 0xFFFF55u) << name;
        EXPECT_EQ(image.at(x - 4 + border, y - 3 + border), 0u) << name;
        EXPECT_EQ(image.at(0, 0), 0x0000AAu) << name; // border 1
    }
}

std::string test_name(const testing::TestParamInfo<Example> &info) {
    std::string name = fs::path(info.param.file).stem().string();
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun, testing::ValuesIn(examples), test_name);

std::vector<std::string> example_files() {
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(examples_dir))
        if (entry.path().extension() == ".vlm") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Examples, EveryExampleIsChecked) {
    std::vector<std::string> checked;
    for (const Example &e : examples) checked.push_back(e.file);
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(example_files(), checked);
}

TEST(Examples, EachSaysWhatItShowsOnItsFirstLine) {
    for (const std::string &file : example_files()) {
        std::string source = read_file(examples_dir / file);
        std::string first = source.substr(0, source.find('\n'));
        EXPECT_EQ(first.rfind("NB ", 0), 0u) << file << ": " << first;
        EXPECT_GT(first.size(), 10u) << file;
    }
}

// The programs of a document: its blocks marked velmor.
std::vector<std::string> programs_in(const fs::path &document) {
    std::vector<std::string> programs;
    std::istringstream manual(read_file(fs::path(VELMOR_SOURCE_DIR) / document));
    std::string line, program;
    bool inside = false;
    while (std::getline(manual, line)) {
        if (!inside && line == "```velmor") {
            inside = true;
            program.clear();
        } else if (inside && line == "```") {
            inside = false;
            programs.push_back(program);
        } else if (inside) {
            program += line + "\n";
        }
    }
    return programs;
}

// Every program of the language manual compiles without a diagnostic and runs to its end (a
// key is fed to those that wait for one).
TEST(LanguageManual, EveryProgramCompilesAndRuns) {
    std::vector<std::string> programs = programs_in(fs::path("docs") / "language.md");
    EXPECT_GE(programs.size(), 20u);
    for (const std::string &program : programs) {
        Program p = run(program, "y");
        ASSERT_TRUE(p.compiled.ok) << program;
        EXPECT_EQ(p.compiled.diagnostics, "") << program;
        ASSERT_TRUE(p.machine);
        EXPECT_TRUE(p.exited()) << p.result.message << "\n" << program;
        EXPECT_EQ(p.result.exit_code, 0) << program;
    }
}

// The programs of the README and of the tour are examples, so the table above checks what
// they print.
TEST(Readme, EveryProgramIsAnExample) {
    std::set<std::string> texts;
    for (const fs::directory_entry &e : fs::directory_iterator(examples_dir))
        if (e.path().extension() == ".vlm") texts.insert(read_file(e.path()));
    std::vector<std::string> programs = programs_in("README.md");
    EXPECT_GE(programs.size(), 1u);
    std::vector<std::string> tour = programs_in(fs::path("docs") / "tour.md");
    programs.insert(programs.end(), tour.begin(), tour.end());
    EXPECT_GE(programs.size(), 9u);
    for (const std::string &program : programs) EXPECT_TRUE(texts.count(program)) << program;
}

} // namespace
