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

// The README is what a newcomer reads to the end: the rest of the documentation is in docs/.
TEST(Documents, ReadmeStaysShort) { EXPECT_LE(prose_lines(source_dir / "README.md").size(), 260u); }

} // namespace
