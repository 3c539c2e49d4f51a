#include "lsp/analysis.h"

#include <algorithm>
#include <unordered_map>

#include "driver/diagnostic.h"
#include "lsp/keywords.h"

namespace lsp {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool in_word(char c) { return is_letter(c) || is_digit(c) || c == '\''; }
bool is_blank(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 32 || u >= 128;
}
bool starts_compound(char c) { return c == '+' || c == '-' || c == '<' || c == '>'; }
bool in_compound(char c) { return starts_compound(c) || c == '='; }
bool is_symbol(char c) {
    return std::string_view("()=;*/|&^.!{},[]~?#@").find(c) != std::string_view::npos;
}

// The tokens as the scanner makes them, up to FIN or a character that starts none (where the
// compiler's reading of the program ends too). Comments are kept, for semantic tokens.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    int depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        std::size_t start = i;
        if (is_blank(c)) {
            i++;
            continue;
        }
        if (is_letter(c)) {
            while (i < text.size() && in_word(text[i])) i++;
            std::string_view word = text.substr(start, i - start);
            if (word == "NB") {
                while (i < text.size() && text[i] != '\n') i++;
                tokens.push_back({Token::comment, start, i - start});
                continue;
            }
            tokens.push_back({Token::word, start, i - start});
            if (word == "FIN" && depth <= 0) break;
        } else if (is_digit(c)) {
            while (i < text.size() && is_digit(text[i])) i++;
            tokens.push_back({Token::number, start, i - start});
        } else if (c == '"') {
            std::size_t end = text.find('"', i + 1);
            i = end == std::string_view::npos ? text.size() : end + 1;
            tokens.push_back({Token::string, start, i - start});
        } else if (starts_compound(c)) {
            while (i < text.size() && in_compound(text[i])) i++;
            tokens.push_back({Token::symbol, start, i - start});
        } else if (is_symbol(c)) {
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            tokens.push_back({Token::symbol, start, 1});
            i++;
        } else {
            break;
        }
    }
    return tokens;
}

// The arguments a routine's form shows at most (#0 to #63).
constexpr int most_arguments = 64;

// Reads the names and their uses from the tokens, as the statements declare them.
class NameReader {
  public:
    NameReader(std::string_view text, Analysis &a) : text_(text), a_(a) {
        for (const Token &t : a.tokens)
            if (t.kind != Token::comment) code_.push_back(&t);
    }

    void read() {
        for (std::size_t i = 0; i < code_.size(); i++) {
            std::string_view t = text(i);
            if (is(i, Token::number) && at_statement_start(i)) {
                label(i, true);
            } else if (t == "INLINE" && text(i + 1) == "{") {
                while (i + 1 < code_.size() && text(i + 1) != "}") i++;
            } else if (t == "to" && text(i - 1) == "go" && is(i + 1, Token::number)) {
                label(++i, false);
            } else if (t == "*" && is(i + 1, Token::word) && is_name(text(i + 1)) &&
                       !live(text(i + 1))) {
                declare_variable(++i);
            } else if (t == "CONST") {
                i = constants(i + 1);
            } else if (t == "FORGET" && is(i + 1, Token::word)) {
                use(++i);
                live_.erase(std::string(text(i)));
            } else if (is(i, Token::word) && live(t)) {
                use(i);
                annotate(i);
            }
        }
        resolve_labels();
    }

  private:
    std::string_view text(std::size_t i) const {
        if (i >= code_.size()) return {};
        return text_.substr(code_[i]->offset, code_[i]->length);
    }
    bool is(std::size_t i, Token::Kind kind) const {
        return i < code_.size() && code_[i]->kind == kind;
    }
    bool live(std::string_view word) const { return live_.count(std::string(word)) != 0; }
    // A number token's value as the compiler takes it: the low 16 bits of its digits.
    int number(std::size_t i) const {
        int value = 0;
        for (char c : text(i)) value = (value * 10 + (c - '0')) & 0xFFFF;
        return value;
    }

    // Where a statement, and so a line label, may start.
    bool at_statement_start(std::size_t i) const {
        if (i == 0) return true;
        std::string_view before = text(i - 1);
        return before == ";" || before == "{" || before == "then" || before == "else";
    }

    int add(Name name, std::size_t i) {
        a_.names.push_back(std::move(name));
        int index = static_cast<int>(a_.names.size() - 1);
        a_.uses.push_back({code_[i]->offset, code_[i]->length, index, true});
        return index;
    }

    void use(std::size_t i) {
        auto it = live_.find(std::string(text(i)));
        if (it == live_.end()) return;
        a_.uses.push_back({code_[i]->offset, code_[i]->length, it->second, false});
    }

    void declare_variable(std::size_t i) {
        Name name{Name::variable, std::string(text(i)), code_[i]->offset, code_[i]->length};
        if (text(i + 1) == "*" && is(i + 2, Token::number)) {
            name.kind = Name::array;
            name.size = number(i + 2);
        }
        int index = add(std::move(name), i);
        live_[a_.names[static_cast<std::size_t>(index)].text] = index;
        annotate(i);
    }

    // What the tokens after a name say of it: a routine stored into it, a watcher, a type tag.
    void annotate(std::size_t i) {
        Name &name = a_.names[static_cast<std::size_t>(live_.at(std::string(text(i))))];
        if (text(i + 1) == "=" && (text(i + 2) == "{" || text(i + 2) == "INLINE")) {
            name.kind = Name::routine;
            if (text(i + 2) == "{") name.arguments = std::max(name.arguments, arguments(i + 2));
        } else if (text(i + 1) == "TYPE" && text(i + 2) == "=" && is(i + 3, Token::word)) {
            name.type_tag = std::string(text(i + 3));
        }
        std::size_t before = text(i - 1) == "*" ? i - 2 : i - 1;
        if (i > 0 && text(before) == "should") name.watched = true;
    }

