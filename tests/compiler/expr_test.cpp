// Expressions: values computed by running programs, and the bytes of the worked examples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// One program per case: the declarations, then the expression stored into r. Results are 16-bit
// words, so expected holds the wrapped value: 1 - 2 is written 65535, and 300 * 300 = 90000 is
// 24464 after 65536 is taken off.
struct ValueCase {
    const char *declarations; // statements before the one under test, each ending in ";"
    const char *expression;
    uint16_t expected;
};

// Each expression is stored into a fresh variable r by `*r = <expression>`.
const ValueCase value_cases[] = {
    // precedence and grouping
    {"", "1 + 2 * 3", 7},
    {"", "8 - 3 - 2", 3},
    {"", "(1 + 2) * 3", 9},
    {"", "1 + 2 << 1", 5},
    {"", "2 * 3 << 1", 12},
    {"", "2 < 3 = 1", 1},
    {"", "1 = 1 & 2 = 2", 1},
    {"", "! 0 & 0", 0},
    {"", "! 1 = 2", 1},
    {"", "1 = 1 | 0", 1},
    // arithmetic
    {"", "1 - 2", 65535},
    {"", "300 * 300", 24464},
    {"", "0 - 3 * 5", 65521},
    {"", "12 / 3", 0},
    {"", "3 / 12", 4},
    {"", "3 / 13", 4},
    {"", "2 / (0 - 8)", 32764}, // the dividend is zero-extended
    {"*a = 4; *b = 100;", "a / b", 25},
    // fixed point
    {"", "2.5", 0x0280},
    {"", "0.25", 0x0040},
    {"", "1.9999", 0x01FF},
    {"", "1.12345", 0x01FF},
    {"", "1.0", 0x0100},
    {"", "1.5 *. 2.0", 0x0300},
    {"", "1.0 /. 3.0", 0x0300},
    {"", "2.0 /. 1.0", 0x0080},
    {"", "1.5 *. 2.0 * 3", 0x0900},
    // comparisons, signed
    {"", "3 > 2", 1},
    {"", "2 > 3", 0},
    {"", "0 - 1 < 1", 1},
    {"", "1 < 0 - 1", 0},
    {"", "2 >= 2", 1},
    {"", "1 >= 2", 0},
    {"", "2 <= 2", 1},
    {"", "3 <= 2", 0},
    {"", "3 <> 2", 1},
    {"", "2 <> 2", 0},
    {"", "2 = 2", 1},
    {"", "2 = 3", 0},
    // prefixes and bitwise operators
    {"", "? 7", 1},
    {"", "? 0", 0},
    {"", "! 7", 0},
    {"", "! 0", 1},
    {"", "5 & 3", 1},
    {"", "5 | 3", 7},
    {"", "5 ~ 3", 6},
    {"", "1 << 4", 16},
    {"", "256 >> 4", 16},
    {"", "(0 - 1) >> 15", 1},
    // literals whose operand bytes look like push instructions
    {"", "1 + 20480", 20481},
    {"", "30000 - 20480", 9520},
    {"", "20480 = 20480", 1},
    {"", "21503 - 20480", 1023},
    {"", "30000 - 21503", 8497},
    {"", "2 * 20735", 41470},
    {"", "1 - 21248", 44289},
    {"", "21000 < 21001", 1},
    {"", "20992 / 20993", 1},
    {"", "0", 0},
    {"", "65535", 65535},
    {"", "65536", 0},
    {"", "4294967298", 2},
    {"", "1234567890123456789012345678901234567890", 2770}, // kept to 32 bits, low 16 exact
    {"CONST big = 4294967300; *a * 6 = 0; a.big = 5;", "a.4", 5},
    // variables and selectors
    {"*x = 77;", "x", 77},
    {"*x = 77; *p = ^x;", "p^", 77},
    {"*a * 10 = 0; a[4] = 9; *i = 4;", "a[i]", 9},
    {"*a * 10 = 0; a[4] = 9; *i = 2;", "a[i + i]", 9},
    {"CONST two = 2; *a * 6 = 0; a.two = 5;", "a.2", 5},
    {"*a * 6 = 0; a.2 = 5;", "a.0 + a.2", 5},
    {"*m * 8 = 0; m[2][4] = 3;", "m[6]", 3},
    {"*x = 7;", "x++", 7},
    {"*x = 7; *y = x++;", "x", 8},
    {"*x = 7;", "x--", 7},
    {"*x = 7; *y = x--;", "x", 6},
    {"*x = 7; *y = x++ --;", "x * 10 + y", 77},
    {"*x = 7; *y = x++ + x;", "y", 15},
    // routines, calls and arguments
    {"*f = { yield 42 };", "call f", 42},
    {"*f = { yield #0 - #1 };", "call f(10, 3)", 7},
    {"*f = { yield #(1) };", "call f(10, 20)", 20},
    {"*f = { yield #(0) * 100 + #1 };", "call f(3, 4)", 304},
    {"CONST one = 1; *f = { yield #one };", "call f(10, 20)", 20},
    {"*f = { *g = { yield #0 * 2 }; yield call g(#0) + 1 };", "call f(5)", 11},
    {"*f = { yield #0 + 1 };", "call f(call f(call f(1)))", 4},
    {"", "call { yield #0 * #1 }(6, 7)", 42},
    {"*f = INLINE { 90 184 42 0 80 82 };", "call f", 42},
    {"*f = INLINE 90 184 42 0 80 82 };", "call f", 42},
    {"*f = INLINE { 90 440 42 0 80 82 };", "call f", 42}, // a byte's low 8 bits
    {"", "Ypush(7) + Ypop()", 7},
    {"", "Ypush(3, 4) - Ypop()", 65535},
    {"*p = * 10; *q = * 10;", "q - p", 10},
    {"*p = * 10; *q = * 0;", "q - p", 10},
};

