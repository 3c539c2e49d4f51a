// The listing and the map of compiled programs: the listing's rows are the image, byte for
// byte, under the statements they belong to; the map's addresses are where the program keeps
// its variables, labels and routines when it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_map.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// The address and bytes of every row of a listing ("ADDR  XX XX ...  text").
std::vector<std::pair<int, std::vector<uint8_t>>> listing_rows(const std::string &listing) {
    std::vector<std::pair<int, std::vector<uint8_t>>> rows;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        int address = std::stoi(line.substr(0, 4), nullptr, 16);
        std::vector<uint8_t> bytes;
        for (std::size_t at = 6; at + 2 <= line.size() && line[at] != ' '; at += 3)
            bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16)));
        rows.push_back({address, bytes});
    }
    return rows;
}

// The map's lines, split into words.
std::vector<std::vector<std::string>> map_lines(const std::string &map) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        lines.push_back(w);
    }
    return lines;
}

TEST(Listing, RowsAreTheImageForEveryExample) {
    for (const auto &entry : fs::directory_iterator(fs::path(VELMOR_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".vlm") continue;
        std::string source = read_file(entry.path());
        Compilation c = compile(source);
        ASSERT_TRUE(c.ok) << entry.path();
        std::vector<uint8_t> rebuilt;
        for (const auto &[address, bytes] : listing_rows(listing_text(c, source))) {
            ASSERT_EQ(address, 0x100 + static_cast<int>(rebuilt.size())) << entry.path();
            rebuilt.insert(rebuilt.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(rebuilt, c.image) << entry.path();
        // Every statement's code is in the map, and nothing in it overlaps.
        int covered = 0, last_end = 0;
        for (const auto &w : map_lines(map_text(c, source, "x.vlm"))) {
            if (w.empty() || w[0] != "statement") continue;
            int at = std::stoi(w[1], nullptr, 16), size = std::stoi(w[2]);
            EXPECT_GE(at, last_end) << entry.path();
            last_end = at + size;
            covered += size;
        }
        EXPECT_GT(covered, 0) << entry.path();
    }
}

// A compilation that is not described gives the same image and diagnostics, and no parts;
// it leaves nothing behind that changes the next one's description.
TEST(Listing, AnUndescribedCompilationHasTheSameImage) {
    for (const auto &entry : fs::directory_iterator(fs::path(VELMOR_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".vlm") continue;
        std::string source = read_file(entry.path());
        Compilation described = compile_source(source);
        Compilation plain = compile_source(source, {.describe = false});
        ASSERT_TRUE(plain.ok) << entry.path();
        EXPECT_EQ(plain.image, described.image) << entry.path();
        EXPECT_EQ(plain.diagnostics, described.diagnostics) << entry.path();
        EXPECT_FALSE(described.parts.empty()) << entry.path();
        EXPECT_TRUE(plain.parts.empty() && plain.names.empty()) << entry.path();
        // The owners that the plain compilation did not record are there again.
        Compilation again = compile_source(source);
        EXPECT_EQ(listing_text(again, source), listing_text(described, source)) << entry.path();
        EXPECT_EQ(map_text(again, source, "x.vlm"), map_text(described, source, "x.vlm"));
    }
}

const char program[] = "*x = 5;\n"
                       "*buf *10 = 0;\n"
                       "CONST N = 7;\n"
                       "*f = { print stu x, EoL; x += 1 };\n"
                       "10 do f;\n"
                       "if x < 7 then go to 10;\n"
                       "should x > 100 then { x = 0 };\n"
                       "buf.4 = 9\n"
                       "FIN\n";

TEST(Listing, StatementsStandUnderTheirSourceLines) {
    Compilation c = compile(program);
    ASSERT_TRUE(c.ok);
    std::string listing = listing_text(c, program);
    EXPECT_NE(listing.find("; 5:1  10 do f;\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("; routine f from 4:6\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("int 21h"), std::string::npos) << listing;

    // The statements of a long line each show the stretch around them, not the whole line
    // again, which made the listing quadratic in the line's length.
    std::string padding(1000, ' ');
    std::string line = "*x = 1;" + padding + "x = 2;" + padding + "x = 3;";
    std::string source = line + "\nFIN\n";
    c = compile(source);
    ASSERT_TRUE(c.ok);
    listing = listing_text(c, source);
    EXPECT_NE(listing.find("; 1:1008  ..." + std::string(60, ' ') + "x = 2;" +
                           std::string(74, ' ') + "...\n"),
              std::string::npos)
        << listing;
    EXPECT_LT(listing.size(), 2 * line.size()) << listing;
}

TEST(Map, AddressesAreWhereTheProgramKeepsItsNames) {
    Program p = run_clean(program);
    std::map<std::string, std::vector<std::string>> named;
    std::vector<std::vector<std::string>> statements;
    for (const auto &w : map_lines(map_text(p.compiled, program, "prog.vlm"))) {
        if (w.empty()) continue;
        if (w[0] == "statement") statements.push_back(w);
        if (w[0] == "variable" || w[0] == "constant" || w[0] == "label")
            named[w[0] + " " + w[1]] = w;
        if (w[0] == "routine") named["routine " + (w.size() > 5 ? w[5] : "")] = w;
    }
    auto address = [&](const std::string &key) {
        EXPECT_TRUE(named.count(key)) << key;
        return named.count(key) ? std::stoi(named[key][2], nullptr, 16) : -1;
    };
    EXPECT_EQ(address("variable x"), p.cell("x"));
    EXPECT_EQ(p.machine->word(static_cast<uint16_t>(address("variable x"))), 7);
    EXPECT_EQ(named["variable buf"][3], "10");
    EXPECT_EQ(p.machine->byte(static_cast<uint16_t>(address("variable buf") + 4)), 9);
    EXPECT_EQ(named["constant N"][3], "7");
    // The label stands where the statement of line 5 begins; f is the routine "f" holds.
    int label = std::stoi(named["label 10"][2], nullptr, 16);
    bool label_on_line_5 = false;
    for (const auto &w : statements)
        label_on_line_5 |= std::stoi(w[1], nullptr, 16) == label && w[3] == "5";
    EXPECT_TRUE(label_on_line_5);
    ASSERT_TRUE(named.count("routine f"));
    EXPECT_EQ(std::stoi(named["routine f"][1], nullptr, 16), p.machine->word(p.cell("f")));
    EXPECT_EQ(named["routine f"][3], "4");
    EXPECT_TRUE(named.count("routine should"));
}

// A routine that no assignment names stays unnamed, also where the compilation before named
// the routine at the same place in its source.
TEST(Map, ARoutineIsNamedByItsOwnCompilationOnly) {
    const char named[] = "*f = { }\nFIN\n", unnamed[] = "do   { }\nFIN\n";
    ASSERT_EQ(std::strchr(named, '{') - named, std::strchr(unnamed, '{') - unnamed);
    ASSERT_TRUE(compile(named).ok);
    Compilation c = compile(unnamed);
    ASSERT_TRUE(c.ok);
    EXPECT_NE(listing_text(c, unnamed).find("; routine from 1:6\n"), std::string::npos)
        << listing_text(c, unnamed);
}

// A source file name that holds a line end or another control character stays on the map's
// `source` line, and the map's reader gives back the name, and with it the source lines;
// ordinary names are written as they are.
TEST(Map, TheSourceNameSurvivesTheRoundTrip) {
    struct Case {
        std::string name, line; // the name, and the map's line for it
    } cases[] = {
        {"prog.vlm", "source prog.vlm"},
        {"dir with spaces/p.vlm", "source dir with spaces/p.vlm"},
        {"two\nlines.vlm", "source two\\x0Alines.vlm"},
        {"tab\tand cr\r", "source tab\\x09and cr\\x0D"},
        {"esc\x1b[2J\x7f.vlm", "source esc\\x1B[2J\\x7F.vlm"},
        // A backslash is escaped too, so that one before "x" is read back as itself.
        {"back\\slash\\x41.vlm", "source back\\x5Cslash\\x5Cx41.vlm"},
    };
    Compilation c = compile(program);
    ASSERT_TRUE(c.ok);
    fs::path dir = temp_dir();
    for (const Case &k : cases) {
        std::string map = map_text(c, program, k.name);
        EXPECT_EQ(map_lines(map).size(), map_lines(map_text(c, program, "p.vlm")).size());
        EXPECT_EQ(map.substr(map.find('\n') + 1, k.line.size() + 1), k.line + "\n");
        // As velmor-run --map reads it: the name, and the source found beside the map.
        write_file(dir / k.name, program);
        write_file(dir / "p.map", map);
        std::string error;
        std::optional<vm::ProgramMap> read = vm::ProgramMap::load(dir / "p.map", error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->source_name, k.name);
        EXPECT_EQ(read->source_line(5), "10 do f;") << k.name;
    }
}

} // namespace
