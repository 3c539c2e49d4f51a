// The debugger's expressions: a parser with the language's six operator levels and its
// selectors, building a small tree that is evaluated on the machine's memory.
#include "machine/tools/expression.h"

#include "machine/core/core.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

namespace vm {

// One step of a parsed expression; eval works through the tree from the root. A new node is a
// Number 0, so the parser makes a constant by filling in number alone. Children are const, and
// copies of an Expression share one tree.
struct Expression::Node {
    enum Kind {
        Number,
        Register,
        Variable,
        Argument,
        Member,
        Index,
        Follow,
        AddressOf,
        Unary,
        Binary
    };
    Kind kind = Number;
    std::string op; // of Unary and Binary: "+", "*.", "<>", "!", ...
    long number =
        0; // Number's value, Member's offset, Register's index, Argument's K (-1: computed)
    // A pointer handed out by the map, not a copy: eval reads through it on every run, so it must
    // stay valid while the expression is in use.
    const MapVariable *variable = nullptr;
    std::shared_ptr<const Node> left,
        right; // the operand(s); Index: left[right]; Argument: #(left)
};

namespace {

using NodePtr = std::shared_ptr<const Expression::Node>;
using Node = Expression::Node;

constexpr int kMostArgument = 64; // #64 is the last the program's own #K reaches (bp - 128)

// A Char's text is the bare character without its quotes. The list closes with an End of empty
// text, so the parser can look one token past any symbol.
struct Token {
    std::string text;
    enum Kind { Word, Number, Char, Symbol, End } kind;
};

// The language's tokens, and 'c', 0x1F, 1Fh and $reg for the prompt.
bool tokenize(const std::string &s, std::vector<Token> &out, std::string &error) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        if (std::isspace(c)) {
            i++;
            continue;
        }
        size_t start = i;
        if (std::isalpha(c) || c == '$') {
            i++;
            while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '\'')) i++;
            out.push_back({s.substr(start, i - start), Token::Word});
        } else if (std::isdigit(c)) {
            while (i < s.size() && std::isalnum((unsigned char)s[i])) i++;
            // Letters are taken along with the digits, so 0x1F and 1Fh stay whole; 12ab is one
            // token too, which parse_number refuses. A hexadecimal number that starts with a
            // letter needs a 0 in front, as in 0FFh, or it is read as a word.
            out.push_back({s.substr(start, i - start), Token::Number});
        } else if (c == '\'') {
            if (i + 2 >= s.size() || s[i + 2] != '\'') {
                error = "a character is written 'c'";
                return false;
            }
            out.push_back({s.substr(i + 1, 1), Token::Char});
            i += 3;
        } else {
            static const char *pairs[] = {"<>", ">=", "<=", ">>", "<<"};
            // Pairs are tried first, or >= would split into > and =. The operators *. and /. stay
            // two tokens here; Parser::level joins them.
            std::string two = s.substr(i, 2), one = s.substr(i, 1);
            bool pair = std::any_of(std::begin(pairs), std::end(pairs),
                                    [&](const char *p) { return two == p; });
            if (!pair && !std::strchr("+-*/=<>&|~!?()[].^#", c)) {
                error = "unexpected character '" + one + "'";
                return false;
            }
            out.push_back({pair ? two : one, Token::Symbol});
            i += pair ? 2 : 1;
        }
    }
    out.push_back({"", Token::End});
    return true;
}

} // namespace

