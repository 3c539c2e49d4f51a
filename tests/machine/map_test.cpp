// Reading the compiler's map: good maps are taken as written, and every malformed or hostile
// one is refused with the line that is wrong.
#include "common/program_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One map holds an entry of each kind, and its last line, of an unknown kind, must be passed over
// without an error.
TEST(ProgramMap, ReadsEveryKindAndFindsPlaces) {
    std::string error;
    auto map = vm::ProgramMap::parse("velmor map 1\n"
                                     "source dir with spaces/p.vlm\n"
                                     "image 0100 64\n"
                                     "statement 0110 4 2 1\n"
                                     "statement 0118 6 3 10\n"
                                     "statement 0120 2 3 1\n"
                                     "runtime sine table 0130 8\n"
                                     "routine 0117 8 3 8 should x\n"
                                     "variable x 0106 2\n"
                                     "constant K 0108 -5\n"
                                     "label 10 0120\n"
                                     "future kind of entry 1 2 3\n",
                                     error);
    // A fatal check, because the lines below dereference the map.
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(map->source_name, "dir with spaces/p.vlm");
    EXPECT_EQ(map->image_size, 64);
    // A name may contain spaces: in a runtime entry it is what precedes the last two fields, in a
    // routine entry what follows the first four.
    EXPECT_EQ(map->runtimes.at(0).name, "sine table");
    EXPECT_EQ(map->routines.at(0).name, "should x");
    EXPECT_EQ(map->constant("K")->value, -5);
    EXPECT_EQ(map->label(10)->address, 0x120);
    EXPECT_EQ(map->statement_at(0x113)->line, 2);
    // 0114 lies in the gap before the next statement at 0118, and a gap belongs to no statement.
    EXPECT_EQ(map->statement_at(0x114), nullptr);
    // Size 6 at 0118 ends at 011D, one byte before the code for column 1 of the same line begins
    // at 0120.
    EXPECT_EQ(map->statement_at(0x11D)->column, 10);
    // The table covers 0130 to 0137, so an address inside it, not just its first, is named after
    // it.
    EXPECT_EQ(map->place(0x0132), "run-time routine sine table");
    // Line 3 starts two statements; the routine's own first byte is not the line's.
    EXPECT_EQ(map->line_addresses(3), (std::vector<uint16_t>{0x118, 0x120}));
}

// The compiler writes a control character or a backslash in the source's name as \xHH; a
// backslash that starts no such escape, as in a map made by hand, stands for itself.
TEST(ProgramMap, TheSourceNameIsUnescaped) {
    // The doubled backslashes reach the parser as single ones. Hex digits count in either case,
    // but the x must be lower case and two digits must follow, so the last row comes back
    // unchanged.
    struct Case {
        const char *field, *name;
    } cases[] = {
        {"two\\x0alines\\x5c.vlm", "two\nlines\\.vlm"},
        {"\\x1B[2J\\x7f", "\x1b[2J\x7f"},
        {"prj\\a.vlm \\X41 \\xZZ \\x4", "prj\\a.vlm \\X41 \\xZZ \\x4"},
    };
    for (const Case &c : cases) {
        std::string error;
        auto map =
            vm::ProgramMap::parse("velmor map 1\nsource " + std::string(c.field) + "\n", error);
        ASSERT_TRUE(map) << error;
        EXPECT_EQ(map->source_name, c.name) << c.field;
    }
}

TEST(ProgramMap, MalformedMapsAreRefusedWithTheirLine) {
    // Each row breaks one rule. FFFF with size 2 would run past the 16-bit address space, sizes
    // and line numbers start at 1, and the twenty nines exceed even 64 bits. In the overlap row
    // the first statement covers 0100 to 0103, so one at 0102 starts inside it. Lines count from
    // 1, and only the empty text is reported without a line number. The ELF literal is split
    // because E is a hex digit and would otherwise be read as part of the \x7f escape.
    struct Case {
        const char *text, *error;
    } cases[] = {
        {"", "empty file, not a velmor map"},
        {"velmor map 2\n", "line 1: not a velmor map (its first line must be \"velmor map 1\")"},
        {"\x7f"
         "ELF\x01\x01",
         "line 1: not a velmor map (its first line must be \"velmor map 1\")"},
        {"velmor map 1\nstatement 0100\n", "line 2: statement needs ADDRESS SIZE LINE COLUMN"},
        {"velmor map 1\nstatement 01G0 2 1 1\n",
         "line 2: statement needs ADDRESS SIZE LINE COLUMN"},
        {"velmor map 1\nstatement FFFF 2 1 1\n",
         "line 2: statement needs ADDRESS SIZE LINE COLUMN"},
        {"velmor map 1\nstatement 0100 0 1 1\n",
         "line 2: statement needs ADDRESS SIZE LINE COLUMN"},
        {"velmor map 1\nstatement 0100 2 0 1\n",
         "line 2: statement needs ADDRESS SIZE LINE COLUMN"},
        {"velmor map 1\nstatement 0100 2 99999999999999999999 1\n",
         "line 2: statement needs ADDRESS SIZE LINE COLUMN"},
        {"velmor map 1\nstatement 0100 4 1 1\nstatement 0102 2 2 1\n",
         "line 3: statement at 0102 overlaps the one before or is out of order"},
        {"velmor map 1\nvariable x 0100\n", "line 2: variable needs NAME ADDRESS SIZE"},
        {"velmor map 1\nvariable x 0100 -2\n", "line 2: variable needs NAME ADDRESS SIZE"},
        {"velmor map 1\nconstant K 0100 99999\n", "line 2: constant needs NAME ADDRESS VALUE"},
        {"velmor map 1\nlabel x 0100\n", "line 2: label needs NUMBER ADDRESS"},
        {"velmor map 1\nroutine 0100 2 1\n",
         "line 2: routine needs ADDRESS SIZE LINE COLUMN [NAME]"},
        {"velmor map 1\nruntime 0100 2\n", "line 2: runtime needs NAME ADDRESS SIZE"},
        {"velmor map 1\nimage 0100\n", "line 2: image needs ADDRESS SIZE"},
        {"velmor map 1\nsource\n", "line 2: source needs a file name"},
    };
    for (const Case &c : cases) {
        // A fresh string for each row keeps one row's message from satisfying the next.
        std::string error;
        EXPECT_FALSE(vm::ProgramMap::parse(c.text, error)) << c.text;
        // The whole message is compared, so rewording an error in the parser means changing the
        // table too.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

} // namespace
