// The symbol table: lookup, creation with a cell, hidden names, line labels, FORGET.
#include <gtest/gtest.h>

#include "gen/emit.h"
#include "harness.h"
#include "parse/parse.h"
#include "symbols/symbols.h"

namespace {

// Checks the symbol table at two levels: some tests call the record functions directly and compare
// pointers and the data cursor, while others run whole programs and read the results from the
// machine. The direct tests share global state (the symbol list, the data area and the hidden-name
// counter), so they clear it here first. Expected values such as 0x106 and sym_0 hold only from
// that state.
void fresh() {
    areas_reset();
    symbols_reset();
    parser_reset(); // hidden names count from 0 again
}

TEST(Symbols, LookupFindsTheSameRecordAndReportsItsFields) {
    fresh();
    symbol_record *first = sym_define("x", stalloc(2), 1, 5);
    uint8_t *cell = first->cell;
    EXPECT_EQ(caddr(cell), 0x106);
    EXPECT_EQ(first->constant, 1);
    EXPECT_EQ(first->value, 5);
    EXPECT_EQ(first->type_tag, 0);
    EXPECT_EQ(first->should_routine, nullptr);
    EXPECT_EQ(cell[0] | cell[1], 0);
    symbol_record *second = variable_record("x"); // found, not defined again
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->cell, cell);
    EXPECT_EQ(second->constant, 1);
    EXPECT_EQ(second->value, 5);
    // Finding x again allocates nothing: the area still holds just the two bytes from stalloc(2).
    EXPECT_EQ(data_cursor - data_area, 2);
    EXPECT_EQ(symbol_list, first);
}

TEST(Symbols, NamesAreCaseSensitiveAndNewestFirst) {
    fresh();
    symbol_record *lower = variable_record("abc");
    symbol_record *upper = variable_record("ABC");
    EXPECT_NE(lower, upper);
    EXPECT_EQ(symbol_list, upper);
    EXPECT_EQ(upper->next, lower);
    EXPECT_EQ(sym_find("abc"), lower);
    EXPECT_EQ(sym_find("Abc"), nullptr);
}

TEST(Symbols, HiddenNamesAndLineLabels) {
    fresh();
    symbol_record *a = unnamed(), *b = unnamed();
    EXPECT_EQ(a->lexeme(), "sym_0");
    EXPECT_EQ(b->lexeme(), "sym_1");
    EXPECT_EQ(data_cursor - data_area, 4);
    symbol_record *l = line_number(10);
    EXPECT_EQ(l->lexeme(), "lino_10");
    EXPECT_EQ(line_number(10), l);
    // Two hidden cells and one label cell, two bytes each, make 6; the repeated line_number(10)
    // added none.
    EXPECT_EQ(data_cursor - data_area, 6);
}

TEST(Symbols, LongNames) {
    fresh();
    std::string name(200, 'q');
    symbol_record *r = variable_record(name);
    EXPECT_EQ(sym_find(name), r);
    EXPECT_EQ(sym_find(name.substr(1)), nullptr);
    // The second name is the constant's plus an x, so a lookup that cut or compared only a prefix
    // would confuse them. After the dot the constant is a byte offset: 4 lands at r + 3.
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
    // The forgotten x keeps its cell and its 1, still reachable through the saved address.
    EXPECT_EQ(p.machine->word(p.var("old")), 1);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
    // Without the star the last assignment declares nothing, and FORGET has left no x to assign
    // to.
    EXPECT_FALSE(compile("*x = 1; FORGET x; x = 2; FIN\n").ok);
}

// Records are found by name, whatever the token that names them: a word, or the rare other
// token that a declaration made a name.
TEST(Symbols, ManyNamesAndTokensThatAreNotWords) {
    fresh();
    std::vector<symbol_record *> records;
    for (int i = 0; i < 3000; i++) records.push_back(variable_record("w" + std::to_string(i)));
    for (int i = 0; i < 3000; i++) EXPECT_EQ(sym_find("w" + std::to_string(i)), records[i]);
    EXPECT_EQ(sym_find("w3000"), nullptr);
    EXPECT_EQ(sym_find("W1"), nullptr);
    EXPECT_EQ(sym_find(""), nullptr);
    // Here 5 names a variable holding 7, so 5 + 1 gives 8, not 6.
    Program p = run("* 5 = 7; *y = 5 + 1; FIN\n");
    ASSERT_TRUE(p.exited());
    EXPECT_EQ(p.var("y"), 8);
}

} // namespace
