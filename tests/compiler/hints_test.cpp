// The hints that say what to change: for each first mistake a newcomer makes, the report stays
// as it is and the hint names the change, at its own place; where the tokens do not show the
// cause for certain, there is none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

struct HintCase {
    std::string source;
    std::string report; // the first report, as it always was
    // Each hint as "kind LINE:COLUMN message"; none where no rule is sure.
    std::vector<std::string> hints;
};

std::string shown(const DiagnosticHint &h) {
    return std::string(hint_kind_name(h.kind)) + " " + std::to_string(h.place.line) + ":" +
           std::to_string(h.place.column) + " " + h.message;
}

TEST(Hints, SayWhatToChangeAndOnlyWhenSure) {
    const HintCase cases[] = {
        // A missing ";": the next line is read as more of the statement, or ends the list.
        {"*score = 0\n*lives = 3;\nFIN\n",
         "Error (token 'lives', line 0): Unrecognized primitive.\n",
         {"help 1:10 add `;` at the end of line 1: the statement there ends without one, so the "
          "`*` that follows is read as a multiplication"}},
        {"*x = 0\nfor x = 1 to 10 { }\nFIN\n",
         "Error (token 'for', line 0): Could not find FIN.\n",
         {"help 1:6 add `;` at the end of line 1: the statement there ends without one, so the "
          "list of statements ends with it"}},
        {"*x = 1;\nprint stu x, EoL\n*y = 2;\nFIN\n",
         "Error (token '*', line 0): Could not find FIN.\n",
         {"help 2:16 add `;` at the end of line 2: the statement there ends without one, so the "
          "list of statements ends with it"}},
        // Misspelt and mis-cased keywords and names.
        {"prnt \"score \"\nFIN\n",
         "Error (token 'prnt', line 0): Expected identifier.\n",
         {"help 1:1 did you mean `print`? `prnt` is not a keyword"}},
        {"*a = 1;\nPrint stu a\nFIN\n",
         "Error (token 'Print', line 0): Expected identifier.\n",
         {"help 2:1 did you mean `print`? `Print` is not a keyword (keywords are "
          "case-sensitive)"}},
        {"*counter = 1;\nprint stu counter + count\nFIN\n",
         "Error (token 'count', line 0): Unrecognized primitive.\n",
         {"note 2:21 `count` is not declared", "help 2:21 did you mean `counter`?"}},
        {"*total = 1;\nprint stu Total\nFIN\n",
         "Error (token 'Total', line 0): Unrecognized primitive.\n",
         {"note 2:11 `Total` is not declared",
          "help 2:11 did you mean `total`? (names are case-sensitive)"}},
        // Given a value, a word is a variable, though it is one edit from the keyword "cut".
        {"*a = 1;\ncnt = 2;\nFIN\n",
         "Error (token 'cnt', line 0): Expected identifier.\n",
         {"note 2:1 `cnt` is not declared",
          "help 2:1 declare it before its first use, with `*cnt = ...`"}},
        // A character that starts no token ends the source for the parser.
        {"*my_score = 5;\nFIN\n",
         "Error (token '', line 0): What kind of assignment is this supposed to be?.\n",
         {"note 1:4 the character `_` cannot stand outside a string or a comment: the compiler "
          "takes it for the end of the source"}},
        {"*a = 1;\nprint stu a % 5\nFIN\n",
         "Error (token '', line 0): Could not find FIN.\n",
         {"note 2:13 the character `%` cannot stand outside a string or a comment: the compiler "
          "takes it for the end of the source"}},
        // Strings: one closed only by the next line's quote, one never closed.
        {"print \"hello, EoL;\nprint \"bye\"\nFIN\n",
         "Error (token 'bye', line 0): Could not find FIN.\n",
         {"note 1:7 the string that opens here is closed only on line 2: a string runs across "
          "line ends up to the next `\"`"}},
        {"*s = \"abc\nFIN\n",
         "Error (token '', line 0): Unrecognized primitive.\n",
         {"note 1:6 the string that opens here is never closed: it runs to the end of the file"}},
        // The brace that a "Missing }" belongs to: the later statements went into its block.
        {"*i = 0;\nfor i = 1 to 3 { print stu i, EoL ;\nprint \"done\", EoL\nFIN\n",
         "Error (token 'FIN', line 0): Missing }.\n",
         {"note 2:16 the `{` that opens here, on line 2, is not closed"}},
        // "call" gives a value; "do" runs a routine as a statement.
        {"*f = { };\ncall f;\nFIN\n",
         "Error (token 'call', line 0): Expected identifier.\n",
         {"help 2:1 `call` gives a routine's result, for an expression: to run `f` as a "
          "statement, write `do f`, or `do f DISCARD` if it yields a value"}},
        {"*f = { };\nif 1 then call f(2);\nFIN\n",
         "Error (token 'call', line 0): Expected identifier.\n",
         {"help 2:11 `call` gives a routine's result, for an expression: to run `f` as a "
          "statement, write `do f(...)`, or `do f(...) DISCARD` if it yields a value"}},
        // "()" is not an empty list of arguments.
        {"*f = { yield 3 };\n*a = call f();\nFIN\n",
         "Error (token ')', line 0): Unrecognized primitive.\n",
         {"help 2:12 a routine called without arguments takes no parentheses: write `call f`"}},
        {"*f = { };\ndo f ( );\nFIN\n",
         "Error (token ')', line 0): Unrecognized primitive.\n",
         {"help 2:6 a routine called without arguments takes no parentheses: write `do f`"}},
        // No negative literals; after a tighter operator the difference needs parentheses.
        {"*a = 0;\na = -5\nFIN\n",
         "Error (token '-', line 0): Unrecognized primitive.\n",
         {"help 2:5 there is no unary minus: write `0 - 5`"}},
        {"*a = 0;\na = 3 * -2.5;\nFIN\n",
         "Error (token '-', line 0): Unrecognized primitive.\n",
         {"help 2:9 there is no unary minus: write `(0 - 2.5)`"}},
        {"*a = 0;\na = -a;\nFIN\n",
         "Error (token '-', line 0): Unrecognized primitive.\n",
         {"help 2:5 there is no unary minus: write `0 - a`"}},
        // An array's declaration without its value.
        {"*grid * 20;\nFIN\n",
         "Error (token ';', line 0): What kind of assignment is this supposed to be?.\n",
         {"help 1:11 an array's declaration gives its first word a value: write `*grid * 20 = "
          "0`; the size counts bytes (20 bytes, 10 words)"}},
        {"*row * 21\nFIN\n",
         "Error (token 'FIN', line 0): What kind of assignment is this supposed to be?.\n",
         {"help 2:1 an array's declaration gives its first word a value: write `*row * 21 = "
          "0`; the size counts bytes (21 bytes)"}},
        // STRONG between variables of different TYPEs: which they are, and what to change.
        {"CONST m = 1, ft = 2;\n*a = 0; *b = 0;\na TYPE = m; b TYPE = ft;\nb STRONG = a;\nFIN\n",
         "Error (token ';', line 0): Type mismatch.\n",
         {"note 4:13 `STRONG` copies only between variables of the same TYPE: `b` has the TYPE "
          "of `ft` (line 3) and `a` has the TYPE of `m` (line 3)",
          "help 4:13 if `b` and `a` hold the same kind of value, give both the same TYPE; if "
          "not, convert the value and store it with `=`"}},
        {"CONST m = 1;\n*a = 0;\na TYPE = m;\n*b STRONG = a;\nFIN\n",
         "Error (token ';', line 0): Type mismatch.\n",
         {"note 4:14 `STRONG` copies only between variables of the same TYPE: `b` has no TYPE "
          "and `a` has the TYPE of `m` (line 3)",
          "help 4:14 give `b` a TYPE before the copy, `b TYPE = m` if it holds the same kind "
          "of value as `a`"}},
        {"CONST m = 1;\n*a = 0; *b = 0;\na TYPE = m; b TYPE = a;\nb STRONG = a;\nFIN\n",
         "Error (token ';', line 0): Type mismatch.\n",
         {"note 4:13 `STRONG` copies only between variables of the same TYPE: `b` has no TYPE "
          "and `a` has the TYPE of `m` (line 3)",
          "note 3:22 `TYPE =` takes a constant: `a` is a variable, so this gives `b` no TYPE",
          "help 4:13 write `b TYPE = m` to give `b` the TYPE of `a`"}},
        // "FIN" mis-cased ends the list of statements.
        {"print \"a\"\nfin\n",
         "Error (token 'fin', line 0): Could not find FIN.\n",
         {"help 2:1 did you mean `FIN`? `fin` is not a keyword (keywords are case-sensitive)"}},
        {"*fin = 1;\nprint \"a\"\nfin = 2;\nFIN\n", // a declared name, though near "FIN"
         "Error (token 'fin', line 0): Could not find FIN.\n",
         {"help 2:9 add `;` at the end of line 2: the statement there ends without one, so the "
          "list of statements ends with it"}},
        {"*a = 1;\nprint stu a\nEND\n",
         "Error (token 'END', line 0): Could not find FIN.\n",
         {"help 3:1 a program ends with `FIN`: write `FIN` in place of `END`"}},
        // The last token without a line end after it.
        {"print \"x\";\nFIN",
         "Error (token '', line 0): Could not find FIN.\n",
         {"help 2:1 the last token, `FIN`, runs into the end of the file and is lost: end the "
          "file with a line end"}},

        // No rule is sure: nothing is said.
        {"*abc = 1; *abd = 2;\nprint stu abx\nFIN\n", // two names and "abs" as near
         "Error (token 'abx', line 0): Unrecognized primitive.\n",
         {}},
        {"*a = 1;\nbb = 2;\nFIN\n", // too short to be a slip for "by"
         "Error (token 'bb', line 0): Expected identifier.\n",
         {"note 2:1 `bb` is not declared",
          "help 2:1 declare it before its first use, with `*bb = ...`"}},
        {"prt \"x\"\nFIN\n", // too far from "print" for a word this short
         "Error (token 'prt', line 0): Expected identifier.\n",
         {"note 1:1 `prt` is not declared"}},
        {"*b = 0; *a = 1 +\nprint stu b;\nFIN\n", // the line before ends in an operator
         "Error (token 'print', line 0): Unrecognized primitive.\n",
         {}},
        {"*a = ;\nFIN\n", "Error (token ';', line 0): Unrecognized primitive.\n", {}},
        {"print \"a\"\nelse\nFIN\n", // no statement starts with "else": no missing ";"
         "Error (token 'else', line 0): Could not find FIN.\n",
         {}},
        {"print \"a\"\nfinish\n", // the last word: it cannot be a statement before "FIN"
         "Error (token 'finish', line 0): Could not find FIN.\n",
         {}},
        {"print stu ();\nFIN\n", "Error (token ')', line 0): Unrecognized primitive.\n", {}},
        {"*grid * 20 + 1;\nFIN\n", // more than the value is wrong
         "Error (token '+', line 0): What kind of assignment is this supposed to be?.\n",
         {}},
        {"CONST m = 1;\n*a = 0; *b = 0;\na TYPE = m; FORGET a; *a = 0; b TYPE = m;\nb STRONG = "
         "a;\nFIN\n", // a second variable of the name: its TYPE is not sure
         "Error (token ';', line 0): Type mismatch.\n",
         {}},
        {"hplot 10 20 3;\nFIN\n", "Error (token '20', line 0): Missing ,.\n", {}},
    };
    for (const HintCase &c : cases) {
        SCOPED_TRACE(c.source);
        Compilation compiled = compile(c.source);
        ASSERT_FALSE(compiled.records.empty());
        // The reports themselves are what they always were.
        EXPECT_EQ(compiled.diagnostics, compile_permissive(c.source).diagnostics);
        const Diagnostic &first = compiled.records[0];
        EXPECT_EQ(first.report, c.report);
        std::vector<std::string> hints;
        for (const DiagnosticHint &h : first.hints) hints.push_back(shown(h));
        EXPECT_EQ(hints, c.hints);
        for (const Diagnostic &d : compiled.records) {
            if (d.follows) {
                EXPECT_TRUE(d.hints.empty());
            }
        }
    }
}

