// Routine calls, results and watchers: "do", "yield" and "should".
#include <cstdint>
#include <cstring>

#include "gen/emit.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

// do: "do" expr [ "(" expr { "," expr } ")" ] [ "DISCARD" ] [ "until" expr ]
void stmt_do() {
    // A line label here stays with the statement when the routine expression is a routine
    // literal: the lambda leaves an anchor at its first byte in place.
    code_mark start = mark();
    scan();
    boolexpr();
    int count = 0;
    if (token_is("(")) {
        do {
            scan();
            boolexpr();
            count++;
            // The argument goes beneath the routine's address, which stays on top.
            g_pop_ax();
            g_pop_bx();
            g_push_ax();
            g_push_bx();
        } while (token_is(","));
        if (token_is(")"))
            scan();
        else
            error("Missing )");
    }
    g_pop_bx();
    g_push_bp();
    g_mov_ax_sp();
    g_add_ax(2 * count);
    g_mov_bp_ax();
    g_call_bx();
    if (token_is("DISCARD")) {
        scan();
        g_pop_ax();
    }
    g_pop_bp();
    for (int i = 0; i < count; i++) g_pop_ax();
    if (token_is("until")) {
        scan();
        boolexpr();
        g_pop_ax();
        jump_back_if_false(start);
    }
}

// yield: "yield" expr
void stmt_yield() {
    scan();
    boolexpr();
    g_pop_dx();
    g_pop_ax(); // the return address
    g_push_dx();
    g_push_ax();
    g_ret();
}

// should: "should" condition [ "then" ] block
void stmt_should() {
    scan();
    should_variable = nullptr;
    uint8_t *start = open_lambda();
    compexpr(1);
    // The body may hold further "should" statements, which overwrite should_variable.
    symbol_record *watched = should_variable;
    if (!watched) error("No updatable found in 'should' condition");
    if (token_is("then")) scan();
    g_pop_ax();
    g_or_ax_ax();
    jump_hole holds = jump_forward(g_jnz);
    g_ret();
    land(holds);
    block();
    g_ret();
    uint8_t *routine = close_lambda(start);
    if (watched) watched->should_routine = routine;
}
