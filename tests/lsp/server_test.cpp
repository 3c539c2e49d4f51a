// The language server in process, for what a client session would hardly reach: places in
// UTF-16 columns, incremental changes, FORGET, line labels and the protocol's edges.
#include <gtest/gtest.h>

#include <string>

#include "lsp/document.h"
#include "lsp/keywords.h"
#include "lsp/server.h"

namespace {

using lsp::json;

// Each test gets its own server and drives it through handle with JSON messages, without a
// transport. A test calls open before it asks about the document.
class ServerTest : public ::testing::Test {
  protected:
    const std::string uri = "file:///p/a.vlm";
    lsp::Server server;
    int id = 0;

    // Sends a request under a fresh id and gives back the first message whole, so that a test can
    // look at either "result" or "error"; null if the server sent nothing.
    json ask(const std::string &method, json params) {
        std::vector<json> out = server.handle(
            {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", std::move(params)}});
        return out.empty() ? json() : out[0];
    }
    // A notification carries no id and gets no response, so what comes back is what the server
    // sends of its own accord, such as published diagnostics.
    std::vector<json> tell(const std::string &method, json params) {
        return server.handle(
            {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    }
    // The protocol wants initialize before anything else. The first message is taken unchecked, so
    // this relies on the server publishing diagnostics on every open.
    json open(const std::string &text) {
        ask("initialize", json::object());
        return tell(
            "textDocument/didOpen",
            {{"textDocument",
              {{"uri", uri}, {"languageId", "velmor"}, {"version", 1}, {"text", text}}}})[0];
    }
    // Only the result is passed on: an error response comes out as null here, so tests that expect
    // an error use ask instead.
    json at(const std::string &method, int line, int character, json extra = json::object()) {
        extra["textDocument"] = {{"uri", uri}};
        extra["position"] = {{"line", line}, {"character", character}};
        return ask(method, extra)["result"];
    }
};

TEST(Document, ColumnsAreUtf16CodeUnits) {
    // é is two bytes and one unit; 😀 four bytes and two units.
    lsp::Document d("print \"é😀\", x\nFIN\n");
    // The seven bytes of `print "` and the two of é make byte 9, but only 7 + 1 = 8 units.
    EXPECT_EQ(d.position(9).character, 8); // the byte after é
    lsp::Position after{0, 10};            // after 😀
    // 😀 fills bytes 9 to 12 and units 8 and 9, so unit 10 is byte 13, the closing quote.
    EXPECT_EQ(d.offset(after), 13u);
    EXPECT_EQ(d.offset({1, 99}), 21u); // a column past the line's end is its end
    d.replace({0, 13}, {0, 14}, "yy");
    EXPECT_EQ(d.text(), "print \"é😀\", yy\nFIN\n");
}

TEST(Keywords, EveryKeywordOfTheCompilerHasItsMeaning) {
// Each entry of the compiler's keyword list expands to its text alone, so a keyword added there
// fails this test until find_keyword knows it.
#define KEYWORD(name, text) text,
    const char *compiler_keywords[] = {
#include "scan/keywords.def"
    };
#undef KEYWORD
    for (const char *k : compiler_keywords) EXPECT_NE(lsp::find_keyword(k), nullptr) << k;
    EXPECT_EQ(lsp::find_keyword("Print"), nullptr) << "case matters";
}

TEST_F(ServerTest, ChangesAreAppliedAndDiagnosedEachTime) {
    json published = open("*a = 1;\nprint stu a, EoL\nFIN\n");
    EXPECT_TRUE(published["params"]["diagnostics"].empty());
    // Column 10 of `print stu a, EoL` is the `a`; the end of a range is exclusive.
    json range = {{"start", {{"line", 1}, {"character", 10}}},
                  {"end", {{"line", 1}, {"character", 11}}}};
    json change = {{"range", range}, {"text", "zz"}};
    std::vector<json> out =
        tell("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                        {"contentChanges", json::array({change})}});
    ASSERT_EQ(out.size(), 1u);
    const json &d = out[0]["params"]["diagnostics"];
    // One error and its two hints, each hint repeated as a diagnostic of its own.
    ASSERT_EQ(d.size(), 3u) << d.dump();
    EXPECT_EQ(d[0]["message"], "Unrecognized primitive");
    // Its hints: related information of the report, and diagnostics of the severity Hint.
    ASSERT_EQ(d[0]["relatedInformation"].size(), 2u);
    EXPECT_EQ(d[0]["relatedInformation"][0]["message"], "note: `zz` is not declared");
    EXPECT_EQ(d[1]["severity"], 4);
    EXPECT_EQ(d[1]["message"], d[0]["relatedInformation"][0]["message"]);
    EXPECT_EQ(d[2]["message"], d[0]["relatedInformation"][1]["message"]);
    EXPECT_EQ(d[0]["range"]["start"], (json{{"line", 1}, {"character", 10}}));
    // The end moves from 11 to 12 because `zz` is one column longer than `a`, which shows that the
    // changed text was diagnosed.
    EXPECT_EQ(d[0]["range"]["end"], (json{{"line", 1}, {"character", 12}}));
}

TEST_F(ServerTest, ForgetEndsANameAndALaterOneIsAnother) {
    open("*x = 1;\nFORGET x;\n*x = 2;\nprint stu x, EoL\nFIN\n");
    json first = at("textDocument/references", 0, 1, {{"context", {{"includeDeclaration", true}}}});
    json second =
        at("textDocument/references", 3, 10, {{"context", {{"includeDeclaration", true}}}});
    ASSERT_EQ(first.size(), 2u); // its declaration and the FORGET
    EXPECT_EQ(first[1]["range"]["start"]["line"], 1);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0]["range"]["start"]["line"], 2);
}

TEST_F(ServerTest, AJumpGoesToTheLastLabelBeforeItElseTheLastOne) {
    open("*n = 0;\n10 n += 1;\nif n < 3 then go to 10;\n10 n += 2;\nif n < 9 then go to 10;\n"
         "go to 20;\n20 print stu n, EoL\nFIN\n");
    EXPECT_EQ(at("textDocument/definition", 2, 20)["range"]["start"]["line"], 1);
    EXPECT_EQ(at("textDocument/definition", 4, 20)["range"]["start"]["line"], 3);
    EXPECT_EQ(at("textDocument/definition", 5, 6)["range"]["start"]["line"], 6);
    json renamed = at("textDocument/rename", 1, 0, {{"newName", "15"}});
    // Both labels 10 and both jumps to them change together; renaming one label alone could send a
    // jump elsewhere.
    EXPECT_EQ(renamed["changes"][uri].size(), 4u);
    // A line label must stay a number, so the new name `x` is refused.
    json refused = ask("textDocument/rename", {{"textDocument", {{"uri", uri}}},
                                               {"position", {{"line", 1}, {"character", 0}}},
                                               {"newName", "x"}});
    EXPECT_TRUE(refused.contains("error"));
}

TEST_F(ServerTest, HoverTellsConstantsArraysAndRoutines) {
    open("CONST size = 8;\n*grid * 20 = 0;\n*f = { yield #0 + #2 };\nFIN\n");
    EXPECT_NE(at("textDocument/hover", 0, 7)["contents"]["value"].get<std::string>().find(
                  "**constant** `size` = 8"),
              std::string::npos);
    std::string grid = at("textDocument/hover", 1, 2)["contents"]["value"];
    EXPECT_NE(grid.find("**array** `grid`, 20 bytes"), std::string::npos);
    EXPECT_NE(grid.find("cell at 011C"), std::string::npos) << grid;
    // The body uses #0 and #2 only, yet #1 is listed too: the parameters run up to the highest one
    // used.
    EXPECT_NE(at("textDocument/hover", 2, 1)["contents"]["value"].get<std::string>().find(
                  "`f(#0, #1, #2)`"),
              std::string::npos);
    EXPECT_EQ(at("textDocument/hover", 3, 1)["contents"]["value"],
              "`FIN`: ends the program; nothing after it is read");
}

TEST_F(ServerTest, TheProtocolsEdges) {
    // JSON-RPC's "method not found", expected here even before initialize was sent.
    EXPECT_EQ(ask("no/such", json::object())["error"]["code"], -32601);
    open("FIN\n");
    // -32602 is "invalid params".
    EXPECT_EQ(ask("textDocument/hover", {{"textDocument", {{"uri", uri}}}})["error"]["code"],
              -32602)
        << "a request without its position";
    EXPECT_TRUE(ask("shutdown", nullptr)["result"].is_null());
    // After shutdown the server must refuse further requests, and only exit is still in order.
    EXPECT_TRUE(ask("textDocument/hover", json::object()).contains("error"));
    tell("exit", nullptr);
    EXPECT_TRUE(server.exited());
    // The status is 0 because shutdown came before exit; the protocol asks for 1 otherwise.
    EXPECT_EQ(server.exit_status(), 0);
}

} // namespace
