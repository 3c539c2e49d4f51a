// The built-in functions: the code each one emits, and the values programs get from them in
// the machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// "x = <builtin>" with x at 0x11A and y at 0x11C: the target's address, the built-in's code
// (its final push folded into the store's pop ax) and the store.
std::string statement_code(const std::string &value) {
    // Returns the code of the whole program, not of the last statement alone, so callers search it
    // for the bytes they expect. x and y must stay the first two declarations, or their addresses
    // in the expected bytes would change.
    return code_hex("*x = 0 ; *y = 0 ; x = " + value + " ; FIN\n");
}

struct CodeCase {
    const char *value;
    const char *bytes; // from the target's `mov bx, x` to the store
};

TEST(Builtins, Code) {
    const std::string y = "BB 1C 01 FF 37 "; // y's value, the argument
    const std::string digit_loop = "31 D2 B9 0A 00 F7 F9 81 C2 30 00 88 17 4B 0B C0 75 EE ";
    const std::vector<CodeCase> cases = {
        {"poll tty", "B4 0B CD 21 32 E4 "},
        {"eof", "BB 16 01 FF 37 33 C0 89 07 58 "},
        {"gpos(y, 5)", "BB 1C 01 FF 37 B8 05 00 50 31 C9 5A B8 01 42 5B CD 21 "},
        {"sin y", "BB 1C 01 FF 37 58 BB 9E 01 FF D3 89 C8 "},
        {"cos y", "BB 1C 01 FF 37 58 BB DB 01 FF D3 89 C8 "},
        {"abs y", "BB 1C 01 FF 37 58 25 FF 7F "},
        {"asc y", "BB 1C 01 FF 37 58 25 7F 00 "},
        {"fix y", "BB 1C 01 FF 37 58 88 C4 32 C0 "},
        {"int y", "BB 1C 01 FF 37 58 88 E0 32 E4 "},
        {"fre y", "BB 1C 01 FF 37 58 A1 04 01 F7 D8 "},
        {"rnd(y)", "BB 1C 01 8B 07 BA 1D E5 F7 EA BA 19 36 01 D0 89 07 "},
    };
    for (const CodeCase &c : cases) {
        // The address 0x11A appears as 1A 01, low byte first. Each piece ends in a space so that
        // the joined text matches the spacing of the dump.
        std::string expected = std::string("BB 1A 01 53 ") + c.bytes + "5B 89 07 ";
        EXPECT_NE(statement_code(c.value).find(expected), std::string::npos)
            << c.value << "\n  expected " << expected << "\n  in " << statement_code(c.value);
    }

    // These sequences are joined at run time from the shared pieces above, so they need
    // std::string where the first table has plain literals.
    struct {
        const char *value;
        std::string bytes;
    } conversions[] = {
        {"stu y", y + "58 BB 14 01 " + digit_loop + "43 89 D8 "},
        {"str y", y + "58 50 3D 00 00 7F 02 F7 D8 BB 14 01 " + digit_loop +
                      "58 3D 00 00 7D 05 B0 2D 88 07 4B 43 89 D8 "},
        {"sif y", y + "58 50 32 E4 BA 27 00 F7 EA BB 14 01 B9 0A 00 "
                      "31 D2 F7 F9 81 C2 30 00 88 17 4B 81 FB 10 01 75 EF "
                      "BA 2E 00 88 17 4B 58 88 E0 32 E4 "
                      "31 D2 F7 F9 81 C2 30 00 88 17 4B 0B C0 75 F1 43 89 D8 "},
    };
    for (const auto &c : conversions) {
        std::string expected = "BB 1A 01 53 " + c.bytes + "5B 89 07 ";
        EXPECT_NE(statement_code(c.value).find(expected), std::string::npos)
            << c.value << "\n  expected " << expected << "\n  in " << statement_code(c.value);
    }
}

struct ValueCase {
    const char *expression;
    uint16_t value;
};

