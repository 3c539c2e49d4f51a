// The built-in functions. Each is a primary: it consumes its keyword and arguments and
// leaves one word on the run-time stack. Most take one argument, a whole boolexpr written
// right after the keyword ("abs x - 1" is abs (x - 1)).
#include <cstring>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "gen/layout.h"
#include "gen/runtime.h"
#include "parse/parse.h"
#include "scan/scanner.h"

namespace {

// The number conversions write their digits into sbuffer from byte 14 down; byte 15 stays 0
// and ends every result.
int digits_end() { return caddr(sbuffer) + 14; }

// poll: "poll" "tty" -- DOS console status, 255 when a key waits, else 0
void poll() {
    scan();
    if (!expect("tty", "You can only poll the tty")) return;
    g_mov_ah(0x0B);
    g_int(0x21);
    g_xor_ah_ah();
    g_push_ax();
}

// eof: "eof" -- the end-of-file flag, cleared by reading it
void eof() {
    scan();
    g_mov_bx(caddr(eofflag));
    g_push_BX();
    g_xor_ax_ax();
    g_mov_BX_ax();
}

// gpos: "gpos" "(" handle "," distance ")" -- moves the file pointer, yields its low word
void gpos() {
    const char *malformed = "Malformed way to use 'gpos'";
    scan();
    if (!expect("(", malformed)) return;
    boolexpr();
    if (!expect(",", malformed)) return;
    boolexpr();
    g_xor_cx_cx();
    g_pop_dx();
    g_mov_ax(0x4201);
    g_pop_bx();
    g_int(0x21);
    g_push_ax();
    expect(")", malformed);
}

// sin: "sin" expression; cos: "cos" expression -- angle in 256ths of a turn, thousandths out
void trig_call(uint8_t *const &routine) {
    runtime_trig(); // before the argument, so the routines come first in the data area
    scan();
    boolexpr();
    g_pop_ax();
    call_data_routine(routine, g_mov_bx, g_call_bx);
    g_push_cx();
}
void sine() { trig_call(sin_routine); }
void cosine() { trig_call(cos_routine); }

// rnd: "rnd" "(" reference ")" -- x = x * 58653 + 13849, stored back and yielded
void rnd() {
    scan();
    symbol_record *seed = nullptr;
    if (accept("(")) {
        seed = reference(0);
        require(")");
    } else {
        error("Need identifier in rnd()");
    }
    g_pop_bx();
    g_mov_ax_BX();
    g_mov_dx(0xE51D);
    g_imul_dx();
    g_mov_dx(0x3619);
    g_add_ax_dx();
    g_mov_BX_ax();
    g_push_ax();
    watcher_call(seed);
}

// Divides ax by 10 until it is 0, storing digits downward at bx (at least one digit).
void digit_loop() {
    code_mark next = mark();
    g_xor_dx_dx();
    g_mov_cx(10);
    g_idiv_cx();
    g_add_dx(48);
    g_mov_BX_dl();
    g_dec_bx();
    g_or_ax_ax();
    jump_back(g_jnz, next);
}

// stu: "stu" expression -- unsigned decimal string
void stu_code() {
    g_pop_ax();
    g_mov_bx(digits_end());
    digit_loop();
    g_inc_bx();
    g_push_bx();
}

// str: "str" expression -- signed decimal string; the value stays stacked for the sign
void str_code() {
    g_pop_ax();
    g_push_ax();
    g_cmp_ax(0);
    jump_hole positive = jump_forward(g_jg);
    g_neg_ax();
    land(positive);
    g_mov_bx(digits_end());
    digit_loop();
    g_pop_ax();
    g_cmp_ax(0);
    jump_hole not_negative = jump_forward(g_jge);
    g_mov_al(45);
    g_mov_BX_al();
    g_dec_bx();
    land(not_negative);
    g_inc_bx();
    g_push_bx();
}

// The top of a sif digit loop (cx = 10): the next digit of ax goes to [bx], bx moves down.
// Returns the loop's start.
code_mark next_digit() {
    code_mark top = mark();
    g_xor_dx_dx();
    g_idiv_cx();
    g_add_dx(48);
    g_mov_BX_dl();
    g_dec_bx();
    return top;
}

// sif: "sif" expression -- 8.8 fixed point as integer part, point and four fraction digits;
// the fraction byte times 39 approximates ten-thousandths
void sif_code() {
    g_pop_ax();
    g_push_ax();
    g_xor_ah_ah();
    g_mov_dx(39);
    g_imul_dx();
    g_mov_bx(digits_end());
    g_mov_cx(10);
    code_mark fraction_digit = next_digit();
    g_cmp_bx(digits_end() - 4);
    jump_back(g_jnz, fraction_digit);
    g_mov_dx(46);
    g_mov_BX_dl();
    g_dec_bx();
    g_pop_ax();
    g_mov_al_ah();
    g_xor_ah_ah();
    code_mark integer_digit = next_digit();
    g_or_ax_ax();
    jump_back(g_jnz, integer_digit);
    g_inc_bx();
    g_push_bx();
}

// abs clears the sign bit, asc keeps 7 bits, fix and int move between integer and 8.8
void abs_code() {
    g_pop_ax();
    g_and_ax(0x7FFF);
    g_push_ax();
}
void asc_code() {
    g_pop_ax();
    g_and_ax(0x7F);
    g_push_ax();
}
void fix_code() {
    g_pop_ax();
    g_mov_ah_al();
    g_xor_al_al();
    g_push_ax();
}
void int_code() {
    g_pop_ax();
    g_mov_al_ah();
    g_xor_ah_ah();
    g_push_ax();
}
// fre: 65536 minus the free-memory pointer; the argument is evaluated and dropped
void fre_code() {
    g_pop_ax();
    g_mov_ax_I(FREE_POINTER);
    g_neg_ax();
    g_push_ax();
}

struct Builtin {
    keyword word;
    bool argument; // one expression follows the keyword, compiled before `code`
    void (*code)();
};

const Builtin builtins[] = {
    {kw_poll, false, poll},   {kw_eof, false, eof},     {kw_gpos, false, gpos},
    {kw_sin, false, sine},    {kw_cos, false, cosine},  {kw_abs, true, abs_code},
    {kw_asc, true, asc_code}, {kw_fix, true, fix_code}, {kw_int, true, int_code},
    {kw_fre, true, fre_code}, {kw_rnd, false, rnd},     {kw_stu, true, stu_code},
    {kw_str, true, str_code}, {kw_sif, true, sif_code},
};

} // namespace

int builtin_function() {
    if (token_keyword() == kw_none) return 0;
    for (const Builtin &b : builtins) {
        if (token_keyword() != b.word) continue;
        if (b.argument) {
            scan();
            boolexpr();
        }
        b.code();
        return 1;
    }
    return 0;
}
