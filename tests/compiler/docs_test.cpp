// The README and the documents of docs/ link each other: every relative link names a file
// that exists, and every #anchor a heading of the file it points into.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

#include "../png_read.h"

namespace fs = std::filesystem;

namespace {

const fs::path source_dir = VELMOR_SOURCE_DIR;

std::vector<fs::path> documents() {
    std::vector<fs::path> files = {source_dir / "README.md"};
    for (const fs::directory_entry &e : fs::directory_iterator(source_dir / "docs"))
        if (e.path().extension() == ".md") files.push_back(e.path());
    return files;
}

// The lines of a Markdown file outside its fenced code blocks.
std::vector<std::string> prose_lines(const fs::path &file) {
    std::vector<std::string> lines;
    std::istringstream text(read_file(file));
    std::string line;
    bool fenced = false;
    while (std::getline(text, line)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (!fenced) lines.push_back(line);
    }
    return lines;
}

// The anchors of a file's headings, as GitHub makes them: lower case, without punctuation,
// spaces as hyphens.
std::set<std::string> anchors(const fs::path &file) {
    std::set<std::string> found;
    for (const std::string &line : prose_lines(file)) {
        if (line.empty() || line[0] != '#') continue;
        std::string title = line.substr(line.find_first_not_of('#'));
        std::string anchor;
        for (unsigned char c : title.substr(title.find_first_not_of(' '))) {
            if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
                anchor += static_cast<char>(std::tolower(c));
            else if (c == ' ')
                anchor += '-';
        }
        found.insert(anchor);
    }
    return found;
}

TEST(Documents, EveryLinkReachesItsFileAndHeading) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    std::size_t checked = 0;
    for (const fs::path &file : documents()) {
        for (const std::string &line : prose_lines(file)) {
            for (std::sregex_iterator m(line.begin(), line.end(), link), end; m != end; ++m) {
                std::string target = (*m)[1];
                if (target.find("://") != std::string::npos) continue;
                std::string anchor;
                if (std::size_t hash = target.find('#'); hash != std::string::npos) {
                    anchor = target.substr(hash + 1);
                    target.resize(hash);
                }
                fs::path to = target.empty() ? file : file.parent_path() / target;
                ++checked;
                ASSERT_TRUE(fs::exists(to)) << file.filename() << ": " << (*m)[1];
                if (!anchor.empty()) {
                    EXPECT_TRUE(anchors(to).count(anchor)) << file.filename() << ": " << (*m)[1];
                }
            }
        }
    }
    EXPECT_GE(checked, 30u);
}

// The fenced blocks of a Markdown file, each with its language and the prose before it in
// its section.
struct Block {
    std::string language;
    std::string text;
    std::string prose_before; // since the block before it, or since the section's heading
    bool same_section;        // no heading between this block and the one before it
};

std::vector<Block> blocks(const fs::path &file) {
    std::vector<Block> found;
    std::istringstream text(read_file(file));
    std::string line, prose;
    bool same_section = false;
    Block *open = nullptr;
    while (std::getline(text, line)) {
        if (open) {
            if (line == "```") {
                open = nullptr;
                prose.clear();
                same_section = true;
            } else {
                open->text += line + "\n";
            }
        } else if (line.rfind("```", 0) == 0) {
            found.push_back({line.substr(3), "", prose, same_section});
            open = &found.back();
        } else if (line.rfind("#", 0) == 0) {
            same_section = false;
            prose.clear();
        } else {
            prose += line + "\n";
        }
    }
    return found;
}

// A program followed in its section by a text block prints that text. The keys it is given
// are those of the `--keys '...'` the prose between names, or none.
TEST(Documents, ProgramsPrintWhatFollowsThem) {
    const std::regex keys_named(R"(--keys '([^']*)')");
    std::size_t checked = 0;
    for (const fs::path &file : documents()) {
        std::vector<Block> all = blocks(file);
        for (std::size_t i = 1; i < all.size(); ++i) {
            const Block &program = all[i - 1], &shown = all[i];
            if (program.language != "velmor" || shown.language != "text" || !shown.same_section)
                continue;
            std::smatch m;
            std::string keys;
            if (std::regex_search(shown.prose_before, m, keys_named)) keys = m[1];
            Program p = run(program.text, keys);
            ++checked;
            ASSERT_TRUE(p.compiled.ok) << file.filename() << ":\n" << program.text;
            EXPECT_EQ(p.compiled.diagnostics, "") << program.text;
            ASSERT_TRUE(p.machine);
            EXPECT_EQ(p.machine->console_output(), shown.text) << file.filename() << ":\n"
                                                               << program.text;
        }
    }
    EXPECT_GE(checked, 9u);
}

