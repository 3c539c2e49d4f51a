// The operator levels. Operands are words on the run-time stack: each operator pops its
// two operands (right one on top) and pushes its result.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

symbol_record *should_variable;

namespace {

struct binary_op {
    const char *token;
    void (*emit)();
    void (*emit_fixed)(); // the 8.8 form after a ".", or null
};

// pop ax, pop dx, <op> ax, dx, push ax
void pop_ax_dx() {
    g_pop_ax();
    g_pop_dx();
}

void emit_and() {
    pop_ax_dx();
    g_and_ax_dx();
    g_push_ax();
}
void emit_or() {
    pop_ax_dx();
    g_or_ax_dx();
    g_push_ax();
}
void emit_xor() {
    pop_ax_dx();
    g_xor_ax_dx();
    g_push_ax();
}

// Pushes 1 when the zero flag is set, else 0: jz over xor ax, ax / dec ax to the inc ax.
void push_one_if_zero() {
    jump_hole zero = jump_forward(g_jz);
    g_xor_ax_ax();
    g_dec_ax();
    land(zero);
    g_inc_ax();
    g_push_ax();
}

// 1 when ax is 0 after the subtraction, else 0.
void emit_equal() {
    pop_ax_dx();
    g_sub_ax_dx();
    push_one_if_zero();
}
void emit_unequal() {
    pop_ax_dx();
    g_xor_cx_cx();
    g_sub_ax_dx();
    jump_hole equal = jump_forward(g_jz);
    g_inc_cx();
    land(equal);
    g_push_cx();
}
// Signed comparison of left (ax) with right (dx); the jump skips the inc when false.
void compare(conditional_jump unless) {
    g_pop_dx();
    g_pop_ax();
    g_xor_cx_cx();
    g_cmp_ax_dx();
    jump_hole skip = jump_forward(unless);
    g_inc_cx();
    land(skip);
    g_push_cx();
}
void emit_less() { compare(g_jge); }
void emit_greater() { compare(g_jle); }
void emit_less_equal() { compare(g_jg); }
void emit_greater_equal() { compare(g_jl); }

void emit_add() {
    pop_ax_dx();
    g_add_ax_dx();
    g_push_ax();
}
void emit_sub() {
    g_pop_dx();
    g_pop_ax();
    g_sub_ax_dx();
    g_push_ax();
}

void emit_mul() {
    pop_ax_dx();
    g_imul_dx();
    g_push_ax();
}
// Bits 8 to 23 of the product.
void emit_mul_fixed() {
    pop_ax_dx();
    g_imul_dx();
    g_mov_al_ah();
    g_mov_ah_dl();
    g_push_ax();
}
// The right operand (ax) is the dividend, the left one (cx) the divisor.
void emit_div() {
    g_pop_ax();
    g_pop_cx();
    g_xor_dx_dx();
    g_idiv_cx();
    g_push_ax();
}
void emit_div_fixed() {
    g_pop_ax();
    g_pop_cx();
    g_xor_dx_dx();
    g_mov_dl_ah();
    g_mov_ah_al();
    g_xor_al_al();
    g_idiv_cx();
    g_push_ax();
}

void emit_shr() {
    g_pop_cx();
    g_pop_ax();
    g_shr_ax_cl();
    g_push_ax();
}
void emit_shl() {
    g_pop_cx();
    g_pop_ax();
    g_shl_ax_cl();
    g_push_ax();
}

constexpr binary_op boolean_ops[] = {
    {"&", emit_and, nullptr}, {"|", emit_or, nullptr}, {"~", emit_xor, nullptr}};
constexpr binary_op comparison_ops[] = {
    {"=", emit_equal, nullptr},   {"<>", emit_unequal, nullptr},
    {">", emit_greater, nullptr}, {">=", emit_greater_equal, nullptr},
    {"<", emit_less, nullptr},    {"<=", emit_less_equal, nullptr}};
constexpr binary_op additive_ops[] = {{"+", emit_add, nullptr}, {"-", emit_sub, nullptr}};
constexpr binary_op multiplicative_ops[] = {{"*", emit_mul, emit_mul_fixed},
                                            {"/", emit_div, emit_div_fixed}};
constexpr binary_op shift_ops[] = {{">>", emit_shr, nullptr}, {"<<", emit_shl, nullptr}};

// Calls f with every operator of every level.
template <typename F> constexpr void for_each_operator(F f) {
    for (const binary_op &o : boolean_ops) f(o);
    for (const binary_op &o : comparison_ops) f(o);
    for (const binary_op &o : additive_ops) f(o);
    for (const binary_op &o : multiplicative_ops) f(o);
    for (const binary_op &o : shift_ops) f(o);
}

// Whether a character starts an operator of any level: after an operand, most tokens start
// none, and one test then lets them leave every level at once.
constexpr auto operator_starts = [] {
    std::array<bool, 256> starts{};
    for_each_operator([&](const binary_op &o) { starts[static_cast<uint8_t>(o.token[0])] = true; });
    return starts;
}();

// token_is_operator() compares one or two characters.
static_assert([] {
    bool short_enough = true;
    for_each_operator([&](const binary_op &o) {
        std::size_t n = std::char_traits<char>::length(o.token);
        short_enough = short_enough && n >= 1 && n <= 2;
    });
    return short_enough;
}());

// Whether the token is `op`, an operator of one or two characters. The token ends with a zero
// byte, so comparing up to the end of `op` compares the lengths too, without counting them.
bool token_is_operator(const char *op) {
    return token[0] == op[0] && token[1] == op[1] && (op[1] == 0 || token[2] == 0);
}

// The operators of one level and their operands, from the first operator on.
template <std::size_t N>
[[gnu::noinline]] void binary_operations(const binary_op (&ops)[N], void (*operand)()) {
    for (;;) {
        const binary_op *op = nullptr;
        for (const binary_op &o : ops)
            if (token_is_operator(o.token)) op = &o;
        if (!op) return;
        scan();
        bool fixed = false;
        if (op->emit_fixed && token_is(".")) {
            scan();
            fixed = true;
        }
        operand();
        (fixed ? op->emit_fixed : op->emit)();
        if (!operator_starts[static_cast<uint8_t>(token[0])]) return;
    }
}

// Compiles operand { op operand } for one level, after its first operand; inline, so that a
// token that starts no operator costs the caller one test and no call.
template <std::size_t N>
[[gnu::always_inline]] inline void binary_level(const binary_op (&ops)[N], void (*operand)()) {
    if (operator_starts[static_cast<uint8_t>(token[0])]) binary_operations(ops, operand);
}

void comparison_operand() { addexpr(); }

} // namespace