// Every case is compiled and run as a program of its own, so nothing carries over between cases. A
// program that does not exit ends the whole loop, while a wrong value is only recorded; the trace
// prints the source either way.
TEST(Expressions, ValuesByRunning) {
    for (const ValueCase &c : value_cases) {
        std::string source = std::string(c.declarations) + " *r = " + c.expression + " ; FIN\n";
        SCOPED_TRACE(source);
        Program p = run(source);
        ASSERT_TRUE(p.exited()) << p.result.message;
        EXPECT_EQ(p.var("r"), c.expected);
        // The stack pointer has to be back at the top of the segment. An expression that leaves a
        // word behind, or pops one too many, shows here even when r is right.
        EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
    }
}

// A number longer than the token buffer has the value of the digits the buffer keeps.
TEST(Expressions, OverlongNumberHasTheValueOfItsKeptDigits) {
    Program p = run_permissive("*r = " + std::string(300, '7') + " ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    // A run of n sevens is 7 * (10^n - 1) / 9, and 10^255 is a multiple of 65536, so nine times
    // the low word must be -7 modulo 65536: 9 * 7281 = 65529.
    EXPECT_EQ(p.var("r"), 7281); // 255 sevens, kept to 32 bits
    EXPECT_NE(p.compiled.diagnostics.find("Token longer than 255 characters"), std::string::npos);
}

// The right operand of every binary operator across the literals whose high byte is a
// push opcode (0x50 to 0x53).
TEST(Expressions, PushLikeLiteralsOnTheRight) {
    // Pairs an operator's spelling with a C++ model of it, which supplies the expected word.
    struct Op {
        const char *text;
        uint16_t (*value)(uint16_t left, uint16_t right);
    };
    // The slash divides the right operand by the left, so with 7 on the left and 20480 on the
    // right the model gives 2925. The language compares signed and these lambdas unsigned; both
    // agree here because 7 and the literals all lie below 32768.
    const Op ops[] = {
        {"+", [](uint16_t l, uint16_t r) { return uint16_t(l + r); }},
        {"-", [](uint16_t l, uint16_t r) { return uint16_t(l - r); }},
        {"*", [](uint16_t l, uint16_t r) { return uint16_t(l * r); }},
        {"/", [](uint16_t l, uint16_t r) { return uint16_t(r / l); }},
        {"&", [](uint16_t l, uint16_t r) { return uint16_t(l & r); }},
        {"|", [](uint16_t l, uint16_t r) { return uint16_t(l | r); }},
        {"~", [](uint16_t l, uint16_t r) { return uint16_t(l ^ r); }},
        {"=", [](uint16_t l, uint16_t r) { return uint16_t(l == r); }},
        {"<>", [](uint16_t l, uint16_t r) { return uint16_t(l != r); }},
        {"<", [](uint16_t l, uint16_t r) { return uint16_t(l < r); }},
        {">=", [](uint16_t l, uint16_t r) { return uint16_t(l >= r); }},
    };
    // The left operand sits in a variable, so that the literal under test is the right operand
    // alone. All cases go into one source and are compiled together.
    std::string source = "*l = 7;";
    std::vector<uint16_t> expected;
    int n = 0;
    for (const Op &op : ops) {
        // 20480 is 0x5000 and 21503 is 0x53FF. Steps of 97 give eleven literals, 20480 to 21450,
        // so each of the four high bytes is met with differing low bytes.
        for (int v = 20480; v <= 21503; v += 97) {
            source +=
                " *v" + std::to_string(n++) + " = l " + op.text + " " + std::to_string(v) + ";";
            // The 7 must stay equal to the value given to l in the source. Pushing in the same
            // order as n counts keeps expected[i] beside the variable v followed by i.
            expected.push_back(op.value(7, static_cast<uint16_t>(v)));
        }
    }
    // Here both operands are such literals, one from each end of the range: 20480 + 21503 = 41983.
    source += " *e = 20480 + 21503; FIN\n";
    Program p = run(source);
    ASSERT_TRUE(p.exited()) << p.result.message;
    for (int i = 0; i < n; i++)
        EXPECT_EQ(p.var("v" + std::to_string(i)), expected[static_cast<std::size_t>(i)])
            << "case " << i;
    EXPECT_EQ(p.var("e"), 41983);
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
}

// Selectors apply before the address is taken, so ^x.2 is the address of x plus two bytes. Cells
// are two bytes wide and laid out in order of declaration, which makes that the cell of y.
TEST(Expressions, AddressPrefix) {
    Program p = run("*x = 1; *y = 0; *a = ^x; *b = ^x.2; FIN\n");
    ASSERT_TRUE(p.exited());
    EXPECT_EQ(p.var("a"), p.cell("x"));
    EXPECT_EQ(p.var("b"), p.cell("x") + 2);
    EXPECT_EQ(p.var("b"), p.cell("y"));
}

TEST(Expressions, AdjacentStringsFormOneString) {
    Program p = run("*s = \"AB\" \"CD\"; *t = \"\"; FIN\n");
    ASSERT_TRUE(p.exited());
    uint16_t at = p.var("s");
    std::string text;
    for (uint16_t i = 0; i < 5; i++) text += static_cast<char>(p.machine->byte(at + i));
    // The length is given so that the terminating zero takes part in the comparison; a string
    // built from the bare literal would stop before it.
    EXPECT_EQ(text, std::string("ABCD\0", 5));
    EXPECT_EQ(p.var("t"), at + 5 + 2); // five bytes for both literals, then t's cell
}

TEST(Expressions, AllocationStartsAtTheEndOfTheImage) {
    Program p = run("*p = * 10; *q = * 10; FIN\n");
    ASSERT_TRUE(p.exited());
    const std::vector<uint8_t> &image = p.compiled.image;
    // The word at offset 4 of the image, low byte first, holds the address where allocation
    // starts. A COM image is loaded at 0x100, so the end of the image is 0x100 plus its size, and
    // the second block follows the first by the ten bytes asked for.
    EXPECT_EQ(p.var("p"), image[4] | image[5] << 8);
    EXPECT_EQ(p.var("p"), 0x100 + image.size());
    EXPECT_EQ(p.var("q"), p.var("p") + 10);
}

// Each number in the list makes one byte of code, and 20000 of them are more than the area takes.
// The compiler has to stop with its message and report failure.
TEST(Expressions, InlineCodeStaysInsideTheCodeArea) {
    std::string bytes;
    for (int i = 0; i < 20000; i++) bytes += "144 ";
    Compilation c = compile("*f = INLINE { " + bytes + "} FIN\n");
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.diagnostics.find("Code area full"), std::string::npos) << c.diagnostics;
}