// Strips the hexadecimal mark, then sums the digits: 1Fh is 1 * 16 + 15 = 31. A sign, a stray
// character or a missing digit gives false and leaves out unchanged.
bool parse_number(const std::string &t, long &out) {
    std::string s = t;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = s.substr(2), base = 16;
    else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H'))
        s.pop_back(), base = 16;
    if (s.empty() || s.size() > 10) return false;
    long v = 0;
    for (char ch : s) {
        int d = std::isdigit((unsigned char)ch) ? ch - '0'
                : base == 16 && std::isxdigit((unsigned char)ch)
                    ? std::tolower((unsigned char)ch) - 'a' + 10
                    : -1;
        if (d < 0) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

namespace {

// A Register node stores the position in this list, and eval relies on the order: fourteen whole
// registers as in its own array, then the low halves of ax, bx, cx and dx, then their high halves.
// A change here has to be matched there.
const char *const kRegisters[] = {"ax", "bx", "cx", "dx", "si", "di",    "bp", "sp",
                                  "ip", "cs", "ds", "es", "ss", "flags", "al", "bl",
                                  "cl", "dl", "ah", "bh", "ch", "dh"};

// Recursive descent with one method a level, from boolexpr, which binds loosest, down to
// primitive. Shifts bind tighter than products, so 2 + 3 * 4 >> 1 is 2 + (3 * (4 >> 1)) = 8. A
// null node means failure, with the reason in error, and callers hand it on.
class Parser {
  public:
    Parser(std::vector<Token> tokens, const ProgramMap *map) : t_(std::move(tokens)), map_(map) {}
    std::string error;
    bool arguments = false; // some #K is read

    NodePtr whole() {
        NodePtr n = boolexpr();
        if (n && peek().kind != Token::End) fail("unexpected '" + peek().text + "'");
        return error.empty() ? n : nullptr;
    }

  private:
    const Token &peek() const { return t_[at_]; }
    bool is(const char *s) const { return peek().kind == Token::Symbol && peek().text == s; }
    NodePtr fail(const std::string &why) {
        if (error.empty()) error = why;
        return nullptr;
    }
    static NodePtr binary(const std::string &op, NodePtr l, NodePtr r) {
        auto n = std::make_shared<Node>();
        n->kind = Node::Binary;
        n->op = op;
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    // A level: operands of the next one joined by this level's operators, left to right.
    template <typename Next>
    NodePtr level(std::initializer_list<const char *> ops, Next next, bool fixed = false) {
        // Each further operand takes the tree so far as its left side, so 10 - 3 - 2 is (10 - 3) -
        // 2 = 5.
        NodePtr l = (this->*next)();
        while (l) {
            auto op = std::find_if(ops.begin(), ops.end(), [&](const char *o) { return is(o); });
            if (op == ops.end()) break;
            std::string name = *op;
            at_++;
            // Only term passes fixed. The dot may stand apart from the operator, since the
            // tokenizer drops spaces.
            if (fixed && is(".")) name += ".", at_++;
            NodePtr r = (this->*next)();
            if (!r) return nullptr;
            l = binary(name, l, r);
        }
        return l;
    }
    NodePtr boolexpr() { return level({"&", "|", "~"}, &Parser::negexpr); }
    NodePtr negexpr() {
        // The operator covers a whole comparison: `! a = b` is !(a = b). Only one is taken here,
        // so `!!x` and `a + !b` need parentheses, as primitive accepts neither sign.
        if (is("!") || is("?")) {
            auto n = std::make_shared<Node>();
            n->kind = Node::Unary;
            n->op = peek().text;
            at_++;
            n->left = compexpr();
            return n->left ? n : nullptr;
        }
        return compexpr();
    }
    NodePtr compexpr() { return level({"=", "<>", ">=", "<=", ">", "<"}, &Parser::addexpr); }
    NodePtr addexpr() { return level({"+", "-"}, &Parser::term); }
    NodePtr term() { return level({"*", "/"}, &Parser::factor, true); }
    NodePtr factor() { return level({">>", "<<"}, &Parser::primitive); }

    NodePtr primitive() {
        const Token &tok = peek();
        if (is("(")) {
            at_++;
            NodePtr n = boolexpr();
            if (!n) return nullptr;
            if (!is(")")) return fail("missing )");
            at_++;
            return n;
        }
        if (is("-") && t_[at_ + 1].kind == Token::Number) { // a negative number, for the prompt
            at_++;
            NodePtr n = literal();
            if (!n) return nullptr;
            // Nodes are const once returned, so the literal is copied to change its sign. The
            // minus covers the fraction too: -1.5 is -384, which eval turns into the word 65152.
            auto neg = std::make_shared<Node>(*n);
            neg->number = -n->number;
            return neg;
        }
        if (tok.kind == Token::Number) return literal();
        if (tok.kind == Token::Char) {
            at_++;
            auto n = std::make_shared<Node>();
            n->number = (unsigned char)tok.text[0];
            return n;
        }
        if (is("#")) {
            arguments = true;
            return argument();
        }
        if (is("^")) {
            at_++;
            if (peek().kind != Token::Word || peek().text[0] == '$')
                return fail("a name should follow ^");
            auto n = std::make_shared<Node>();
            n->kind = Node::AddressOf;
            // name reads the selectors as well, so ^x.2 is the address two bytes past x.
            n->left = name();
            return n->left ? n : nullptr;
        }
        if (tok.kind == Token::Word) return name();
        if (tok.kind == Token::End) return fail("an operand is missing at the end");
        return fail("an operand is expected, not '" + tok.text + "'");
    }

    // A number, and a fraction after "." as the language reads it: the digits padded with
    // zeros to four, divided by 39, at most 255.
    NodePtr literal() {
        long v;
        std::string text = peek().text;
        if (!parse_number(text, v)) return fail("not a number: " + text);
        if (v > 65535) return fail("the number " + text + " does not fit a word");
        at_++;
        auto n = std::make_shared<Node>();
        n->number = v;
        if (is(".") && t_[at_ + 1].kind == Token::Number) {
            std::string digits = t_[at_ + 1].text;
            if (!std::all_of(digits.begin(), digits.end(), ::isdigit))
                return fail("a fraction has decimal digits: " + digits);
            at_ += 2;
            while (digits.size() < 4) digits += '0';
            digits.resize(std::min<size_t>(digits.size(), 9));
            long f = std::min(255L, std::stol(digits) / 39);
            // The whole part goes to the high byte and the fraction to the low one. For 1.25 the
            // digits become 2500, 2500 / 39 is 64, and the number is 256 + 64 = 320. For 0.9999
            // the division gives 256, hence the limit of 255.
            n->number = (v & 0xFF) << 8 | f;
        }
        return n;
    }

    NodePtr argument() {
        at_++;
        auto n = std::make_shared<Node>();
        n->kind = Node::Argument;
        if (is("(")) {
            at_++;
            n->number = -1;
            n->left = boolexpr();
            if (!n->left) return nullptr;
            if (!is(")")) return fail("missing )");
            at_++;
            return n;
        }
        if (!member(n->number)) return nullptr;
        if (n->number > kMostArgument)
            return fail("an argument is #0 to #" + std::to_string(kMostArgument));
        return n;
    }

    // A member: a number or a constant's name.
    bool member(long &out) {
        const Token &tok = peek();
        if (tok.kind == Token::Number && parse_number(tok.text, out)) {
            at_++;
            return true;
        }
        if (tok.kind == Token::Word && map_)
            if (const MapConstant *k = map_->constant(tok.text)) {
                at_++;
                out = k->value;
                return true;
            }
        fail("a member is a number or a constant's name, not '" + tok.text + "'");
        return false;
    }

    NodePtr name() {
        std::string word = peek().text;
        auto n = std::make_shared<Node>();
        if (word[0] == '$') {
            auto r = std::find(std::begin(kRegisters), std::end(kRegisters), word.substr(1));
            if (r == std::end(kRegisters))
                return fail("no register " + word +
                            " (the registers are $ax to $flags, $al to $dh)");
            n->kind = Node::Register;
            n->number = r - std::begin(kRegisters);
            at_++;
            return n;
        }
        if (!map_) return fail("no map: variables are known by name only with --map");
        // A variable hides a constant of the same name. A constant becomes a plain Number cut to a
        // word, so -1 is 65535.
        if (const MapVariable *v = map_->variable(word)) {
            n->kind = Node::Variable;
            n->variable = v;
        } else if (const MapConstant *k = map_->constant(word)) {
            n->number = k->value & 0xFFFF;
        } else {
            return fail("no variable " + word + " in the map");
        }
        at_++;
        return selectors(n);
    }

    NodePtr selectors(NodePtr base) {
        // Each selector takes the tree so far as its left side: p^.2[i] follows p, then adds 2,
        // then i. Only name calls this, so an argument, a register or a closing parenthesis takes
        // no selector.
        while (is(".") || is("[") || is("^")) {
            auto n = std::make_shared<Node>();
            n->left = base;
            std::string s = peek().text;
            at_++;
            if (s == ".") {
                n->kind = Node::Member;
                if (!member(n->number)) return nullptr;
            } else if (s == "[") {
                n->kind = Node::Index;
                n->right = addexpr(); // as in the program: comparisons need parentheses
                if (!n->right) return nullptr;
                if (!is("]")) return fail("missing ]");
                at_++;
            } else {
                n->kind = Node::Follow;
            }
            base = n;
        }
        return base;
    }

    // The last token is End, and at_ moves only past tokens already recognised as something else,
    // so peek stays inside the list.
    std::vector<Token> t_;
    size_t at_ = 0;
    const ProgramMap *map_;
};

int16_t s16(uint16_t v) { return int16_t(v); }

// The quotient of IDIV with a non-negative dividend: false where the 8086 faults (a divisor
// of 0, or a quotient whose magnitude needs the top bit).
bool idiv(uint32_t dividend, uint16_t divisor, uint16_t &out) {
    // Divides the magnitudes and puts the sign back afterwards, so the result is rounded toward
    // zero: 7 by -2 gives 3, then -3.
    int32_t d = s16(divisor);
    if (d == 0) return false;
    uint32_t q = dividend / uint32_t(d < 0 ? -d : d);
    if (q >= 0x8000) return false;
    out = uint16_t(d < 0 ? -int32_t(q) : int32_t(q));
    return true;
}

// Results are 16-bit words: 65535 + 1 wraps to 0. Products and order comparisons read both sides
// as signed. A product of two 8.8 numbers has 16 fraction bits, so *. shifts 8 of them out: 1.5 *.
// 2.0 is 384 * 512 >> 8 = 768, which is 3.0. & and | work bit by bit, so 4 & 2 is 0.
bool apply(const std::string &op, uint16_t a, uint16_t b, uint16_t &out, std::string &error) {
    if (op == "+")
        out = uint16_t(a + b);
    else if (op == "-")
        out = uint16_t(a - b);
    else if (op == "*")
        out = uint16_t(int32_t(s16(a)) * s16(b));
    else if (op == "*.")
        out = uint16_t((int32_t(s16(a)) * s16(b)) >> 8);
    else if (op == "/" || op == "/.") {
        // The right operand divided by the left, as the program does it.
        uint32_t dividend = op == "/" ? b : uint32_t(b) << 8;
        // So 3 / 12 is 4. For /. the dividend was moved up 8 bits to keep the quotient's fraction:
        // 2.0 /. 3.0 is 768 * 256 / 512 = 384, which is 1.5. The dividend counts as unsigned, the
        // divisor as signed.
        if (!idiv(dividend, a, out)) {
            error = a == 0
                        ? "division by zero: the divisor is the left operand, " + std::to_string(a)
                        : "the quotient of " + std::to_string(b) + " by " + std::to_string(s16(a)) +
                              " does not fit a word";
            error += " (the program would stop with a divide error)";
            return false;
        }
    } else if (op == ">>")
        out = b >= 16 ? 0 : uint16_t(a >> (b & 0xFF));
    else if (op == "<<")
        out = (b & 0xFF) >= 16 ? 0 : uint16_t(a << (b & 0xFF));
    else if (op == "=")
        out = a == b;
    else if (op == "<>")
        out = a != b;
    else if (op == "<")
        out = s16(a) < s16(b);
    else if (op == ">")
        out = s16(a) > s16(b);
    else if (op == "<=")
        out = s16(a) <= s16(b);
    else if (op == ">=")
        out = s16(a) >= s16(b);
    else if (op == "&")
        out = a & b;
    else if (op == "|")
        out = a | b;
    else
        out = a ^ b; // "~"
    return true;
}

std::optional<ExpressionValue> eval(const Node &n, const ExpressionScope &s, std::string &error);

// A place's value: the word at its address.
ExpressionValue at(const ExpressionScope &s, uint16_t segment, uint16_t address, uint32_t room) {
    ExpressionValue v;
    v.place = true;
    v.segment = segment;
    v.address = address;
    v.room = room;
    v.value = s.core.read16(s.core.linear(segment, address));
    // A word at the segment's last byte takes its high half from offset 0 of the same segment, not
    // from the next linear address.
    if (address == 0xFFFF)
        v.value = uint16_t(s.core.read8(s.core.linear(segment, address)) |
                           s.core.read8(s.core.linear(segment, 0)) << 8);
    return v;
}

// Walks the tree depth first. The first failure sets error and gives std::nullopt, which the
// levels above hand on. Variable, Argument, Member, Index and Follow give a place; the other kinds
// give a bare value.
std::optional<ExpressionValue> eval(const Node &n, const ExpressionScope &s, std::string &error) {
    const Core &c = s.core;
    auto sub = [&](const NodePtr &p) { return eval(*p, s, error); };
    switch (n.kind) {
    case Node::Number: {
        ExpressionValue v;
        v.value = uint16_t(n.number);
        return v;
    }
    case Node::Register: {
        Regs r = c.read_regs();
        const uint16_t all[] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp,
                                r.sp, r.ip, r.cs, r.ds, r.es, r.ss, r.flags};
        ExpressionValue v;
        // Positions from 14 on are byte registers. For ah, 18 - 14 is 4: 4 % 4 = 0 picks ax, and 4
        // / 4 * 8 = 8 is the shift that brings its high half down.
        constexpr long kWords = std::size(all);
        // The byte registers: the low then the high halves of ax, bx, cx and dx.
        v.value =
            n.number < kWords
                ? all[n.number]
                : uint16_t(all[(n.number - kWords) % 4] >> ((n.number - kWords) / 4 * 8) & 0xFF);
        return v;
    }
    case Node::Variable: {
        ExpressionValue v = at(s, kProgramSegment, n.variable->address, n.variable->size);
        // Set here alone: a selector's result comes fresh from at, so it no longer stands for the
        // whole variable.
        v.variable = n.variable;
        return v;
    }
    case Node::Argument: {
        long k = n.number;
        if (k < 0) {
            auto e = sub(n.left);
            if (!e) return std::nullopt;
            k = e->value;
        }
        if (!s.frame_bp) {
            error = "the program is in no VELMOR routine whose frame can be recognised: #" +
                    std::to_string(k) + " is an argument of one";
            return std::nullopt;
        }
        // Arguments lie downward from bp in the stack segment, two bytes apart: with bp at 200, #3
        // is at 194.
        return at(s, c.cpu.seg[cpu::SS], uint16_t(*s.frame_bp - 2 * k), 2);
    }
    case Node::Member:
    case Node::Index: {
        auto base = sub(n.left);
        if (!base) return std::nullopt;
        // Member and Index differ only in where the offset comes from. It counts bytes and is not
        // scaled by any element size.
        long offset = n.number;
        if (n.kind == Node::Index) {
            auto i = sub(n.right);
            if (!i) return std::nullopt;
            offset = i->value;
        }
        if (!base->place) {
            error = "a selector needs a place: " + std::string(n.kind == Node::Index ? "[" : ".") +
                    " follows a value";
            return std::nullopt;
        }
        // Within a variable the map knows its size: beyond it is refused, not guessed.
        if (base->room > 2 || base->variable) {
            // An index is a word, so [-1] arrives as 65535 and is refused here. What a pointer
            // points at has room 2 and no variable, so it skips this test; the address then wraps
            // at 16 bits, and p^[-1] is the word one byte before.
            if (offset >= long(base->room)) {
                std::string name = base->variable ? base->variable->name : "the place";
                error = "index " + std::to_string(offset) + " is beyond " + name + ", which has " +
                        std::to_string(base->room) + " bytes";
                return std::nullopt;
            }
        }
        // The bytes left from the new address on: in a variable x of 10 bytes, x.4 has 6, so
        // x.4[6] is refused.
        uint32_t room = base->room > uint32_t(offset) ? base->room - uint32_t(offset) : 2;
        return at(s, base->segment, uint16_t(base->address + offset), room);
    }
    case Node::Follow: {
        auto base = sub(n.left);
        if (!base) return std::nullopt;
        // The base need not be a place: a constant followed by ^ reads the word at that address.
        return at(s, kProgramSegment, base->value, 2);
    }
    case Node::AddressOf: {
        auto base = sub(n.left);
        if (!base) return std::nullopt;
        ExpressionValue v;
        // The address is a plain value, with place left false. As the operand was evaluated in
        // full, ^x[I] is held to the size of x too.
        v.value = base->address;
        return v;
    }
    case Node::Unary: {
        auto e = sub(n.left);
        if (!e) return std::nullopt;
        ExpressionValue v;
        v.value = n.op == "!" ? e->value == 0 : e->value != 0;
        return v;
    }
    case Node::Binary: {
        // Both sides are evaluated, the left first, even where the left settles the result: 0 & (0
        // / 5) still fails as a division by zero.
        auto l = sub(n.left);
        if (!l) return std::nullopt;
        auto r = sub(n.right);
        if (!r) return std::nullopt;
        ExpressionValue v;
        if (!apply(n.op, l->value, r->value, v.value, error)) return std::nullopt;
        return v;
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<Expression> Expression::parse(const std::string &text, const ProgramMap *map,
                                            std::string &error) {
    std::vector<Token> tokens;
    if (!tokenize(text, tokens, error)) return std::nullopt;
    if (tokens.size() == 1) {
        error = "an expression is needed";
        return std::nullopt;
    }
    Parser p(std::move(tokens), map);
    NodePtr root = p.whole();
    if (!root) {
        error = p.error;
        return std::nullopt;
    }
    Expression e;
    e.text_ = text;
    e.root_ = root;
    e.uses_arguments_ = p.arguments;
    return e;
}

std::optional<ExpressionValue> Expression::evaluate(const ExpressionScope &scope,
                                                    std::string &error) const {
    // Memory and registers are read anew on each call, so one expression can be evaluated again
    // after the machine has run. It needs the tree from parse: a default-constructed Expression
    // has none.
    return eval(*root_, scope, error);
}

} // namespace vm
