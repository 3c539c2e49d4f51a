// The language server on arbitrary sources: the document is opened, changed in the middle, and
// asked at every few bytes what an editor asks; every answer is JSON that can be written out.
#include "lsp/server.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using lsp::json;
    std::string text(reinterpret_cast<const char *>(data), size);
    lsp::Server server;
    const std::string uri = "file:///f/a.vlm";
    int id = 0;
    auto send = [&](const std::string &method, json params, bool request) {
        json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
        if (request) message["id"] = ++id;
        for (const json &out : server.handle(message))
            out.dump(-1, ' ', false, json::error_handler_t::replace);
    };
    send("initialize", json::object(), true);
    send("textDocument/didOpen",
         {{"textDocument",
           {{"uri", uri}, {"languageId", "velmor"}, {"version", 1}, {"text", text}}}},
         false);
    lsp::Document shown(text);
    lsp::Position end = shown.position(size);
    for (int line = 0; line <= end.line; line++)
        for (int character = 0; character < 40; character += 3) {
            json at = {{"textDocument", {{"uri", uri}}},
                       {"position", {{"line", line}, {"character", character}}}};
            for (const char *method :
                 {"textDocument/hover", "textDocument/definition", "textDocument/references",
                  "textDocument/documentHighlight", "textDocument/signatureHelp"})
                send(method, at, true);
            at["newName"] = "renamed";
            send("textDocument/rename", at, true);
        }
    json doc = {{"textDocument", {{"uri", uri}}}};
    send("textDocument/documentSymbol", doc, true);
    send("textDocument/semanticTokens/full", doc, true);
    send("textDocument/completion",
         {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", 0}}}}, true);
    // A change that cuts the text in two places, as a paste over a selection does.
    json range = {{"start", {{"line", end.line / 2}, {"character", 1}}},
                  {"end", {{"line", end.line}, {"character", end.character}}}};
    send(
        "textDocument/didChange",
        {{"textDocument", {{"uri", uri}, {"version", 2}}},
         {"contentChanges", json::array({{{"range", range}, {"text", text.substr(0, size / 3)}}})}},
        false);
    send("workspace/symbol", {{"query", "a"}}, true);
    return 0;
}