// boolexpr: negexpr { ("&" | "|" | "~") negexpr }
void boolexpr() {
    negexpr();
    binary_level(boolean_ops, negexpr);
}

// negexpr: [ "!" | "?" ] compexpr
void negexpr() {
    if (accept("!")) {
        compexpr(0);
        g_pop_ax();
        g_or_ax_ax();
        push_one_if_zero();
    } else if (accept("?")) {
        compexpr(0);
        g_pop_ax();
        g_xor_bx_bx();
        g_or_ax_ax();
        jump_hole zero = jump_forward(g_jz);
        g_inc_bx();
        land(zero);
        g_push_bx();
    } else {
        compexpr(0);
    }
}

// compexpr: addexpr { ("=" | "<>" | ">" | ">=" | "<" | "<=") addexpr }
// In the condition mode of "should" the left operand is a variable: ["*"] reference.
void compexpr(int should_mode) {
    if (should_mode) {
        int create = accept("*");
        should_variable = reference(create);
        g_pop_bx();
        g_push_BX();
    } else {
        addexpr();
    }
    binary_level(comparison_ops, comparison_operand);
}

// addexpr: term { ("+" | "-") term }
void addexpr() {
    term();
    binary_level(additive_ops, term);
}

// term: factor { ("*" | "/") ["."] factor }
void term() {
    factor();
    binary_level(multiplicative_ops, factor);
}

// factor: primitive { (">>" | "<<") primitive }
void factor() {
    primitive();
    binary_level(shift_ops, primitive);
}