    // One more than the highest #k in the braces that open at token i.
    int arguments(std::size_t open) const {
        int depth = 0, count = 0;
        for (std::size_t i = open; i < code_.size(); i++) {
            std::string_view t = text(i);
            depth += t == "{" ? 1 : t == "}" ? -1 : 0;
            if (depth == 0) break;
            if (t == "#" && is(i + 1, Token::number))
                count = std::max(count, std::min(number(i + 1), most_arguments - 1) + 1);
        }
        return count;
    }

    std::size_t constants(std::size_t i) {
        while (is(i, Token::word) && text(i + 1) == "=") {
            Name name{Name::constant, std::string(text(i)), code_[i]->offset, code_[i]->length};
            if (is(i + 2, Token::number)) name.value = number(i + 2);
            live_[name.text] = add(std::move(name), i);
            i += 3;
            if (text(i) != ",") break;
            i++;
        }
        return i - 1;
    }

    // A label is one name for all the statements it labels; a jump goes to the last of them
    // before it, or else to the last in the program.
    void label(std::size_t i, bool declares) {
        std::string number(text(i));
        if (declares) {
            auto [it, fresh] = labels_.emplace(number, 0);
            if (fresh)
                it->second = add({Name::label, number, code_[i]->offset, code_[i]->length}, i);
            else
                a_.uses.push_back({code_[i]->offset, code_[i]->length, it->second, true});
        } else {
            jumps_.push_back({number, a_.uses.size()});
            a_.uses.push_back({code_[i]->offset, code_[i]->length, -1, false});
        }
    }

    void resolve_labels() {
        std::vector<Use> kept;
        for (auto &[number, at] : jumps_) {
            auto it = labels_.find(number);
            a_.uses[at].name = it == labels_.end() ? -1 : it->second;
        }
        std::erase_if(a_.uses, [](const Use &u) { return u.name < 0; });
        std::sort(a_.uses.begin(), a_.uses.end(),
                  [](const Use &x, const Use &y) { return x.offset < y.offset; });
    }

    std::string_view text_;
    Analysis &a_;
    std::vector<const Token *> code_;
    std::unordered_map<std::string, int> live_;   // declared names, by their text
    std::unordered_map<std::string, int> labels_; // line labels, by their number
    std::vector<std::pair<std::string, std::size_t>> jumps_;
};

// The compiler's reports with their hints, without the reports that follow from an earlier
// one (as the pointing form leaves them out).
void add_diagnostics(Analysis &a, const Compilation &c) {
    for (const ::Diagnostic &d : c.records) {
        if (d.follows) continue;
        Diagnostic shown{d.place.offset, d.place.length, d.message, {}};
        for (const DiagnosticHint &h : d.hints)
            shown.hints.push_back(
                {h.kind == DiagnosticHint::Kind::help, h.message, h.place.offset, h.place.length});
        a.diagnostics.push_back(std::move(shown));
    }
}

// The addresses of the compiled program's names, matched to the names read from the text in
// order (a FORGET makes two names of one text).
void add_addresses(std::vector<Name> &names, const std::vector<PlacedName> &placed) {
    auto matches = [](const Name &n, const PlacedName &p) {
        if (n.text != p.name) return false;
        switch (n.kind) {
        case Name::constant: return p.kind == PlacedName::constant;
        case Name::label: return p.kind == PlacedName::label;
        case Name::module: return false;
        default: return p.kind == PlacedName::variable;
        }
    };
    std::unordered_map<std::string, std::size_t> seen;
    for (Name &n : names) {
        std::size_t nth = seen[n.text + char('0' + n.kind)]++;
        for (const PlacedName &p : placed)
            if (matches(n, p) && nth-- == 0) {
                n.address = p.address;
                if (p.kind == PlacedName::constant) n.value = p.value;
                if (p.kind == PlacedName::variable) n.size = p.size;
                break;
            }
    }
}

} // namespace

bool is_name(std::string_view word) {
    if (word.empty() || !is_letter(word[0]) || find_keyword(word)) return false;
    return std::all_of(word.begin(), word.end(), in_word);
}

Analysis analyse(std::string_view text, bool compile, const Analysis *previous) {
    Analysis a;
    a.tokens = tokenize(text);
    for (const Token &t : a.tokens)
        if (t.kind == Token::word && text.substr(t.offset, t.length) == "MODULE") {
            a.names.push_back({Name::module, "MODULE", t.offset, t.length});
            break;
        }
    NameReader(text, a).read();
    if (!compile) return a;
    Compilation c = compile_source(text, {.describe = true});
    a.compiled = c.ok;
    add_diagnostics(a, c);
    if (c.ok) {
        add_addresses(a.names, c.names);
    } else if (previous) {
        // The last program that compiled, for the names that are still there.
        for (Name &n : a.names)
            for (const Name &p : previous->names)
                if (p.text == n.text && p.kind == n.kind) n.address = p.address;
    }
    return a;
}

namespace {

// The item of a list in source order (uses, tokens) that holds a byte offset or ends at it.
template <class Item> const Item *item_at(const std::vector<Item> &items, std::size_t offset) {
    auto it = std::upper_bound(items.begin(), items.end(), offset,
                               [](std::size_t o, const Item &item) { return o < item.offset; });
    if (it == items.begin()) return nullptr;
    --it;
    return offset <= it->offset + it->length ? &*it : nullptr;
}

} // namespace

const Use *use_at(const Analysis &a, std::size_t offset) { return item_at(a.uses, offset); }

const Token *token_at(const Analysis &a, std::size_t offset) { return item_at(a.tokens, offset); }

} // namespace lsp
