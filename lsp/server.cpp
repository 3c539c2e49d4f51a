/*
 * Turns one parsed JSON-RPC message into the messages to send back. Notifications edit the texts
 * kept in open_, analyse them anew and publish the diagnostics; requests about a document then
 * answer from that stored analysis, turning a line and character into an offset and looking for a
 * name or token there. Offsets are the working unit inside, and range_json turns them back into
 * protocol positions on the way out. An entry's text and analysis have to belong together, because
 * the analysis holds offsets into the text. Workspace symbols differ: they analyse files on disk
 * and open texts afresh.
 */
#include "lsp/server.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/hex.h"
#include "lsp/keywords.h"

namespace lsp {

namespace {

// Error codes of JSON-RPC and of the protocol.
constexpr int method_not_found = -32601, invalid_params = -32602, request_failed = -32803;

// The protocol's numbers for kinds of symbols, completions and highlights.
enum SymbolKind {
    module_symbol = 2,
    function_symbol = 12,
    variable_symbol = 13,
    constant_symbol = 14,
    array_symbol = 18,
    key_symbol = 20
};
enum CompletionKind {
    function_item = 3,
    variable_item = 6,
    keyword_item = 14,
    snippet_item = 15,
    constant_item = 21
};
enum HighlightKind { read_highlight = 2, write_highlight = 3 };
enum Severity { error_severity = 1, hint_severity = 4 };

// The semantic token types and modifiers this server reports, in the legend's order: only
// where the kind of a name says more than the grammar can.
const std::vector<std::string> token_types = {"function", "variable", "enumMember"};
// A token's modifiers travel as a bit set in this order: declaration is 1, readonly 2 and watched
// 4. semantic_tokens writes those numbers, and the indexes of token_types, as literals, so a
// change of order here needs the same change there. The name watched is not one of the protocol's
// predefined modifiers; a client learns of it from the legend.
const std::vector<std::string> token_modifiers = {"declaration", "readonly", "watched"};

// Statement forms, as snippets.
struct Snippet {
    const char *label, *body, *detail;
};
// The bodies use the protocol's snippet syntax: ${1:name} is a tab stop with its placeholder text,
// and $0 is where the cursor ends up.
const Snippet snippets[] = {
    {"if", "if ${1:condition} then ${2:statement}", "if ... then ..."},
    {"ifelse", "if ${1:condition} then ${2:statement} else ${3:statement}",
     "if ... then ... else ..."},
    {"while", "while ${1:condition} {\n\t$0\n}", "while loop"},
    {"for", "for ${1:i} = ${2:1} to ${3:10} {\n\t$0\n}", "counting loop"},
    {"forlink", "for ${1:node} = ${2:head} link ${3:next} {\n\t$0\n}", "loop over a chain"},
    {"routine", "*${1:name} = {\n\t$0\n}", "a routine stored in a new variable"},
    {"do", "do ${1:routine}(${2})", "call a routine as a statement"},
    {"dountil", "do {\n\t$1\n} until ${2:condition}", "loop that tests after each pass"},
    {"should", "should ${1:variable} ${2:> 100} then ${3:statement}", "a watcher"},
    {"hedge", "hedge ${1:variable} {\n\t$0\n}", "save and restore a variable"},
    {"print", "print ${1:\"text\"}, EoL", "print a line"},
    {"QWL", "QWL {\n\t$0\n}", "screen commands"},
    {"MODULE", "MODULE = {\n\t$0\n} END MODULE", "a program as one block"},
    {"CONST", "CONST ${1:name} = ${2:0}", "named numbers"},
};

json position_json(Position p) { return {{"line", p.line}, {"character", p.character}}; }

// The end is exclusive, as in the protocol: offset 10 with length 3 covers offsets 10 to 12 and
// ends at the position of 13.
json range_json(const Document &d, std::size_t offset, std::size_t length) {
    return {{"start", position_json(d.position(offset))},
            {"end", position_json(d.position(offset + length))}};
}

// A missing line or character counts as 0, but a value of the wrong type throws, which handle
// turns into an error for a request and drops for a notification.
Position position_of(const json &p) { return {p.value("line", 0), p.value("character", 0)}; }

json response(const json &id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error_response(const json &id, int code, const std::string &message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The switch has no default, so a compiler can warn when a new kind is added without its word
// here. The return after it serves only values outside the enumeration.
const char *kind_word(Name::Kind kind) {
    switch (kind) {
    case Name::variable: return "variable";
    case Name::array: return "array";
    case Name::constant: return "constant";
    case Name::routine: return "routine";
    case Name::label: return "line label";
    case Name::module: return "module";
    }
    return "";
}

int symbol_kind(Name::Kind kind) {
    switch (kind) {
    case Name::variable: return variable_symbol;
    case Name::array: return array_symbol;
    case Name::constant: return constant_symbol;
    case Name::routine: return function_symbol;
    case Name::label: return key_symbol;
    case Name::module: return module_symbol;
    }
    return variable_symbol;
}

// A routine's form as calls write it: name(#0, #1).
std::string routine_form(const Name &n) {
    std::string form = n.text + "(";
    for (int k = 0; k < n.arguments; k++) form += (k ? ", #" : "#") + std::to_string(k);
    return form + ")";
}

std::string describe(const Name &n, const Document &d) {
    // Positions count from 0, as the protocol does; the text below adds 1 to line and column for
    // the reader.
    Position at = d.position(n.offset);
    std::string text = "**" + std::string(kind_word(n.kind)) + "** `" + n.text + "`";
    if (n.kind == Name::constant) text += " = " + std::to_string(n.value);
    if (n.kind == Name::array) text += ", " + std::to_string(n.size) + " bytes";
    if (n.kind == Name::routine) text += ": `" + routine_form(n) + "`";
    text += "\n\n";
    std::vector<std::string> facts;
    if (n.watched) facts.push_back("watched by `should`");
    if (!n.type_tag.empty()) facts.push_back("STRONG type `" + n.type_tag + "`");
    // A negative address means that there is none to show, while 0 is a valid one.
    if (n.address >= 0)
        facts.push_back((n.kind == Name::label ? "code at " : "cell at ") +
                        vm::hex4(static_cast<unsigned>(n.address)));
    facts.push_back("declared at line " + std::to_string(at.line + 1) + ", column " +
                    std::to_string(at.character + 1));
    for (std::size_t i = 0; i < facts.size(); i++) text += (i ? "; " : "") + facts[i];
    return text;
}

// The names of every use of one name, in the document.
std::vector<const Use *> uses_of(const Analysis &a, int name) {
    // The pointers lead into a.uses, so they hold only until the document's next analysis. They
    // keep the order of a.uses, which definition relies on to find the last declaration of a
    // label.
    std::vector<const Use *> found;
    for (const Use &u : a.uses)
        if (u.name == name) found.push_back(&u);
    return found;
}

std::string lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
    // UTF-8 text can be where char is signed.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::string path_of_uri(const std::string &uri) {
    std::string rest = uri.starts_with("file://") ? uri.substr(7) : uri;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); i++) {
        // An escape is decoded only if two hexadecimal digits follow the percent sign within the
        // string; otherwise the sign is copied as it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(rest[i + 1]) &&
            std::isxdigit(rest[i + 2])) {
            path += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

std::string uri_of_path(const std::string &path) {
    std::string uri = "file://";
    // Going by unsigned bytes keeps isalnum defined and escapes each byte of a UTF-8 character by
    // itself. The slash is left alone, so the path keeps its parts. hex4 is expected to give four
    // digits, of which the last two are the byte: a space, 0x20, becomes %20.
    for (unsigned char c : path) {
        if (std::isalnum(c) ||
            std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos)
            uri += static_cast<char>(c);
        else
            uri += "%" + vm::hex4(static_cast<unsigned>(c)).substr(2);
    }
    return uri;
}

std::vector<json> Server::handle(const json &message) {
    std::vector<json> out;
    if (!message.is_object() || !message.contains("method")) return out; // a response of ours
    std::string method = message.value("method", "");
    json params = message.value("params", json::object());
    // A message without an id is a notification and gets no response, though it may still yield
    // messages, such as published diagnostics.
    if (!message.contains("id")) {
        try {
            notification(method, params, out);
        } catch (const json::exception &) {
            // A malformed notification has no response to carry an error: it is left out.
        }
        return out;
    }
    const json &id = message["id"];
    // Once shutdown has been answered, later requests are refused here. Notifications have already
    // taken the branch above, so exit still gets through.
    if (shut_down_ && method != "exit") {
        out.push_back(error_response(id, -32600, "the server has been shut down"));
        return out;
    }
    // There are two ways to fail. A handler that refuses a well-formed request returns an object
    // with __error and message, which becomes an error response here; missing or mistyped
    // parameters make the JSON library throw, which is answered as invalid parameters. A real
    // result must therefore not have a member named __error.
    try {
        json result = request(method, params);
        if (result.is_object() && result.contains("__error"))
            out.push_back(error_response(id, result["__error"], result.value("message", "")));
        else
            out.push_back(response(id, std::move(result)));
    } catch (const json::exception &e) {
        out.push_back(error_response(id, invalid_params, e.what()));
    }
    return out;
}

Server::Open *Server::find(const json &params) {
    // A missing textDocument or uri throws, while a document that is not open gives null. The key
    // is the URI exactly as the client wrote it, with no normalising. The pointer stays valid
    // until didClose erases the entry, since a map does not move its elements.
    auto it = open_.find(params.at("textDocument").at("uri").get<std::string>());
    return it == open_.end() ? nullptr : &it->second;
}

json Server::request(const std::string &method, const json &params) {
    if (method == "initialize") return initialize(params);
    if (method == "shutdown") {
        shut_down_ = true;
        // A null here is a successful result, sent as such. The same goes for the requests below
        // when their document is not open.
        return nullptr;
    }
    if (method == "workspace/symbol") return workspace_symbols(params.value("query", ""));
    if (method == "textDocument/semanticTokens/full" || method == "textDocument/documentSymbol") {
        Open *doc = find(params);
        if (!doc) return nullptr;
        return method == "textDocument/documentSymbol" ? document_symbols(*doc)
                                                       : semantic_tokens(*doc);
    }
    // These methods share their preparation: the open document, its URI and the offset of the
    // position. The list is checked first, so an unknown method is reported as such even if its
    // parameters would not do either.
    static const char *at_position[] = {
        "textDocument/hover",         "textDocument/definition",
        "textDocument/references",    "textDocument/documentHighlight",
        "textDocument/prepareRename", "textDocument/rename",
        "textDocument/completion",    "textDocument/signatureHelp"};
    if (std::find(std::begin(at_position), std::end(at_position), method) == std::end(at_position))
        return {{"__error", method_not_found}, {"message", "no method " + method}};
    Open *doc = find(params);
    if (!doc) return nullptr;
    std::string uri = params["textDocument"]["uri"];
    std::size_t offset = doc->document.offset(position_of(params.at("position")));
    if (method == "textDocument/hover") return hover(*doc, offset);
    if (method == "textDocument/definition") return definition(uri, *doc, offset);
    if (method == "textDocument/references") {
        // Without a context, or without the flag in it, the declarations are included.
        bool declaration =
            params.value("context", json::object()).value("includeDeclaration", true);
        return references(uri, *doc, offset, declaration);
    }
    if (method == "textDocument/documentHighlight") return highlight(*doc, offset);
    if (method == "textDocument/prepareRename") return prepare_rename(*doc, offset);
    if (method == "textDocument/rename")
        return rename(uri, *doc, offset, params.at("newName").get<std::string>());
    if (method == "textDocument/completion") return completion(*doc, offset);
    // Only signature help can be left at this point. A method added to the list above needs a
    // branch of its own before this line, or it would be answered as signature help.
    return signature_help(*doc, offset);
}

void Server::notification(const std::string &method, const json &params, std::vector<json> &out) {
    if (method == "exit") {
        // Only the flag is set here; main sees it after handle returns, and takes the status from
        // whether shutdown came before.
        exited_ = true;
        return;
    }
    if (method == "textDocument/didOpen") {
        const json &item = params.at("textDocument");
        std::string uri = item.at("uri");
        // This makes the entry, or reuses the one already there, whose text and analysis are then
        // both replaced.
        Open &doc = open_[uri];
        doc.document.set(item.at("text").get<std::string>());
        doc.analysis = analyse(doc.document.text());
        out.push_back(publish(uri));
    } else if (method == "textDocument/didChange") {
        std::string uri = params.at("textDocument").at("uri");
        auto it = open_.find(uri);
        if (it == open_.end()) return;
        Open &doc = it->second;
        // The changes are applied in the order given, because each range refers to the text as the
        // changes before it left it. A change without a range carries the whole new text.
        for (const json &change : params.at("contentChanges")) {
            std::string text = change.at("text");
            if (change.contains("range"))
                doc.document.replace(position_of(change["range"]["start"]),
                                     position_of(change["range"]["end"]), text);
            else
                doc.document.set(std::move(text));
        }
        // One analysis serves the whole batch of changes. The old one is passed in and is still
        // intact during the call, since the assignment happens after analyse returns.
        doc.analysis = analyse(doc.document.text(), true, &doc.analysis);
        out.push_back(publish(uri));
    } else if (method == "textDocument/didClose") {
        // The empty list clears what the editor shows for this document: each publication replaces
        // the one before it for the same URI.
        std::string uri = params.at("textDocument").at("uri");
        open_.erase(uri);
        out.push_back({{"jsonrpc", "2.0"},
                       {"method", "textDocument/publishDiagnostics"},
                       {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
    }
}

json Server::publish(const std::string &uri) {
    // The document must be open, as at throws otherwise; both callers have just stored or found
    // it. The ranges are worked out from its current text, so the analysis has to be up to date
    // first.
    const Open &doc = open_.at(uri);
    json list = json::array();
    // A hint is related information of its report, and a diagnostic of its own at its place,
    // of the severity Hint, so that a client that shows no related information shows it too.
    for (const Diagnostic &d : doc.analysis.diagnostics) {
        json related = json::array();
        for (const Diagnostic::Hint &h : d.hints)
            related.push_back(
                {{"location",
                  {{"uri", uri}, {"range", range_json(doc.document, h.offset, h.length)}}},
                 {"message", (h.help ? "help: " : "note: ") + h.message}});
        json shown = {{"range", range_json(doc.document, d.offset, d.length)},
                      {"severity", error_severity},
                      {"source", "velmor"},
                      {"message", d.message}};
        if (!related.empty()) shown["relatedInformation"] = related;
        list.push_back(std::move(shown));
        for (const Diagnostic::Hint &h : d.hints)
            list.push_back({{"range", range_json(doc.document, h.offset, h.length)},
                            {"severity", hint_severity},
                            {"source", "velmor"},
                            {"message", (h.help ? "help: " : "note: ") + h.message}});
    }
    return {{"jsonrpc", "2.0"},
            {"method", "textDocument/publishDiagnostics"},
            {"params", {{"uri", uri}, {"diagnostics", std::move(list)}}}};
}

json Server::initialize(const json &params) {
    // rootUri wins over rootPath. The protocol allows either to be null, hence the test for a
    // string. With neither, root_ keeps its value, empty at the start, and workspace_symbols then
    // looks at open documents alone.
    if (params.contains("rootUri") && params["rootUri"].is_string())
        root_ = path_of_uri(params["rootUri"]);
    else if (params.contains("rootPath") && params["rootPath"].is_string())
        root_ = params["rootPath"];
    // The value 2 for change asks for incremental edits, which is why didChange handles ranges.
    // The semantic tokens are offered for whole documents only, matching the one method that
    // request knows for them.
    json capabilities = {
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"documentHighlightProvider", true},
        {"renameProvider", {{"prepareProvider", true}}},
        {"documentSymbolProvider", true},
        {"workspaceSymbolProvider", true},
        {"completionProvider", {{"triggerCharacters", {"#"}}}},
        {"signatureHelpProvider", {{"triggerCharacters", {"(", ","}}}},
        {"semanticTokensProvider",
         {{"legend", {{"tokenTypes", token_types}, {"tokenModifiers", token_modifiers}}},
          {"full", true}}},
    };
    return {{"capabilities", capabilities},
            {"serverInfo", {{"name", "velmor-lsp"}, {"version", VELMOR_VERSION}}}};
}

json Server::hover(Open &doc, std::size_t offset) {
    const Analysis &a = doc.analysis;
    // A name that the analysis knows comes first; the keyword table is asked only when no use lies
    // at the offset.
    if (const Use *u = use_at(a, offset)) {
        const Name &n = a.names[static_cast<std::size_t>(u->name)];
        return {{"contents", {{"kind", "markdown"}, {"value", describe(n, doc.document)}}},
                {"range", range_json(doc.document, u->offset, u->length)}};
    }
    const Token *t = token_at(a, offset);
    if (!t || (t->kind != Token::word && t->kind != Token::comment)) return nullptr;
    std::string_view word = std::string_view(doc.document.text()).substr(t->offset, t->length);
    // A comment is looked up by its first two characters, its opening mark. Since the range below
    // takes its size from the shortened word, only that mark is shown as hovered, wherever in the
    // comment the pointer is.
    if (t->kind == Token::comment) word = word.substr(0, 2);
    const Keyword *k = find_keyword(word);
    if (!k) return nullptr;
    return {{"contents",
             {{"kind", "markdown"},
              {"value", "`" + std::string(k->word) + "`: " + std::string(k->meaning)}}},
            {"range", range_json(doc.document, t->offset, word.size())}};
}

json Server::definition(const std::string &uri, Open &doc, std::size_t offset) {
    const Use *u = use_at(doc.analysis, offset);
    if (!u) return nullptr;
    const Name &n = doc.analysis.names[static_cast<std::size_t>(u->name)];
    // For kinds other than labels, the name's own offset is the declaration to go to.
    std::size_t target = n.offset;
    if (n.kind == Name::label) {
        // A jump goes to the last statement with the label before it, else to the last one.
        const Use *last = nullptr, *before = nullptr;
        for (const Use *d : uses_of(doc.analysis, u->name))
            if (d->declares) {
                last = d;
                if (d->offset <= u->offset) before = d;
            }
        // On a declaration of the label the answer is that very place. For example, with
        // declarations at offsets 10, 50 and 90, a use at 60 goes to 50, and a use at 5, with none
        // before it, goes to 90.
        target = (u->declares ? u : before ? before : last)->offset;
    }
    return {{"uri", uri}, {"range", range_json(doc.document, target, n.length)}};
}

json Server::references(const std::string &uri, Open &doc, std::size_t offset, bool declaration) {
    const Use *u = use_at(doc.analysis, offset);
    json list = json::array();
    // With no name at the offset the answer is an empty list, where definition and hover answer
    // null.
    if (!u) return list;
    for (const Use *r : uses_of(doc.analysis, u->name))
        if (declaration || !r->declares)
            list.push_back(
                {{"uri", uri}, {"range", range_json(doc.document, r->offset, r->length)}});
    return list;
}

json Server::highlight(Open &doc, std::size_t offset) {
    const Use *u = use_at(doc.analysis, offset);
    json list = json::array();
    if (!u) return list;
    // Declarations are marked as writes and all other uses as reads; the analysis is asked for no
    // finer distinction.
    for (const Use *r : uses_of(doc.analysis, u->name))
        list.push_back({{"range", range_json(doc.document, r->offset, r->length)},
                        {"kind", r->declares ? write_highlight : read_highlight}});
    return list;
}

json Server::prepare_rename(Open &doc, std::size_t offset) {
    const Use *u = use_at(doc.analysis, offset);
    // A null tells the editor that nothing here can be renamed. Keywords end up here too unless
    // the analysis lists them as uses.
    if (!u) return nullptr;
    const Name &n = doc.analysis.names[static_cast<std::size_t>(u->name)];
    return {{"range", range_json(doc.document, u->offset, u->length)}, {"placeholder", n.text}};
}

json Server::rename(const std::string &uri, Open &doc, std::size_t offset, const std::string &to) {
    const Use *u = use_at(doc.analysis, offset);
    if (!u) return nullptr;
    const Name &n = doc.analysis.names[static_cast<std::size_t>(u->name)];
    bool label = n.kind == Name::label;
    // Labels are made of digits, and other names must pass is_name. The test for empty text is
    // needed because all_of is true for an empty range.
    bool good = label ? !to.empty() && std::all_of(to.begin(), to.end(), ::isdigit) : is_name(to);
    if (!good)
        return {{"__error", request_failed},
                {"message", "'" + to + "' is not " + (label ? "a line label" : "a name")}};
    // Labels and names are separate sets, so a new name is compared only with others on its own
    // side. The comparison by address leaves out the name being renamed, so giving it its present
    // text is accepted.
    for (const Name &other : doc.analysis.names)
        if (other.text == to && &other != &n && (other.kind == Name::label) == label)
            return {{"__error", request_failed}, {"message", "'" + to + "' is declared already"}};
    json edits = json::array();
    // Declarations are among the uses, so this one loop edits them along with the rest. The ranges
    // all refer to the text before any edit, as the protocol expects.
    for (const Use *r : uses_of(doc.analysis, u->name))
        edits.push_back(
            {{"range", range_json(doc.document, r->offset, r->length)}, {"newText", to}});
    return {{"changes", {{uri, edits}}}};
}

json Server::document_symbols(Open &doc) {
    json list = json::array();
    const std::string &text = doc.document.text();
    for (const Name &n : doc.analysis.names) {
        // A routine's symbol covers its statement, up to the end of the braces of its body.
        std::size_t end = n.offset + n.length;
        if (n.kind == Name::routine || n.kind == Name::module) {
            // If no brace follows, open is npos, each token is skipped as lying before it, and the
            // symbol keeps the range of its name alone.
            std::size_t open = text.find('{', end);
            int depth = 0;
            for (const Token &t : doc.analysis.tokens) {
                if (t.offset < open || t.kind != Token::symbol) continue;
                // Walking symbol tokens instead of characters keeps braces inside comments and
                // strings from counting. For { a { b } c } the depth goes 1, 2, 1, 0, and the
                // range ends just after the last brace. Symbols other than braces add 0.
                depth += text[t.offset] == '{' ? 1 : text[t.offset] == '}' ? -1 : 0;
                if (depth == 0) {
                    end = t.offset + 1;
                    break;
                }
            }
        }
        json symbol = {{"name", n.text},
                       {"kind", symbol_kind(n.kind)},
                       {"range", range_json(doc.document, n.offset, end - n.offset)},
                       {"selectionRange", range_json(doc.document, n.offset, n.length)}};
        if (n.kind == Name::constant) symbol["detail"] = "= " + std::to_string(n.value);
        if (n.kind == Name::routine) symbol["detail"] = routine_form(n);
        if (n.kind == Name::array) symbol["detail"] = std::to_string(n.size) + " bytes";
        list.push_back(std::move(symbol));
    }
    return list;
}

json Server::workspace_symbols(const std::string &query) {
    // The open documents as they are in the editor, and the project's prj/*.vlm as on disk.
    std::map<std::string, std::string> texts;
    std::error_code error;
    // With the error code passed in, a project without a prj directory gives an empty iteration
    // instead of an exception.
    if (!root_.empty())
        for (const auto &entry : std::filesystem::directory_iterator(root_ + "/prj", error))
            if (entry.path().extension() == ".vlm") {
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                texts[uri_of_path(entry.path().string())] = text.str();
            }
    // This comes after the files, so that the editor's text replaces the one on disk under the
    // same key. That works when the client spells the URI as uri_of_path does; this is the reason
    // for escaping paths in the same manner.
    for (const auto &[uri, doc] : open_) texts[uri] = doc.document.text();
    json list = json::array();
    // Both sides are lowered, so the match ignores case, and the query may stand anywhere in a
    // name. An empty query matches each name that is not a label.
    std::string wanted = lower(query);
    for (const auto &[uri, text] : texts) {
        Analysis a = analyse(text, false);
        // The analysis gives offsets only; turning them into lines and characters takes a Document
        // of the same text.
        Document d(text);
        for (const Name &n : a.names)
            if (n.kind != Name::label && lower(n.text).find(wanted) != std::string::npos)
                list.push_back(
                    {{"name", n.text},
                     {"kind", symbol_kind(n.kind)},
                     {"location", {{"uri", uri}, {"range", range_json(d, n.offset, n.length)}}}});
    }
    return list;
}

json Server::completion(Open &doc, std::size_t offset) {
    json items = json::array();
    for (const Keyword &k : keywords())
        items.push_back({{"label", std::string(k.word)},
                         {"kind", keyword_item},
                         {"detail", std::string(k.meaning)}});
    // The names declared before the place, as a one-pass compiler knows them there.
    std::map<std::string, const Name *> names;
    // The map leaves one item per text, and where a name occurs twice the later entry replaces the
    // earlier. It holds pointers into the analysis, which does not change during the request. It
    // also sorts the items by name.
    for (const Name &n : doc.analysis.names)
        if (n.offset < offset && n.kind != Name::label && n.kind != Name::module)
            names[n.text] = &n;
    for (const auto &[text, n] : names) {
        int kind = n->kind == Name::routine    ? function_item
                   : n->kind == Name::constant ? constant_item
                                               : variable_item;
        json item = {{"label", text}, {"kind", kind}, {"detail", kind_word(n->kind)}};
        if (n->kind == Name::routine) item["detail"] = routine_form(*n);
        items.push_back(std::move(item));
    }
    // Format 2 tells the client to expand the body as a snippet; without it the tab stops would be
    // inserted as plain text.
    for (const Snippet &s : snippets)
        items.push_back({{"label", s.label},
                         {"kind", snippet_item},
                         {"detail", s.detail},
                         {"insertText", s.body},
                         {"insertTextFormat", 2}});
    return {{"isIncomplete", false}, {"items", items}};
}

json Server::signature_help(Open &doc, std::size_t offset) {
    // The innermost parenthesis open at the place, and the word before it.
    const std::string &text = doc.document.text();
    const std::vector<Token> &tokens = doc.analysis.tokens;
    int depth = 0, commas = 0;
    // This finds the first token that starts at or after the cursor, which needs the tokens sorted
    // by offset. The walk then goes backwards from the token before it.
    auto it = std::lower_bound(tokens.begin(), tokens.end(), offset,
                               [](const Token &t, std::size_t o) { return t.offset < o; });
    // In f(a, g(1), with the cursor at the end, the walk counts one comma, steps over g(1) by
    // raising and lowering depth, counts the second comma and stops at the parenthesis of f. That
    // gives parameter 2, counted from 0.
    while (it != tokens.begin()) {
        --it;
        if (it->kind != Token::symbol) continue;
        char c = text[it->offset];
        if (c == ')') depth++;
        if (c == ',' && depth == 0) commas++;
        // A semicolon or brace bounds the search, so a parenthesis left open in an earlier
        // statement is not taken for this call's.
        if (c == ';' || c == '{' || c == '}') return nullptr;
        // The decrement happens on each opening parenthesis. At depth 0 it leaves -1, which marks
        // the one still open at the cursor; at greater depth it closes a pair already passed.
        if (c == '(' && depth-- == 0) break;
    }
    // A depth of 0 or more means that the walk reached the start without finding an open
    // parenthesis. One that is the very first token has no word before it.
    if (depth >= 0 || it == tokens.begin()) return nullptr;
    const Token &before = *(it - 1);
    if (before.kind != Token::word) return nullptr;
    std::string word = text.substr(before.offset, before.length);
    std::string label;
    std::vector<std::string> parameters;
    if (const Keyword *k = find_keyword(word); k && !k->signature.empty()) {
        label = std::string(k->signature);
        // The parameters are cut out of the form itself: from name(a, b) the text between the
        // parentheses is split at each comma and space into a and b. A signature in the keyword
        // table must therefore end in its closing parenthesis and separate its parameters in just
        // that way.
        std::string_view inside = k->signature.substr(k->signature.find('(') + 1);
        inside.remove_suffix(1);
        while (!inside.empty()) {
            std::size_t comma = inside.find(", ");
            parameters.emplace_back(inside.substr(0, comma));
            inside = comma == std::string_view::npos ? "" : inside.substr(comma + 2);
        }
    } else if (const Use *u = use_at(doc.analysis, before.offset)) {
        const Name &n = doc.analysis.names[static_cast<std::size_t>(u->name)];
        if (n.kind != Name::routine) return nullptr;
        label = routine_form(n);
        // These labels have to occur in the text that routine_form built, because the client finds
        // the part to highlight by searching for the parameter's label in it.
        for (int k = 0; k < n.arguments; k++) parameters.push_back("#" + std::to_string(k));
    } else {
        return nullptr;
    }
    json params = json::array();
    for (const std::string &p : parameters) params.push_back({{"label", p}});
    return {{"signatures", {{{"label", label}, {"parameters", params}}}},
            {"activeSignature", 0},
            {"activeParameter", commas}};
}

json Server::semantic_tokens(Open &doc) {
    json data = json::array();
    // Each token is sent as five numbers, with its place relative to the token sent before it. The
    // uses must therefore come in the order of the text, or the differences would go negative.
    Position last;
    for (const Use &u : doc.analysis.uses) {
        const Name &n = doc.analysis.names[static_cast<std::size_t>(u.name)];
        // The numbers are indexes into token_types. Variables and arrays are sent only when
        // watched. A skipped use does not touch last, so the next difference is still taken from
        // the last token really sent.
        int type = n.kind == Name::routine ? 0 : n.kind == Name::constant ? 2 : n.watched ? 1 : -1;
        if (type < 0) continue;
        int modifiers =
            (u.declares ? 1 : 0) | (n.kind == Name::constant ? 2 : 0) | (n.watched ? 4 : 0);
        Position from = doc.document.position(u.offset);
        Position to = doc.document.position(u.offset + u.length);
        data.push_back(from.line - last.line);
        data.push_back(from.line == last.line ? from.character - last.character : from.character);
        // The length is a difference of characters, not of bytes, so that it is in the same unit
        // as the positions. It takes for granted that a name does not run over a line end.
        data.push_back(to.character - from.character);
        data.push_back(type);
        data.push_back(modifiers);
        last = from;
    }
    return {{"data", data}};
}

} // namespace lsp