TEST(Builtins, Values) {
    // The argument takes in the whole expression after the name: "abs(2) - 3" is abs of -1, not 2
    // - 3. abs clears the top bit instead of negating, so 0xFFFF becomes 32767. asc keeps 7 bits:
    // 321 - 256 = 65. fix moves the low byte up and int moves the high byte down, so 300, or
    // 0x012C, gives 0x2C00, and 3.5, held as 0x0380, gives 3.
    const std::vector<ValueCase> cases = {
        {"abs 0 - 1", 32767}, {"abs 5", 5},         {"abs(2) - 3", 32767},
        {"asc 321", 65},      {"fix 3", 0x0300},    {"int 3.5", 3},
        {"fix 300", 0x2C00},  {"int fix 200", 200}, {"int (0 - 1)", 255},
    };
    // One program computes all the values; result i goes to byte 2 * i of v, so the 64 bytes have
    // room for 32 cases.
    std::string source = "*v * 64 = 0 ;\n";
    for (std::size_t i = 0; i < cases.size(); i++)
        source += "v." + std::to_string(2 * i) + " = " + cases[i].expression + " ;\n";
    Program p = run(source + "FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    EXPECT_EQ(p.machine->regs().sp, 0xFFFE);
    for (std::size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(p.machine->word(static_cast<uint16_t>(p.cell("v") + 2 * i)), cases[i].value)
            << cases[i].expression;
}

TEST(Builtins, FreeMemory) {
    Program p = run("*a = fre 0 ; *p = * 100 ; *b = fre 0 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    // The word at offset 4 of the image, low byte first, is the end of memory in use when the
    // program starts. The allocation of 100 bytes raises it at run time, which is why the second
    // reading is 100 lower.
    int end_of_image = p.compiled.image[4] | p.compiled.image[5] << 8;
    EXPECT_EQ(p.var("a"), 65536 - end_of_image);
    EXPECT_EQ(p.var("b"), p.var("a") - 100);
}

struct TextCase {
    const char *expression;
    const char *text;
};

TEST(Builtins, DecimalStrings) {
    // stu reads the word as unsigned and str as signed, so 0 - 1 is 65535 for stu. sif takes the
    // high byte as the whole part and multiplies the low byte by 39, slightly less than 10000 /
    // 256: for 1.5 that is 128 * 39 = 4992, hence "1.4992" and not "1.5000".
    const std::vector<TextCase> cases = {
        {"stu 0", "0"},         {"stu 65535", "65535"},      {"stu 0 - 1", "65535"},
        {"stu 1234", "1234"},   {"str 0 - 5", "-5"},         {"str 0", "0"},
        {"str 32767", "32767"}, {"str 0 - 32768", "-32768"}, {"str 40", "40"},
        {"sif 1.5", "1.4992"},  {"sif 0 + 1", "0.0039"},     {"sif fix 255", "255.0000"},
        {"sif 0", "0.0000"},
    };
    for (const TextCase &c : cases) {
        // Each expression gets a program of its own because a later conversion would overwrite the
        // text of an earlier one.
        Program p = run("*a = " + std::string(c.expression) + " ; FIN\n");
        ASSERT_TRUE(p.exited()) << c.expression << ": " << p.result.message;
        EXPECT_EQ(text_at(p, p.var("a"), 32), c.text) << c.expression;
        EXPECT_EQ(p.machine->regs().sp, 0xFFFE) << c.expression;
    }
}

TEST(Builtins, ConversionsShareTheBuffer) {
    Program p = run("*a = stu 12 ; *b = stu 345 ; FIN\n");
    ASSERT_TRUE(p.exited()) << p.result.message;
    // Digits are written backwards from byte 14 of the buffer at 0x106, so "12" starts at byte 13
    // and "345" at byte 12. Afterwards bytes 13 and 14 hold "45", which is what a still points to.
    EXPECT_EQ(p.var("a"), 0x106 + 13);
    EXPECT_EQ(p.var("b"), 0x106 + 12);
    EXPECT_EQ(text_at(p, p.var("a"), 32), "45"); // the second conversion wrote over the first
    EXPECT_EQ(text_at(p, p.var("b"), 32), "345");
}

struct DiagnosticCase {
    const char *value;
    const char *message;
};

TEST(Builtins, Diagnostics) {
    const std::vector<DiagnosticCase> cases = {
        {"poll x", "Error (token 'x', line 0): You can only poll the tty.\n"},
        {"gpos x", "Error (token 'x', line 0): Malformed way to use 'gpos'.\n"},
        {"gpos(x 1)", "Error (token '1', line 0): Malformed way to use 'gpos'.\n"},
        {"gpos(x, 1 ;", "Error (token ';', line 0): Malformed way to use 'gpos'.\n"},
        {"rnd x", "Error (token 'x', line 0): Need identifier in rnd().\n"},
        {"rnd(x ;", "Error (token ';', line 0): Missing ).\n"},
    };
    for (const DiagnosticCase &c : cases) {
        Compilation r = compile("*x = 0 ;\n*y = " + std::string(c.value) + " ;\nFIN\n");
        EXPECT_NE(r.diagnostics.find(c.message), std::string::npos)
            << c.value << ": " << r.diagnostics;
    }
}

} // namespace
