// The map's writer and its reader, side by side in common/: what MapWriter writes,
// ProgramMap reads back as it was given, a source name with control characters and
// backslashes included.
#include "common/program_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MapWriter, WhatItWritesReadsBack) {
    const std::string name = "dir\\sub\tname\x1b.vlm";
    vm::MapWriter w(name, 300);
    w.statement(0x110, 4, 2, 1);
    w.variable("x", 0x106, 2);
    w.constant("K", 0x108, -5);
    w.label("10", 0x120);
    w.routine(0x117, 8, 3, 8, "square");
    w.routine(0x11F, 2, 4, 1, "");
    w.runtime("sine table", 0x130, 8);
    EXPECT_EQ(w.text().substr(0, w.text().find("image")),
              "velmor map 1\nsource dir\\x5Csub\\x09name\\x1B.vlm\n");

    std::string error;
    auto map = vm::ProgramMap::parse(w.text(), error);
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(map->source_name, name);
    EXPECT_EQ(map->image_start, 0x100);
    EXPECT_EQ(map->image_size, 300);
    ASSERT_EQ(map->statements.size(), 1u);
    EXPECT_EQ(map->statements[0].address, 0x110);
    EXPECT_EQ(map->statements[0].size, 4);
    EXPECT_EQ(map->statements[0].line, 2);
    EXPECT_EQ(map->variable("x")->address, 0x106);
    EXPECT_EQ(map->constant("K")->value, -5);
    EXPECT_EQ(map->label(10)->address, 0x120);
    EXPECT_EQ(map->routine("square")->size, 8);
    ASSERT_EQ(map->routines.size(), 2u);
    EXPECT_EQ(map->routines[1].name, "");
    EXPECT_EQ(map->runtime_at(0x131)->name, "sine table");
}

} // namespace