// --- bytes of the worked examples ---------------------------------------------------------

const std::string prologue = "B8 0E 00 A3 18 01 ";
// xor al, al; mov ah, 4Ch; int 21h: the DOS call that ends the program with status 0. Unlike the
// prologue it has no trailing space, because it closes the expected text.
const std::string exit_code = "32 C0 B4 4C CD 21";

// The address of n, 0x11A, is loaded into bx and pushed before the value is computed. Then 3 goes
// into ax, pop bx brings the address back, and 89 07 stores ax through it.
TEST(ExpressionBytes, Declaration) {
    EXPECT_EQ(code_hex("*n = 3 FIN\n"), prologue + "BB 1A 01 53 B8 03 00 5B 89 07 " + exit_code);
}

TEST(ExpressionBytes, ReferenceWithSelectors) {
    // a at 0x11A, i at 0x11C; the address flag keeps the reference's final push.
    std::string code = code_hex("*a = 0; *i = 0; *r = ^a.2[i]^ + 0 FIN\n");
    // The selector .2 becomes add bx, 2. That address is pushed while the index i is fetched, then
    // popped and the index added; 8B 07 is the load for the trailing ^. The push and 33 C0 after
    // it begin the + 0.
    EXPECT_NE(code.find("BB 1A 01 81 C3 02 00 53 BB 1C 01 FF 37 58 5B 01 C3 8B 07 50 33 C0"),
              std::string::npos)
        << code;
}

TEST(ExpressionBytes, AdditionOfALiteral) {
    // The value of a waits on the stack while 1 is loaded into ax, then pop dx and add ax, dx join
    // them. The last pop bx takes the address of r, pushed before the expression began.
    std::string code = code_hex("*a = 0; *r = a + 1 FIN\n");
    EXPECT_NE(code.find("BB 1A 01 FF 37 B8 01 00 5A 01 D0 5B 89 07"), std::string::npos) << code;
}