// Every test that the table of departures names is a test of this suite, and every file of
// tests/ it names is there.
TEST(Documents, DeparturesNameTestsThatExist) {
    std::set<std::string> names;
    const testing::UnitTest &all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite &suite = *all.GetTestSuite(i);
        names.insert(std::string(suite.name()) + ".*");
        for (int j = 0; j < suite.total_test_count(); ++j)
            names.insert(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
    }
    const std::regex test_name(R"(`([A-Z][A-Za-z]*\.(\*|[A-Z][A-Za-z]*))`)");
    std::size_t checked = 0;
    for (const std::string &line : prose_lines(source_dir / "docs" / "deviations.md")) {
        if (line.rfind("| ", 0) != 0) continue;
        std::string held_by = line.substr(line.rfind("| ", line.size() - 3));
        for (std::sregex_iterator m(held_by.begin(), held_by.end(), test_name), end; m != end;
             ++m, ++checked)
            EXPECT_TRUE(names.count((*m)[1])) << (*m)[1];
        const std::regex test_file(R"(`(tests/[^`]+)`)");
        for (std::sregex_iterator m(held_by.begin(), held_by.end(), test_file), end; m != end; ++m)
            EXPECT_TRUE(fs::exists(source_dir / std::string((*m)[1]))) << (*m)[1];
    }
    EXPECT_GE(checked, 8u);
}

// The tutorial as a reader follows it: each program is saved under the name its first line
// gives, each command block runs in one directory with the tools on PATH, and prints the text
// block after it; a picture a command writes with --png or --record is the one the tutorial
// shows.
TEST(Tutorial, EveryProgramAndCommandRunsAsShown) {
    const fs::path tutorial = source_dir / "docs" / "tutorial.md";
    const fs::path dir = temp_dir();
    const std::string path = fs::path(VELMOR_BIN).parent_path().string() + ":" +
                             fs::path(VELMOR_RUN_BIN).parent_path().string() + ":$PATH";
    const std::regex saved_as(R"(^NB ([a-z0-9]+\.vlm):)");
    const std::regex picture(R"(--png ([a-z0-9]+\.png))");
    const std::string text = read_file(tutorial);
    std::vector<Block> all = blocks(tutorial);
    const std::regex animation(R"(--record ([a-z0-9]+\.gif))");
    std::size_t programs = 0, commands = 0, pictures = 0, animations = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Block &block = all[i];
        std::smatch m;
        if (block.language == "velmor") {
            ASSERT_TRUE(std::regex_search(block.text, m, saved_as)) << block.text;
            write_file(dir / std::string(m[1]), block.text);
            ++programs;
            continue;
        }
        if (block.language != "sh") continue;
        // velmor-run's wall-clock limit, 10 s headless by default, is one a loaded machine or a
        // sanitizer build can reach; without it a run is still bounded by its instructions.
        const std::string unhurried = "velmor-run() { command velmor-run --timeout 0 \"$@\"; }\n";
        std::string out;
        int status = support::shell("cd " + support::quoted(dir.string()) + " && PATH=" + path +
                                        " bash -euo pipefail -c " +
                                        support::quoted(unhurried + block.text) + " 2>&1",
                                    &out);
        ++commands;
        EXPECT_EQ(status, 0) << block.text << out;
        if (i + 1 < all.size() && all[i + 1].language == "text" && all[i + 1].same_section) {
            EXPECT_EQ(out, all[i + 1].text) << block.text;
        }
        for (std::sregex_iterator p(block.text.begin(), block.text.end(), picture), end; p != end;
             ++p, ++pictures) {
            std::string shown = "images/tutorial-" + std::string((*p)[1]);
            EXPECT_NE(text.find("](" + shown + ")"), std::string::npos) << shown;
            testpng::Image written, expected;
            ASSERT_TRUE(testpng::read((dir / std::string((*p)[1])).string(), written));
            ASSERT_TRUE(testpng::read((source_dir / "docs" / shown).string(), expected)) << shown;
            EXPECT_EQ(written.width, expected.width);
            EXPECT_EQ(written.height, expected.height);
            EXPECT_TRUE(written.rgb == expected.rgb) << shown << " is not what the program draws";
        }
        for (std::sregex_iterator p(block.text.begin(), block.text.end(), animation), end; p != end;
             ++p, ++animations) {
            std::string shown = "images/tutorial-" + std::string((*p)[1]);
            EXPECT_NE(text.find("](" + shown + ")"), std::string::npos) << shown;
            EXPECT_TRUE(read_file(dir / std::string((*p)[1])) ==
                        read_file(source_dir / "docs" / shown))
                << shown << " is not what the run records";
        }
    }
    EXPECT_GE(programs, 4u);
    EXPECT_GE(commands, 4u);
    EXPECT_GE(pictures, 1u);
    EXPECT_GE(animations, 1u);
}

// The README is what a newcomer reads to the end: the rest of the documentation is in docs/.
TEST(Documents, ReadmeStaysShort) { EXPECT_LE(prose_lines(source_dir / "README.md").size(), 260u); }

} // namespace