// The record splits the report into its parts and places it in source lines and columns.
TEST(Hints, RecordsHoldThePartsOfTheReport) {
    Compilation c = compile("10 *a = 1;\n*b = \"x\ny\" + ;\nFIN\n");
    ASSERT_EQ(c.records.size(), c.diagnostic_places.size());
    ASSERT_FALSE(c.records.empty());
    const Diagnostic &d = c.records[0];
    EXPECT_EQ(d.report, "Error (token ';', line 10): Unrecognized primitive.\n");
    EXPECT_EQ(d.message, "Unrecognized primitive");
    EXPECT_EQ(d.token, ";");
    EXPECT_EQ(d.label_line, 10);
    EXPECT_EQ(d.severity, Diagnostic::Severity::error);
    EXPECT_EQ(d.place.line, 3);
    EXPECT_EQ(d.place.column, 6);
    EXPECT_EQ(d.place.end_column, 7);
    EXPECT_FALSE(d.follows);
    // A string token across lines: its end column is that of its first line's end.
    Compilation s = compile("*a = ^\"xy\nz\";\nFIN\n");
    ASSERT_FALSE(s.records.empty());
    EXPECT_EQ(s.records[0].token, "\"xy\nz");
    EXPECT_EQ(s.records[0].place.column, 7);
    EXPECT_EQ(s.records[0].place.end_column, 10);
    // A NUL in a string token ends the token in the report, and in the record.
    Compilation nul = compile(std::string("*a = ^\"x\0y\";\nFIN\n", 15));
    ASSERT_FALSE(nul.records.empty());
    EXPECT_EQ(nul.records[0].token, "\"x");
    EXPECT_EQ(nul.records[0].message, "Identifier should follow ^");
    // A clean compilation makes none, and costs nothing for them.
    EXPECT_TRUE(compile("FIN\n").records.empty());
}

} // namespace
