// The sine table and the sine and cosine routines: their bytes in the data area, that a
// program carries them once, and the values they compute in the machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/emit.h"
#include "gen/runtime.h"
#include "harness.h"
#include "scan/scanner.h"

namespace {

constexpr int TRIG_BYTES = 128 + 61 + 18;

// The areas as the driver leaves them: the three program cells allocated.
void fresh() {
    areas_reset();
    trig_reset();
    compile_failed = false;
    diagnostics.clear();
    stalloc(20);
}

TEST(Trig, TableAndRoutinesBytes) {
    fresh();
    g_mov_ax(5); // code already in the area stays where it is
    uint8_t *code_before = code_cursor;
    runtime_trig();
    EXPECT_EQ(code_cursor, code_before);
    EXPECT_EQ(at_label_point, 0);
    EXPECT_EQ(trig_installed, 1);
    ASSERT_EQ(data_cursor - data_area, 20 + TRIG_BYTES);
    EXPECT_EQ(caddr(trig_table), 0x11A);
    EXPECT_EQ(caddr(sin_routine), 0x11A + 128);
    EXPECT_EQ(caddr(cos_routine), 0x11A + 128 + 61);

    const int trigtab[64] = {0,   24,  49,  73,  98,  122, 146, 170, 195, 219, 242, 266, 290,
                             313, 336, 359, 382, 405, 427, 449, 471, 492, 514, 534, 555, 575,
                             595, 615, 634, 653, 671, 689, 707, 724, 740, 757, 773, 788, 803,
                             817, 831, 844, 857, 870, 881, 893, 903, 914, 923, 932, 941, 949,
                             956, 963, 970, 975, 980, 985, 989, 992, 995, 997, 998, 999};
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(trig_table[2 * i] | trig_table[2 * i + 1] << 8, trigtab[i]) << i;

    EXPECT_EQ(hex(sin_routine, cos_routine),
              "32 E4 31 DB 31 D2 3C 3F 77 11 88 C3 D0 E3 81 C3 1A 01 8B 0F 09 D2 74 02 F7 D9 "
              "C3 3C 7F 77 07 B3 7F 29 C3 E9 E6 FF 3C BF 77 08 2C 80 BA 00 80 E9 D8 FF B3 FF "
              "29 C3 BA 00 80 E9 D0 FF C3");
    EXPECT_EQ(hex(cos_routine, data_cursor),
              "3C C0 72 07 2C C0 BB 9A 01 FF E3 04 40 BB 9A 01 FF E3");
    EXPECT_EQ(hex(code_area, code_cursor), "B8 05 00");
}

TEST(Trig, SecondCallEmitsNothing) {
    fresh();
    runtime_trig();
    uint8_t *data_end = data_cursor, *table = trig_table;
    runtime_trig();
    EXPECT_EQ(data_cursor, data_end);
    EXPECT_EQ(trig_table, table);
}

TEST(Trig, ResetForgetsTheRoutines) {
    fresh();
    runtime_trig();
    trig_reset();
    EXPECT_EQ(trig_installed, 0);
    EXPECT_EQ(trig_table, nullptr);
    EXPECT_EQ(sin_routine, nullptr);
    EXPECT_EQ(cos_routine, nullptr);
}

// A program's data area without the trigonometry, for comparing lengths.
std::size_t data_length(const std::string &source) { return data_of(compile(source)).size(); }

TEST(Trig, OncePerProgram) {
    std::size_t plain = data_length("*a = 1 ; *b = 2 ; FIN\n");
    std::size_t once = data_length("*a = sin 1 ; *b = 2 ; FIN\n");
    std::size_t many =
        data_length("*a = sin 1 ; *b = cos 2 ; a = sin a + cos b ; b = cos sin 3 ; FIN\n");
    EXPECT_EQ(once, plain + TRIG_BYTES);
    EXPECT_EQ(many, plain + TRIG_BYTES);
    EXPECT_EQ(data_length("*a = abs 1 ; *b = 2 ; FIN\n"), plain);
}

// First use inside a routine literal: the routines go to the data area ahead of the routine,
// whose code is not disturbed, and the routine computes with them.
TEST(Trig, FirstUseInsideARoutineLiteral) {
    Program p = run("*r = 0 ; *f = { r = cos 128 } ; do f ; *c = sin 32 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(static_cast<int16_t>(p.var("r")), -999);
    EXPECT_EQ(p.var("c"), 707);
    // r and f at 0x11A and 0x11C, then the table, the two routines, and f's routine.
    EXPECT_EQ(p.machine->word(0x11E + 2 * 32), 707);
    EXPECT_EQ(p.var("f"), 0x11E + TRIG_BYTES);
    EXPECT_EQ(p.machine->byte(p.var("f")), 0x90);
}

struct Value {
    int angle, expected;
};

// Compiles `word` of every angle into consecutive words of one array and reads them back.
void expect_values(const char *word, const std::vector<Value> &cases) {
    std::string source = "*v * 64 = 0 ;\n";
    for (std::size_t i = 0; i < cases.size(); i++)
        source += "v." + std::to_string(2 * i) + " = " + word + " " +
                  std::to_string(cases[i].angle) + " ;\n";
    Program p = run(source + "FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
    for (std::size_t i = 0; i < cases.size(); i++) {
        auto at = static_cast<uint16_t>(p.cell("v") + 2 * i);
        EXPECT_EQ(static_cast<int16_t>(p.machine->word(at)), cases[i].expected)
            << word << " " << cases[i].angle;
    }
}

TEST(Trig, SineValues) {
    // 256 and 288: the high byte of the angle does not count.
    expect_values("sin", {{0, 0},
                          {32, 707},
                          {63, 999},
                          {64, 999},
                          {65, 998},
                          {96, 689},
                          {127, 0},
                          {128, 0},
                          {160, -707},
                          {192, -999},
                          {224, -689},
                          {255, 0},
                          {256, 0},
                          {288, 707}});
}

TEST(Trig, CosineValues) {
    expect_values("cos", {{0, 999}, {64, 0}, {128, -999}, {192, 0}, {255, 999}, {256, 999}});
}

// Every angle against the quarter-wave folding: a, 127 - a, a - 128 (negated), 255 - a
// (negated), and cos a = sin (a + 64).
TEST(Trig, WholeTurnFollowsTheTable) {
    const int table[64] = {0,   24,  49,  73,  98,  122, 146, 170, 195, 219, 242, 266, 290,
                           313, 336, 359, 382, 405, 427, 449, 471, 492, 514, 534, 555, 575,
                           595, 615, 634, 653, 671, 689, 707, 724, 740, 757, 773, 788, 803,
                           817, 831, 844, 857, 870, 881, 893, 903, 914, 923, 932, 941, 949,
                           956, 963, 970, 975, 980, 985, 989, 992, 995, 997, 998, 999};
    auto sine = [&](int a) {
        if (a < 64) return table[a];
        if (a < 128) return table[127 - a];
        if (a < 192) return -table[a - 128];
        return -table[255 - a];
    };
    Program p = run("*v * 1024 = 0 ; *a = 0 ; *p = 0 ; p = ^v ;\n"
                    "while a < 256 { p^ = sin a ; p += 2 ; p^ = cos a ; p += 2 ; a += 1 } ;\n"
                    "FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    for (int a = 0; a < 256; a++) {
        auto at = static_cast<uint16_t>(p.cell("v") + 4 * a);
        EXPECT_EQ(static_cast<int16_t>(p.machine->word(at)), sine(a)) << "sin " << a;
        EXPECT_EQ(static_cast<int16_t>(p.machine->word(at + 2)), sine((a + 64) % 256))
            << "cos " << a;
    }
}

} // namespace
