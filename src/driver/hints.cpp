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

// The source's tokens as the parser saw them, up to the two after the last that starts at or
// before `last`. The scanner's own reports of this second reading are dropped.
std::vector<Token> tokens_up_to(std::string_view source, std::size_t last) {
    std::size_t reports = diagnostics.size(), places = diagnostic_places.size();
    std::vector<Token> tokens;
    scanner_open(source);
    for (int beyond = 0; beyond < 2;) {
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
    return k == 0 || tokens[k - 1].text == ";" || tokens[k - 1].text == "{";
}

bool unusable(char c) { return std::string_view("$%':\\_`\x7f").find(c) != std::string_view::npos; }

std::string quoted(std::string_view text) { return "`" + visible(text) + "`"; }

struct Context {
    std::string_view source;
    const SourcePlaces &places;
    const std::vector<Token> &tokens;
};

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
    bool one_token = std::none_of(rest.begin(), rest.end(), [](char ch) {
        return static_cast<unsigned char>(ch) <= 32 || static_cast<unsigned char>(ch) >= 128;
    });
    if (one_token) {
        add(d, c, help,
            "the last token, " + quoted(rest) +
                ", runs into the end of the file and is lost: end the file with a line end",
            at, rest.size());
        return true;
    }
    return false;
}

// The statement before ended without its ";", so the next line was read as more of it
// ("*a = 0" then "*b = 1": 0 * b) or ended the statement list.
bool hint_missing_semicolon(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (t[k].kind != token_kind::word) return false;
    std::size_t first = k; // the first token of the line that went wrong
    if (d.message == "Unrecognized primitive" && k >= 1 && t[k - 1].text == "*")
        first = k - 1;
    else if (d.message != "Could not find FIN")
        return false;
    if (first == 0 || !ends_operand(t[first - 1])) return false;
    const Token &before = t[first - 1];
    if (same_line(c.source, before.end, t[first].offset)) return false;
    int line = place_at(c.places, c.source, before.offset, 1).line;
    add(d, c, help,
        "add `;` at the end of line " + std::to_string(line) +
            ": the statement there ends without one, so " +
            (first == k ? std::string("the list of statements ends with it")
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

// "call f" gives the routine's result; a statement runs a routine with "do".
bool hint_call_statement(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (t[k].text != "call" || d.message != "Expected identifier" || !starts_statement(t, k))
        return false;
    std::string routine =
        k + 1 < t.size() && t[k + 1].kind == token_kind::word ? visible(t[k + 1].text) : "f";
    add_here(d, help,
             "`call` gives a routine's result, for an expression: to run `" + routine +
                 "` as a statement, write `do " + routine + "`");
    return true;
}

// There are no negative literals: "-" is only the binary operator.
bool hint_negative_number(Diagnostic &d, const Context &c, std::size_t k) {
    const std::vector<Token> &t = c.tokens;
    if (t[k].text != "-" || d.message != "Unrecognized primitive") return false;
    std::string operand =
        k + 1 < t.size() && t[k + 1].kind == token_kind::number ? t[k + 1].text : "x";
    add_here(d, help, "there is no unary minus: write `0 - " + operand + "`");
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
    Context c{source, places, tokens};
    for (Diagnostic &d : records) {
        if (d.follows || hint_empty_token(d, c)) continue;
        auto at = std::find_if(tokens.begin(), tokens.end(),
                               [&](const Token &t) { return t.offset == d.place.offset; });
        if (at == tokens.end()) continue;
        std::size_t k = static_cast<std::size_t>(at - tokens.begin());
        hint_open_brace(d, c, k) || hint_string_across_lines(d, c, k) ||
            hint_missing_semicolon(d, c, k) || hint_call_statement(d, c, k) ||
            hint_negative_number(d, c, k) || hint_unknown_word(d, c, k);
    }
}
