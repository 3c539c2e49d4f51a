// The symbol table: lookup, creation with a cell, hidden names, line labels, FORGET.
#include <gtest/gtest.h>

#include "emit/emit.h"
#include "harness.h"
#include "symbols/symbols.h"

namespace {

void fresh() {
    emit_reset();
    symbols_reset();
}

TEST(Symbols, LookupFindsTheSameRecordAndReportsItsFields) {
    fresh();
    int constant = 1, value = 5;
    symbol_record *first = nullptr, *second = nullptr;
    uint8_t *cell = sym_addr("x", constant, value, first);
    EXPECT_EQ(caddr(cell), 0x106);
    EXPECT_EQ(first->constant, 1);
    EXPECT_EQ(first->value, 5);
    EXPECT_EQ(first->type_tag, 0);
    EXPECT_EQ(first->should_routine, nullptr);
    EXPECT_EQ(cell[0] | cell[1], 0);
    constant = 0;
    value = 9;
    EXPECT_EQ(sym_addr("x", constant, value, second), cell);
    EXPECT_EQ(second, first);
    EXPECT_EQ(constant, 1); // the record's, not the caller's
    EXPECT_EQ(value, 5);
    EXPECT_EQ(dp - d, 2);
    EXPECT_EQ(head, first);
}

TEST(Symbols, NamesAreCaseSensitiveAndNewestFirst) {
    fresh();
    int c = 0, v = 0;
    symbol_record *lower = nullptr, *upper = nullptr;
    sym_addr("abc", c, v, lower);
    sym_addr("ABC", c, v, upper);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(head, upper);
    EXPECT_EQ(upper->next, lower);
    EXPECT_TRUE(sym_exists("abc"));
    EXPECT_FALSE(sym_exists("Abc"));
}

TEST(Symbols, HiddenNamesAndLineLabels) {
    fresh();
    symbol_record *a = unnamed(), *b = unnamed();
    EXPECT_EQ(a->lexeme, "sym_0");
    EXPECT_EQ(b->lexeme, "sym_1");
    EXPECT_EQ(dp - d, 4);
    symbol_record *l = line_number(10);
    EXPECT_EQ(l->lexeme, "lino_10");
    EXPECT_EQ(line_number(10), l);
    EXPECT_EQ(dp - d, 6);
}

TEST(Symbols, LongNames) {
    fresh();
    std::string name(200, 'q');
    int c = 0, v = 0;
    symbol_record *r = nullptr;
    sym_addr(name, c, v, r);
    EXPECT_TRUE(sym_exists(name));
    EXPECT_FALSE(sym_exists(name.substr(1)));
    Program p =
        run("CONST " + name + " = 3; *" + name + "x = 0; *r * 8 = 0; r." + name + " = 4 FIN\n");
    ASSERT_TRUE(p.exited());
    EXPECT_EQ(p.machine->word(static_cast<uint16_t>(p.cell("r") + 3)), 4);
}

TEST(Symbols, ForgetMakesANewVariableOfTheSameName) {
    Program p = run("*x = 1; *old = ^x; FORGET x; *x = 2; *new = ^x; *y = old^; FIN\n");
    ASSERT_TRUE(p.exited());
    EXPECT_NE(p.var("old"), p.var("new"));
    EXPECT_EQ(p.var("y"), 1);
    EXPECT_EQ(p.var("x"), 2);
    EXPECT_EQ(p.machine->word(p.var("old")), 1);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
    EXPECT_FALSE(compile("*x = 1; FORGET x; x = 2; FIN\n").ok);
}

} // namespace
