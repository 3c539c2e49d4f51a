// The scanner: token classes, comments, the end of input and the diagnostic line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "scan/names.h"
#include "scan/scanner.h"

namespace {

// The tokens of a whole source, empties shown as "". Every scan consumes at least one
// character, so one scan more than there are characters reaches the end.
std::vector<std::string> tokens_of(const std::string &source) {
    scanner_open(source);
    diagnostics.clear();
    std::vector<std::string> out;
    for (std::size_t i = 0; i <= source.size(); i++) {
        scan();
        out.push_back(token);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

using Tokens = std::vector<std::string>;

// The class the scanner keeps beside each token.
TEST(Scanner, KeepsTheClassOfEachToken) {
    scanner_open("x 12 \"hi\" <= ; $ NB a comment\n y");
    diagnostics.clear();
    const token_kind expected[] = {token_kind::word,     token_kind::number,   token_kind::string,
                                   token_kind::compound, token_kind::discrete, token_kind::none,
                                   token_kind::none};
    for (token_kind kind : expected) {
        scan();
        EXPECT_EQ(token_class, kind) << "at '" << token << "'";
    }
    EXPECT_EQ(token[0], 0); // "y" ran into the end of the source
}

// The value of the leading digits that the scanner reads with each token: a number's, kept to
// 32 bits, and 0 for every other token, also for a number lost to the end of input.
TEST(Scanner, NumbersBringTheirValue) {
    scanner_open("65537 x1 4294967298 \"12\" ( 0 + 7");
    diagnostics.clear();
    const int expected[] = {65537, 0, 2, 0, 0, 0, 0, 0};
    for (int value : expected) {
        scan();
        EXPECT_EQ(token_digits_value(), value) << "at '" << token << "'";
    }
}

TEST(Scanner, TokenClasses) {
    struct Case {
        std::string source;
        Tokens tokens;
    } cases[] = {
        {"FIN\n", {"FIN"}},
        {"FIN", {}}, // the last token runs into the end of the file and is lost
        {"x;", {"x", ";"}},
        {"don't x ", {"don't", "x"}},
        {"'x ", {"", "x"}},
        {"x=-1 ", {"x", "=", "-", "1"}},
        {"x+=-1 ", {"x", "+=-", "1"}},
        {"12ab ", {"12", "ab"}},
        {"a_b ", {"a", "", "b"}},
        {"\"Hi\" ", {"\"Hi"}},
        {"\"a\nb;\" ", {"\"a\nb;"}},
        {"\"open", {}},
        {"a\x80"
         "b ",
         {"a", "b"}},
        {"<= >= <> << >> ++ -- <- == ", {"<=", ">=", "<>", "<<", ">>", "++", "--", "<-", "=", "="}},
        {"()=;*/|&^.!{},[]~?#@", {"(", ")", "=", ";", "*", "/", "|", "&", "^", ".",
                                  "!", "{", "}", ",", "[", "]", "~", "?", "#", "@"}},
        {"$%:\\`\x7f x ", {"", "", "", "", "", "", "x"}},
        {"NB a comment\nx ", {"x"}},
        {"NBA x ", {"NBA", "x"}},
        {"nb x ", {"nb", "x"}},
        {"x NB no newline", {"x"}},
        {"Abc abc ", {"Abc", "abc"}},
        // A zero byte within the source is a blank, also where it ends a token.
        {std::string("a\0b\0 \0\0c;", 10), {"a", "b", "c", ";"}},
        {std::string("x\0", 2), {"x"}},
        {std::string("12\0+\0", 5), {"12", "+"}},
        // Around the length up to which a run is copied by whole words.
        {"abcdefghijklmnop abcdefghijklmnopq 1234567890123456 12345678901234567 ",
         {"abcdefghijklmnop", "abcdefghijklmnopq", "1234567890123456", "12345678901234567"}},
        {"++++++++++++++++=;", {"++++++++++++++++=", ";"}},
    };
    for (const Case &c : cases) EXPECT_EQ(tokens_of(c.source), c.tokens) << c.source;
}

TEST(Scanner, EndOfInputStaysEmpty) {
    scanner_open(";");
    scan();
    EXPECT_STREQ(token, ";");
    for (int i = 0; i < 3; i++) {
        scan();
        EXPECT_STREQ(token, "");
    }
}

TEST(Scanner, OverlongTokensAreCutAtTheBound) {
    for (char first : {'a', '1', '"', '+'}) {
        std::string body(300, first == '"' ? 'q' : first);
        std::string source = std::string(1, first) + body + (first == '"' ? "\" x " : " x ");
        Tokens t = tokens_of(source);
        ASSERT_EQ(t.size(), 2u) << first;
        EXPECT_EQ(t[0].size(), 255u) << first;
        EXPECT_EQ(t[1], "x") << first;
        EXPECT_NE(diagnostics.find("Token longer than 255 characters"), std::string::npos);
    }
}

TEST(Scanner, TokenOffsetIsWhereTheTokenStarts) {
    const std::string source = "  ab\t\"s t\" NB x\n+= $ (";
    scanner_open(source);
    std::vector<std::size_t> starts;
    for (int i = 0; i < 6; i++) {
        scan();
        starts.push_back(token_offset());
    }
    // ab, the string, +=, the empty token of $, (, then the end of input.
    EXPECT_EQ(starts, (std::vector<std::size_t>{2, 5, 16, 19, 21, source.size()}));
    scanner_open("x FIN"); // FIN runs into the end and is lost; the offset still finds it
    scan();
    scan();
    EXPECT_STREQ(token, "");
    EXPECT_EQ(token_offset(), 2u);
}

TEST(Scanner, EachErrorNotesTheTokenItsStatementAndWhere) {
    scanner_open("a bc \"xy\" ");
    diagnostic_places.clear();
    scan();
    error("One");
    scan();
    current_statement = 3;
    error("Two");
    scan();
    error("Three");
    current_statement = 0;
    ASSERT_EQ(diagnostic_places.size(), 3u);
    EXPECT_EQ(diagnostic_places[0].offset, 0u);
    EXPECT_EQ(diagnostic_places[0].length, 1u);
    EXPECT_EQ(diagnostic_places[0].statement, 0);
    EXPECT_EQ(diagnostic_places[1].offset, 2u);
    EXPECT_EQ(diagnostic_places[1].length, 2u);
    EXPECT_EQ(diagnostic_places[1].statement, 3);
    EXPECT_EQ(diagnostic_places[2].offset, 5u);
    EXPECT_EQ(diagnostic_places[2].length, 4u); // the string with both quotes
    diagnostic_places.clear();
}

TEST(Scanner, ErrorLine) {
    scanner_open("");
    diagnostics.clear();
    lino = 0;
    error("Could not find FIN");
    EXPECT_EQ(diagnostics, "Error (token '', line 0): Could not find FIN.\n");
    scanner_open("x ");
    scan();
    lino = 12;
    compile_failed = false;
    fail("Bad");
    EXPECT_TRUE(compile_failed);
    EXPECT_NE(diagnostics.find("Error (token 'x', line 12): Bad.\n"), std::string::npos);
    lino = 0;
}

// Every keyword is recognised as a word, and nothing near one is.
TEST(Scanner, RecognisesEveryKeywordAndNothingElse) {
    const std::string keywords[] = {
#define KEYWORD(name, text) text,
#include "scan/keywords.def"
#undef KEYWORD
    };
    std::set<std::string> all(std::begin(keywords), std::end(keywords));
    name_id expected = 1;
    for (const std::string &k : keywords) {
        std::string source = k + " "; // the scanner reads the text in place
        scanner_open(source);
        scan();
        EXPECT_EQ(token_class, token_kind::word) << k;
        EXPECT_EQ(token_keyword(), static_cast<keyword>(expected)) << k;
        expected++;
        std::string upper = k, longer = k + "x", shorter = k.substr(0, k.size() - 1);
        for (char &c : upper) c = static_cast<char>(c ^ 0x20 * (std::isalpha(c) != 0));
        std::string changed = k;
        changed.back() = changed.back() == 'z' ? 'y' : 'z';
        for (const std::string &other : {upper, longer, shorter, changed, "x" + k}) {
            if (all.count(other)) continue; // "int" less its last letter is "in"
            source = other + " ";
            scanner_open(source);
            scan();
            EXPECT_EQ(token_keyword(), kw_none) << other;
        }
    }
    EXPECT_EQ(expected, keyword_end);
    std::string others = "\"for\" 12 += ( ";
    scanner_open(others);
    for (int i = 0; i < 4; i++) {
        scan();
        EXPECT_EQ(token_name, 0u) << token; // only words are interned by the scanner
        EXPECT_EQ(token_keyword(), kw_none) << token;
    }
}

// The same word always has the same number; words differing in one character or in case,
// never.
TEST(Scanner, InternsEachWordOnce) {
    names_reset();
    std::vector<std::string> words;
    for (int i = 0; i < 5000; i++) words.push_back("n" + std::to_string(i));
    for (std::string w : {"abc", "abd", "Abc", "ABC", "ab", "abcd", "bbc", "can't", "cant"})
        words.push_back(w);
    // Names of one length that differ in their first or last character, for every way the
    // comparison of a name divides it into words.
    for (std::size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 25}) {
        std::string w(length, 'm');
        words.push_back("p" + w);
        words.push_back("q" + w);
        words.push_back(w + "p");
        words.push_back(w + "q");
    }
    std::string source;
    for (const std::string &w : words) source += w + " ";
    source += ";";
    std::vector<name_id> ids;
    for (int pass = 0; pass < 2; pass++) {
        scanner_open(source);
        for (std::size_t i = 0; i < words.size(); i++) {
            scan();
            ASSERT_EQ(token, words[i]);
            ASSERT_EQ(token_length, words[i].size());
            if (pass == 0)
                ids.push_back(token_name);
            else
                EXPECT_EQ(token_name, ids[i]) << words[i];
        }
    }
    std::vector<name_id> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_GT(sorted.front(), keyword_count);
    for (std::size_t i = 0; i < words.size(); i++) EXPECT_EQ(interned(words[i]), ids[i]);
    EXPECT_EQ(interned("never seen"), 0u);
    EXPECT_EQ(intern(""), 0u);
}

// A reset leaves the keywords alone, with their numbers, whether the names before it fitted the
// table, grew it, or grew it very large.
TEST(Scanner, AResetForgetsAllButTheKeywords) {
    const std::string keywords[] = {
#define KEYWORD(name, text) text,
#include "scan/keywords.def"
#undef KEYWORD
    };
    for (int count : {10, 1000, 5000, 10}) {
        names_reset();
        for (int i = 0; i < count; i++) intern("n" + std::to_string(i));
        ASSERT_EQ(interned("n0"), keyword_end);
        names_reset();
        EXPECT_EQ(name_limit(), keyword_end) << count;
        EXPECT_EQ(interned("n0"), 0u) << count;
        EXPECT_EQ(interned(keywords[0]), 1u) << count;
        for (name_id k = 1; k < keyword_end; k++)
            EXPECT_EQ(intern(keywords[k - 1]), k) << keywords[k - 1] << " after " << count;
        EXPECT_EQ(intern("n1"), keyword_end) << count;
    }
}

// A word longer than the token buffer keeps its first 255 characters, and is that name.
TEST(Scanner, LongWordsAreTheirFirst255Characters) {
    names_reset();
    std::string a(300, 'a'), b = a;
    b[280] = 'b';
    std::string source = a + " " + b + " " + a.substr(0, 255) + " ;";
    scanner_open(source);
    diagnostics.clear();
    scan();
    name_id first = token_name;
    EXPECT_EQ(token_length, 255u);
    EXPECT_EQ(std::string(token), a.substr(0, 255));
    scan();
    EXPECT_EQ(token_name, first);
    scan();
    EXPECT_EQ(token_name, first);
    EXPECT_NE(diagnostics.find("): Token longer than 255 characters"), std::string::npos);
    EXPECT_EQ(interned(a.substr(0, 255)), first);
    EXPECT_EQ(interned(a), 0u);
}

} // namespace
