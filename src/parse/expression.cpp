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

// Each level's bit in operator_levels.
enum level_bit : uint8_t {
    boolean_level = 1,
    comparison_level = 2,
    additive_level = 4,
    multiplicative_level = 8,
    shift_level = 16
};

// Calls f with every operator of every level, and the level's bit.
template <typename F> constexpr void for_each_operator(F f) {
    for (const binary_op &o : boolean_ops) f(o, boolean_level);
    for (const binary_op &o : comparison_ops) f(o, comparison_level);
    for (const binary_op &o : additive_ops) f(o, additive_level);
    for (const binary_op &o : multiplicative_ops) f(o, multiplicative_level);
    for (const binary_op &o : shift_ops) f(o, shift_level);
}

// For each character, the levels that have an operator it starts: after an operand, most
// tokens start none, and one test then lets them leave a level without a call.
constexpr auto operator_levels = [] {
    std::array<uint8_t, 256> starts{};
    for_each_operator(
        [&](const binary_op &o, uint8_t bit) { starts[static_cast<uint8_t>(o.token[0])] |= bit; });
    return starts;
}();

bool starts_operator_of(uint8_t level) {
    return operator_levels[static_cast<uint8_t>(token[0])] & level;
}

// token_is_operator() compares one or two characters.
static_assert([] {
    bool short_enough = true;
    for_each_operator([&](const binary_op &o, uint8_t) {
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

// The operators of one level and their operands, from the first operator on. Inline into each
// level's function below, where the operators' texts are constants.
template <std::size_t N>
[[gnu::always_inline]] inline void binary_operations(const binary_op (&ops)[N], uint8_t level,
                                                     void (*operand)()) {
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
        if (!starts_operator_of(level)) return;
    }
}

void comparison_operand() { addexpr(); }

// The operators of negexpr, on the word on top of the stack; out of line, like the levels'
// operators below, so that an operand without one passes negexpr without saving registers.
// "!": 1 when the word is 0, else 0.
[[gnu::noinline]] void emit_not() {
    g_pop_ax();
    g_or_ax_ax();
    push_one_if_zero();
}
// "?": 0 when the word is 0, else 1.
[[gnu::noinline]] void emit_truth() {
    g_pop_ax();
    g_xor_bx_bx();
    g_or_ax_ax();
    jump_hole zero = jump_forward(g_jz);
    g_inc_bx();
    land(zero);
    g_push_bx();
}

// Each level's operators after its first operand, out of line: most operands have none, and
// a level that only calls its first operand and tests the token then saves no registers.
[[gnu::noinline]] void boolean_operations() {
    binary_operations(boolean_ops, boolean_level, negexpr);
}
[[gnu::noinline]] void comparison_operations() {
    binary_operations(comparison_ops, comparison_level, comparison_operand);
}
[[gnu::noinline]] void additive_operations() {
    binary_operations(additive_ops, additive_level, term);
}
[[gnu::noinline]] void multiplicative_operations() {
    binary_operations(multiplicative_ops, multiplicative_level, factor);
}
[[gnu::noinline]] void shift_operations() { binary_operations(shift_ops, shift_level, primitive); }

} // namespace

// boolexpr: negexpr { ("&" | "|" | "~") negexpr }
void boolexpr() {
    negexpr();
    if (starts_operator_of(boolean_level)) boolean_operations();
}

// negexpr: [ "!" | "?" ] compexpr
void negexpr() {
    if (accept("!")) {
        compexpr(0);
        return emit_not();
    }
    if (accept("?")) {
        compexpr(0);
        return emit_truth();
    }
    compexpr(0);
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
    if (starts_operator_of(comparison_level)) comparison_operations();
}

// addexpr: term { ("+" | "-") term }
void addexpr() {
    term();
    if (starts_operator_of(additive_level)) additive_operations();
}

// term: factor { ("*" | "/") ["."] factor }
void term() {
    factor();
    if (starts_operator_of(multiplicative_level)) multiplicative_operations();
}

// factor: primitive { (">>" | "<<") primitive }
void factor() {
    primitive();
    if (starts_operator_of(shift_level)) shift_operations();
}
