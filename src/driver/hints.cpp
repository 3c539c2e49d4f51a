// Hints: what to change, for the mistakes whose cause the tokens around a report show for
// certain. A rule that is not sure says nothing. They are made only when something was
// reported, so that a clean compilation never pays for them.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "driver/records.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

struct Token {
    std::size_t offset, end;
    token_kind kind;
    std::string text;
};

// The source's tokens as the parser saw them, up to the three after the last that starts at or
// before `last`. The scanner's own reports of this second reading are dropped.
std::vector<Token> tokens_up_to(std::string_view source, std::size_t last) {
    std::size_t reports = diagnostics.size(), places = diagnostic_places.size();
    std::vector<Token> tokens;
    scanner_open(source);
    for (int beyond = 0; beyond < 3;) {
        scan();
        std::size_t at = token_offset();
        if (at > last) beyond++;
        tokens.push_back({at, scan_position(), token_class, std::string(token, token_length)});
        if (scan_position() >= source.size() && token_length == 0) break;
    }
    diagnostics.resize(reports);
    diagnostic_places.resize(places);
    return tokens;
}

// The words the language gives a meaning to, beside the names a program declares.
constexpr std::array other_keywords = {
    "BYTE", "DISCARD", "END",   "EoL",  "FIN", "INLINE", "MODULE", "STRONG", "TYPE",
    "Ypop", "Ypush",   "back",  "blue", "by",  "call",   "check",  "chunk",  "dac",
    "else", "file",    "green", "link", "red", "then",   "to",     "tty",    "until"};

bool is_keyword(std::string_view word) {
    name_id id = interned(word);
    if (id != 0 && id <= keyword_count) return true;
    return std::find(other_keywords.begin(), other_keywords.end(), word) != other_keywords.end();
}