TEST(ExpressionBytes, ZeroAndFixedPointLiterals) {
    // Zero is made with xor ax, ax instead of a load. For 1.0 the whole part is loaded into al,
    // moved to ah, and al is cleared, giving 0x0100: whole part in the high byte, fraction in the
    // low one.
    std::string code = code_hex("*r = 0 + 1.0 FIN\n");
    EXPECT_NE(code.find("33 C0 50 B8 01 00 88 C4 32 C0 5A 01 D0"), std::string::npos) << code;
}

TEST(ExpressionBytes, RoutineLiterals) {
    // The routine is the last thing in the data area.
    auto tail = [](const std::string &source, std::size_t n) {
        std::string data = data_hex(source);
        // n bytes print as n pairs of digits with n - 1 spaces between them, which is 3n - 1
        // characters: 5 for the two bytes 90 C3.
        return data.substr(data.size() - (3 * n - 1));
    };
    EXPECT_EQ(tail("*f = { } FIN\n", 2), "90 C3");
    EXPECT_EQ(tail("*f = INLINE { 180 2 205 33 } FIN\n", 6), "90 B4 02 CD 21 C3");
    // 255 208 is FF D0, call ax, yet the expected end is FF E0, jmp ax, with no ret after it: the
    // code jumped to returns straight to the routine's caller.
    EXPECT_EQ(tail("*f = INLINE 255 208 } FIN\n", 3), "90 FF E0");
}

// The store's pop ax turns the final push dx into mov ax, dx.
TEST(ExpressionBytes, CallFrame) {
    // After the old bp is pushed, bp is set to sp plus two bytes for each argument: 0 here, 4 in
    // the call with two. The result is popped into dx before bp is restored, and the second call
    // then drops its arguments with two pop ax.
    std::string none = code_hex("*f = { }; *r = call f FIN\n");
    EXPECT_NE(none.find("5B 55 8B C4 05 00 00 8B E8 FF D3 5A 5D 89 D0"), std::string::npos) << none;
    std::string two = code_hex("*f = { }; *r = call f(1, 2) FIN\n");
    EXPECT_NE(two.find("5B 50 55 8B C4 05 04 00 8B E8 FF D3 5A 5D 58 58 89 D0"), std::string::npos)
        << two;
}

TEST(ExpressionBytes, AdjacentStringsShareOneTerminator) {
    // Skips 22 bytes at three characters each: the 20 bytes of program cells and the two of s
    // itself. What is left must be one run of characters with a single zero at its end.
    EXPECT_EQ(data_hex("*s = \"AB\" \"CD\" FIN\n").substr(3 * 22), "41 42 43 44 00");
}

// --- nesting ---------------------------------------------------------------------------

TEST(Nesting, RealisticDepthsCompile) {
    // Each of the 300 levels adds 1 to the innermost 0, so the value also proves that no level was
    // lost. The nested routines below are only compiled and stored, not called.
    Program p = run("*r = " + repeat("(1 + ", 300) + "0" + repeat(")", 300) + " FIN\n");
    ASSERT_TRUE(p.exited());
    EXPECT_EQ(p.var("r"), 300);
    Program q = run("*f = " + repeat("{ *g = ", 100) + "0" + repeat(" }", 100) + " FIN\n");
    ASSERT_TRUE(q.exited());
}

// Each source nests through a different construct, because each may recurse through the parser by
// its own path. The closing brackets are left out: the compiler has to give up long before it
// would need them.
TEST(Nesting, TooDeepFailsOnce) {
    const int deep = 100000;
    const std::vector<std::string> sources = {
        "*r = " + repeat("(", deep) + "1 FIN\n",
        "*r = " + repeat("{ *r = ", deep) + "1 FIN\n",
        "*a = 0; *r = " + repeat("a[", deep) + "1 FIN\n",
        "*r = " + repeat("call ", deep) + "1 FIN\n",
        "*r = " + repeat("! (", deep) + "1 FIN\n",
        repeat("if 1 { ", deep) + " FIN\n",
        "*r = " + repeat("abs ", deep) + "1 FIN\n",
    };
    for (const std::string &source : sources) {
        Compilation c = compile(source);
        EXPECT_FALSE(c.ok) << source.substr(0, 20);
        const std::string message = "Nesting deeper than 1000 levels.\n";
        std::size_t at = c.diagnostics.find(message);
        EXPECT_NE(at, std::string::npos) << c.diagnostics.substr(0, 300);
        // Searching again from just past the first match shows that the message is not repeated as
        // the parser backs out of its levels.
        EXPECT_EQ(c.diagnostics.find(message, at + 1), std::string::npos);
    }
}

} // namespace
