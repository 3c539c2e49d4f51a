// The calling convention of routines, in one place. A routine is code in the data area,
// called by its run-time offset. The caller pushes the arguments in source order, saves bp
// and points it at the first argument, so that argument k is the word at bp - 2k; the
// routine hands its result back beneath its return address ("yield"), and the caller
// takes it and unwinds the frame.
#include <cstdint>
#include <cstring>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "parse/parse.h"
#include "scan/scanner.h"
#include "symbols/symbols.h"

namespace {

// arguments: [ "(" boolexpr { "," boolexpr } ")" ] -- with the routine's address on the
// stack; each argument goes beneath it, so that the address stays on top. Returns how many.
int arguments() {
    int count = 0;
    if (!token_is("(")) return 0;
    do {
        scan();
        boolexpr();
        count++;
        g_pop_ax();
        g_pop_bx();
        g_push_ax();
        g_push_bx();
    } while (token_is(","));
    require(")");
    return count;
}

// Calls the routine whose address is on top, above `count` arguments, with its frame.
void enter(int count) {
    g_pop_bx();
    g_push_bp();
    g_mov_ax_sp();
    g_add_ax(2 * count);
    g_mov_bp_ax();
    g_call_bx();
}

// After the call: gives back the caller's bp and drops the arguments.
void unwind(int count) {
    g_pop_bp();
    for (int i = 0; i < count; i++) g_pop_ax();
}

} // namespace

// call: "call" boolexpr [ arguments ] -- the routine's result, which it left on the stack
void call() {
    scan();
    boolexpr();
    int count = arguments();
    enter(count);
    g_pop_dx();
    unwind(count);
    g_push_dx();
}

// do: "do" boolexpr [ arguments ] [ "DISCARD" ] [ "until" boolexpr ]
// "DISCARD" drops the result the routine left; "until" calls it again while the condition
// is false.
void stmt_do() {
    // A line label here stays with the statement when the routine expression is a routine
    // literal: the lambda leaves an anchor at its first byte in place.
    code_mark start = mark();
    scan();
    boolexpr();
    int count = arguments();
    enter(count);
    if (accept("DISCARD")) g_pop_ax();
    unwind(count);
    if (accept("until")) {
        boolexpr();
        g_pop_ax();
        jump_back_if_false(start);
    }
}

// argument: "#" member | "#" "(" boolexpr ")" -- argument k is the word at bp - 2k
void argument() {
    scan();
    if (accept("(")) {
        boolexpr();
        if (!require(")")) return;
        g_pop_ax();
        g_shl_ax_1();
        g_neg_ax();
        g_xchg_si_ax();
        g_mov_ax_BP_SI();
        g_push_ax();
        return;
    }
    unsigned k = static_cast<unsigned>(member());
    g_mov_ax_BP(static_cast<int>((0u - 2u * k) & 0xFFu));
    g_push_ax();
}

// yield: "yield" boolexpr -- the result goes beneath the return address
void stmt_yield() {
    scan();
    boolexpr();
    g_pop_dx();
    g_pop_ax(); // the return address
    g_push_dx();
    g_push_ax();
    g_ret();
}

void call_data_routine(const uint8_t *routine, int (*load)(int), int (*call)()) {
    load(caddr(routine));
    call();
}

void watcher_call(const symbol_record *target) {
    if (target && target->should_routine) call_data_routine(target->should_routine);
}

// should: "should" condition [ "then" ] block -- a routine that runs the block when the
// condition holds, called after every later store into the condition's variable
void stmt_should() {
    std::size_t at = token_offset();
    scan();
    should_variable = nullptr;
    uint8_t *start = open_lambda();
    compexpr(1);
    // The body may hold further "should" statements, which overwrite should_variable.
    symbol_record *watched = should_variable;
    if (!watched) error("No updatable found in 'should' condition");
    accept("then");
    g_pop_ax();
    g_or_ax_ax();
    jump_hole holds = jump_forward(g_jnz);
    g_ret();
    land(holds);
    block();
    g_ret();
    uint8_t *routine = close_lambda(start);
    routine_closed(routine, at, watched ? "should " + std::string(watched->lexeme()) : "should");
    if (watched) watched->should_routine = routine;
}