// The keywords that can stand where a statement starts, or in an expression.
std::vector<std::string> keywords(bool statement) {
    std::vector<std::string> all;
    name_id from = statement ? kw_go : kw_poll, to = statement ? kw_CONST : keyword_count;
    for (name_id id = from; id <= to; id++) all.emplace_back(name_text(id));
    if (statement)
        all.insert(all.end(), {"MODULE", "FIN"});
    else
        all.insert(all.end(), {"call", "Ypush", "Ypop", "INLINE", "EoL"});
    return all;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insert, delete, change, swap two neighbours) from a to b, ignoring case.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); i++)
        for (std::size_t j = 1; j <= b.size(); j++) {
            std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The candidates nearest to `word` within one edit (two for words of five letters or more):
// the one found, unless more are as near.
struct Nearest {
    std::string found;
    bool any = false, tie = false;
};
Nearest nearest(std::string_view word, const std::vector<std::string> &candidates) {
    std::size_t best = (word.size() >= 5 ? 2 : 1) + 1;
    Nearest n;
    for (const std::string &c : candidates) {
        // No fewer edits than the lengths differ by: most candidates need no comparing.
        std::size_t apart =
            c.size() > word.size() ? c.size() - word.size() : word.size() - c.size();
        if (c == word || apart > best) continue;
        std::size_t d = distance(word, c);
        if (d < best) {
            best = d;
            n = {c, true, false};
        } else if (d == best && c != n.found) {
            n.tie = true;
        }
    }
    return n;
}

bool same_line(std::string_view source, std::size_t from, std::size_t to) {
    return source.substr(from, to - from).find('\n') == std::string_view::npos;
}

// Whether a statement can end with this token: an operand's last token.
bool ends_operand(const Token &t) {
    if (t.kind == token_kind::number || t.kind == token_kind::string) return true;
    if (t.kind == token_kind::word) return !is_keyword(t.text) || t.text == "EoL";
    return t.text == ")" || t.text == "]" || t.text == "}";
}

bool starts_statement(const std::vector<Token> &tokens, std::size_t k) {
    if (k == 0) return true;
    const std::string &before = tokens[k - 1].text;
    return before == ";" || before == "{" || before == "then" || before == "else";
}

// Whether a statement can begin with this word: a statement's keyword or a declared name. A
// word that is "FIN" but for its case or one slip ended the list as a misspelt "FIN".
bool can_start_statement(const std::string &word) {
    if (is_keyword(word)) {
        std::vector<std::string> starting = keywords(true);
        return word != "FIN" && std::find(starting.begin(), starting.end(), word) != starting.end();
    }
    return sym_find(word) || !nearest(word, {"FIN"}).any;
}

// What the scanner takes for white space.
bool is_space(char ch) {
    return static_cast<unsigned char>(ch) <= 32 || static_cast<unsigned char>(ch) >= 128;
}

bool unusable(char c) { return std::string_view("$%':\\_`\x7f").find(c) != std::string_view::npos; }

std::string quoted(std::string_view text) { return "`" + visible(text) + "`"; }

struct Context {
    std::string_view source;
    const SourcePlaces &places;
    const std::vector<Token> &tokens;
    const std::vector<Diagnostic> &records;
};

bool reported_at(const Context &c, const Token &t) {
    return std::any_of(c.records.begin(), c.records.end(),
                       [&](const Diagnostic &d) { return d.place.offset == t.offset; });
}

int line_of(const Context &c, const Token &t) {
    return place_at(c.places, c.source, t.offset, 1).line;
}

void add(Diagnostic &d, const Context &c, DiagnosticHint::Kind kind, std::string message,
         std::size_t offset, std::size_t length) {
    d.hints.push_back({kind, std::move(message), place_at(c.places, c.source, offset, length)});
}

void add_here(Diagnostic &d, DiagnosticHint::Kind kind, std::string message) {
    d.hints.push_back({kind, std::move(message), d.place});
}

constexpr auto help = DiagnosticHint::Kind::help;
constexpr auto note = DiagnosticHint::Kind::note;

// An empty token that is not the end of the input: a character that starts no token, a token
// lost to the end of the file, a string never closed.
bool hint_empty_token(Diagnostic &d, const Context &c) {
    std::string_view source = c.source;
    std::size_t at = d.place.offset;
    if (!d.token.empty() || at >= source.size()) return false;
    if (unusable(source[at])) {
        add_here(d, note,
                 "the character " + quoted(source.substr(at, 1)) +
                     " cannot stand outside a string or a comment: the compiler takes it "
                     "for the end of the source");
        return true;
    }
    if (source[at] == '"' && source.find('"', at + 1) == std::string_view::npos) {
        add_here(d, note,
                 "the string that opens here is never closed: it runs to the end of "
                 "the file");
        return true;
    }
    std::string_view rest = source.substr(at);
    bool one_token = std::none_of(rest.begin(), rest.end(), is_space);
    if (one_token) {
        add(d, c, help,
            "the last token, " + quoted(rest) +
                ", runs into the end of the file and is lost: end the file with a line end",
            at, rest.size());
        return true;
    }
    return false;
}

// Whether only white space follows token k: it is the source's last.
bool is_last(const Context &c, std::size_t k) {
    std::string_view rest = c.source.substr(c.tokens[k].end);
    return std::all_of(rest.begin(), rest.end(), is_space);
}

// The statement before ended without its ";", so the next line was read as more of it
// ("*a = 0" then "*b = 1": 0 * b) or ended the statement list.
bool hint_missing_semicolon(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    bool list_ended = d.message == "Could not find FIN";
    std::size_t first = k; // the first token of the line that went wrong
    if (!list_ended && d.message == "Unrecognized primitive" && k >= 1 && t[k - 1].text == "*")
        first = k - 1; // "*" and a name: a declaration read as a multiplication
    else if (!list_ended)
        return false;
    bool declaration =
        t[first].text == "*" && first + 1 < t.size() && t[first + 1].kind == token_kind::word;
    // A statement cannot begin with such a word, and none ends the source without "FIN".
    if (!declaration && (t[k].kind != token_kind::word || !can_start_statement(t[k].text) ||
                         (list_ended && is_last(c, k))))
        return false;
    if (first == 0 || !ends_operand(t[first - 1])) return false;
    const Token &before = t[first - 1];
    if (same_line(c.source, before.end, t[first].offset)) return false;
    add(d, c, help,
        "add `;` at the end of line " + std::to_string(line_of(c, before)) +
            ": the statement there ends without one, so " +
            (list_ended ? std::string("the list of statements ends with it")
                        : "the `*` that follows is read as a multiplication"),
        before.end - 1, 1);
    return true;
}

// A word that is neither a keyword nor a name the program has declared.
bool hint_unknown_word(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    const std::string &word = t[k].text;
    if (t[k].kind != token_kind::word || is_keyword(word)) return false;
    if (d.message != "Expected identifier" && d.message != "Unrecognized primitive") return false;
    if (sym_find(word)) return false; // declared, later on: not a slip of the pen
    // Names the program declared, of those it wrote before the mistake.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < k; i++)
        if (t[i].kind == token_kind::word && !is_keyword(t[i].text) && sym_find(t[i].text))
            names.push_back(t[i].text);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    bool statement = d.message == "Expected identifier" && starts_statement(t, k);
    bool assigned = k + 1 < t.size() && t[k + 1].text == "=";
    // A slip of the pen is told from a new word only in words of three letters or more, and
    // a word given a value is a variable.
    Nearest keyword, name;
    if (word.size() >= 3) {
        if (!(statement && assigned)) keyword = nearest(word, keywords(statement));
        name = nearest(word, names);
    }
    if (keyword.any && name.any) return false; // two ways to read it
    if (keyword.any && !keyword.tie) {
        add_here(d, help,
                 "did you mean " + quoted(keyword.found) + "? " + quoted(word) +
                     " is not a keyword" +
                     (distance(word, keyword.found) == 0 ? " (keywords are case-sensitive)" : ""));
        return true;
    }
    if (keyword.any) return false; // near more than one keyword: none is sure
    add_here(d, note, quoted(word) + " is not declared");
    if (name.any) {
        if (!name.tie)
            add_here(d, help,
                     "did you mean " + quoted(name.found) + "?" +
                         (distance(word, name.found) == 0 ? " (names are case-sensitive)" : ""));
        return true;
    }
    if (!statement || assigned)
        add_here(d, help, "declare it before its first use, with `*" + visible(word) + " = ...`");
    return true;
}

// The last word of the source ends the list of statements: it was meant for "FIN".
bool hint_misspelt_fin(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    const std::string &word = t[k].text;
    if (d.message != "Could not find FIN" || t[k].kind != token_kind::word || word.size() < 3 ||
        sym_find(word) || !is_last(c, k))
        return false;
    std::string lowered;
    for (char ch : word) lowered += lower(ch);
    if (lowered == "end" && t[0].text != "MODULE") { // "END" closes only a MODULE
        add_here(d, help, "a program ends with `FIN`: write `FIN` in place of " + quoted(word));
        return true;
    }
    if (is_keyword(word) || !nearest(word, {"FIN"}).any) return false;
    add_here(d, help,
             "did you mean `FIN`? " + quoted(word) + " is not a keyword" +
                 (distance(word, "FIN") == 0 ? " (keywords are case-sensitive)" : ""));
    return true;
}

// "call f" gives the routine's result; a statement runs a routine with "do", and drops a
// result with "DISCARD".
bool hint_call_statement(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (t[k].text != "call" || d.message != "Expected identifier" || !starts_statement(t, k))
        return false;
    bool named = k + 1 < t.size() && t[k + 1].kind == token_kind::word;
    std::string routine = named ? visible(t[k + 1].text) : "f";
    std::string arguments = named && k + 2 < t.size() && t[k + 2].text == "(" ? "(...)" : "";
    add_here(d, help,
             "`call` gives a routine's result, for an expression: to run `" + routine +
                 "` as a statement, write `do " + routine + arguments + "`, or `do " + routine +
                 arguments + " DISCARD` if it yields a value");
    return true;
}

// "call f()": an empty pair of parentheses is not an empty list of arguments.
bool hint_empty_arguments(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (d.message != "Unrecognized primitive" || t[k].text != ")" || k < 3 || t[k - 1].text != "(")
        return false;
    const Token &routine = t[k - 2], &keyword = t[k - 3];
    if (routine.kind != token_kind::word || is_keyword(routine.text)) return false;
    if (keyword.text != "call" && !(keyword.text == "do" && starts_statement(t, k - 3)))
        return false;
    add(d, c, help,
        "a routine called without arguments takes no parentheses: write `" + keyword.text + " " +
            visible(routine.text) + "`",
        t[k - 1].offset, t[k].end - t[k - 1].offset);
    return true;
}

// There are no negative literals: "-" is only the binary operator. After an operator of the
// same or a tighter level the difference needs parentheses ("3 * (0 - 2)", not "3 * 0 - 2").
bool hint_negative_number(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (t[k].text != "-" || d.message != "Unrecognized primitive") return false;
    std::string operand = "...";
    if (k + 1 < t.size() && (t[k + 1].kind == token_kind::number ||
                             (t[k + 1].kind == token_kind::word && !is_keyword(t[k + 1].text)))) {
        operand = visible(t[k + 1].text);
        if (t[k + 1].kind == token_kind::number && k + 3 < t.size() && t[k + 2].text == "." &&
            t[k + 3].kind == token_kind::number)
            operand += "." + t[k + 3].text; // a fixed-point literal
    }
    constexpr std::array binding = {"+", "-", "*", "/", ".", ">>", "<<"};
    bool after_operator =
        k > 0 && std::find(binding.begin(), binding.end(), t[k - 1].text) != binding.end();
    std::string difference = "0 - " + operand;
    add_here(d, help,
             "there is no unary minus: write `" +
                 (after_operator ? "(" + difference + ")" : difference) + "`");
    return true;
}

// "*a * 20;": an array's declaration, like every declaration, stores a value.
bool hint_array_without_value(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (d.message != "What kind of assignment is this supposed to be?" || k < 4) return false;
    const Token &size = t[k - 1];
    if (size.kind != token_kind::number || t[k - 2].text != "*" ||
        t[k - 3].kind != token_kind::word || t[k - 4].text != "*" || !starts_statement(t, k - 4))
        return false;
    // Only where the statement plainly ends: the value is what is missing, nothing else.
    const std::string &next = t[k].text;
    if (next != ";" && next != "}" && next != "FIN" && !next.empty() &&
        same_line(c.source, size.end, t[k].offset))
        return false;
    std::string declaration = "*" + visible(t[k - 3].text) + " * " + size.text;
    bool even = (size.text.back() - '0') % 2 == 0;
    std::string words = even && size.text.size() <= 5
                            ? ", " + std::to_string(std::stoul(size.text) / 2) + " words"
                            : "";
    add_here(d, help,
             "an array's declaration gives its first word a value: write `" + declaration +
                 " = 0`; the size counts bytes (" + size.text + " bytes" + words + ")");
    return true;
}

// The TYPE a variable was given last before token `before`, as the tokens show it.
struct GivenType {
    bool sure = false;
    const Token *source = nullptr; // the K of "v TYPE = K"; none: the variable has no TYPE
    int tag = 0;
};
GivenType given_type(const Context &c, const std::string &variable, std::size_t before) {
    const std::vector<Token> &t = c.tokens;
    GivenType given{true, nullptr, 0};
    for (std::size_t i = 0; i < before; i++) {
        if (t[i].kind != token_kind::word || t[i].text != variable) continue;
        if (i > 0 && t[i - 1].text == "FORGET") return {}; // a second variable of the name
        if (i + 3 >= before || t[i + 1].text != "TYPE" || t[i + 2].text != "=") continue;
        const Token &source = t[i + 3];
        const symbol_record *record = sym_find(source.text);
        if (source.kind != token_kind::word || !record || reported_at(c, source)) return {};
        given = {true, &source, record->value};
    }
    return given;
}

// "b STRONG = a" between variables of different TYPEs: which they are.
bool hint_type_mismatch(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (d.message != "Type mismatch" || k < 4) return false;
    // The plain form only: "[*]b STRONG = a" and the report just after it.
    const Token &source = t[k - 1], &target = t[k - 4];
    if (t[k - 2].text != "=" || t[k - 3].text != "STRONG" || source.kind != token_kind::word ||
        target.kind != token_kind::word)
        return false;
    std::size_t start = k >= 5 && t[k - 5].text == "*" ? k - 5 : k - 4;
    if (!starts_statement(t, start)) return false;
    GivenType to = given_type(c, target.text, start), from = given_type(c, source.text, start);
    if (!to.sure || !from.sure || to.tag == from.tag) return false; // not what the compiler saw
    auto has = [&](const Token &variable, const GivenType &g) {
        const symbol_record *record = g.source ? sym_find(g.source->text) : nullptr;
        if (!record || !record->constant) return quoted(variable.text) + " has no TYPE";
        return quoted(variable.text) + " has the TYPE of " + quoted(g.source->text) + " (line " +
               std::to_string(line_of(c, *g.source)) + ")";
    };
    add_here(d, note,
             "`STRONG` copies only between variables of the same TYPE: " + has(target, to) +
                 " and " + has(source, from));
    // "v TYPE = w" with w a variable: the tag is a constant's value, which w does not have.
    const Token *untyped = nullptr, *typed = nullptr;
    const GivenType *kind = nullptr;
    bool from_variable = false;
    for (const auto &[variable, g] : {std::pair{&target, &to}, std::pair{&source, &from}}) {
        const symbol_record *record = g->source ? sym_find(g->source->text) : nullptr;
        if (record && !record->constant) {
            add(d, c, note,
                "`TYPE =` takes a constant: " + quoted(g->source->text) +
                    " is a variable, so this gives " + quoted(variable->text) + " no TYPE",
                g->source->offset, g->source->end - g->source->offset);
            from_variable = true;
        }
        if (record && record->constant)
            typed = variable, kind = g;
        else
            untyped = variable;
    }
    if (untyped && typed) {
        std::string give = quoted(untyped->text + " TYPE = " + kind->source->text);
        add_here(d, help,
                 from_variable
                     ? "write " + give + " to give " + quoted(untyped->text) + " the TYPE of " +
                           quoted(typed->text)
                     : "give " + quoted(untyped->text) + " a TYPE before the copy, " + give +
                           " if it holds the same kind of value as " + quoted(typed->text));
    } else if (!untyped) {
        add_here(d, help,
                 "if " + quoted(target.text) + " and " + quoted(source.text) +
                     " hold the same kind of value, give both the same TYPE; if not, convert "
                     "the value and store it with `=`");
    }
    return true;
}

// A string that runs across a line end, just before the report, was meant to end on its line.
bool hint_string_across_lines(Diagnostic &d, const Context &c, std::size_t k) {
    if (k == 0) return false;
    const Token &s = c.tokens[k - 1];
    if (s.kind != token_kind::string || same_line(c.source, s.offset, s.end)) return false;
    int closed = place_at(c.places, c.source, s.end - 1, 1).line;
    add(d, c, note,
        "the string that opens here is closed only on line " + std::to_string(closed) +
            ": a string runs across line ends up to the next `\"`",
        s.offset, 1);
    return true;
}

// "Missing }": the "{" it belongs to.
bool hint_open_brace(Diagnostic &d, const Context &c, std::size_t k) {
    if (d.message != "Missing }") return false;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < k; i++) {
        if (c.tokens[i].text == "{") open.push_back(i);
        if (c.tokens[i].text == "}" && !open.empty()) open.pop_back();
    }
    if (open.empty()) return false;
    const Token &brace = c.tokens[open.back()];
    add(d, c, note,
        "the `{` that opens here, on line " +
            std::to_string(place_at(c.places, c.source, brace.offset, 1).line) + ", is not closed",
        brace.offset, 1);
    return true;
}

} // namespace

void add_hints(std::vector<Diagnostic> &records, std::string_view source) {
    std::size_t last = 0;
    for (const Diagnostic &d : records) last = std::max(last, d.place.offset);
    std::vector<Token> tokens = tokens_up_to(source, last);
    SourcePlaces places(source);
    Context c{source, places, tokens, records};
    for (Diagnostic &d : records) {
        if (d.follows || hint_empty_token(d, c)) continue;
        auto at = std::find_if(tokens.begin(), tokens.end(),
                               [&](const Token &t) { return t.offset == d.place.offset; });
        if (at == tokens.end()) continue;
        std::size_t k = static_cast<std::size_t>(at - tokens.begin());
        hint_open_brace(d, c, k) || hint_string_across_lines(d, c, k) ||
            hint_missing_semicolon(d, c, k) || hint_misspelt_fin(d, c, k) ||
            hint_call_statement(d, c, k) || hint_empty_arguments(d, c, k) ||
            hint_negative_number(d, c, k) || hint_array_without_value(d, c, k) ||
            hint_type_mismatch(d, c, k) || hint_unknown_word(d, c, k);
    }
}
