// The QWL dialect: upper-case commands for the 80 x 25 text screen, each compiled straight
// into calls of the video BIOS (int 0x10) or the BIOS wait (int 0x15). Operands are
// expressions written one after another; nothing goes into the data area.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gen/emit.h"
#include "gen/jumps.h"
#include "parse/parse.h"
#include "scan/scanner.h"

namespace {

// One instruction of a fixed sequence: an emitter with no operand, or one with its argument.
struct Step {
    int (*plain)() = nullptr;
    int (*with_arg)(int) = nullptr;
    int arg = 0;
    Step(int (*f)()) : plain(f) {}
    Step(int (*f)(int), int a) : with_arg(f), arg(a) {}
};

void emit(const std::vector<Step> &steps) {
    for (const Step &step : steps) step.plain ? step.plain() : step.with_arg(step.arg);
}

// The string on the stack through the teletype.
void print_string() {
    g_mov_ah(0x0E);
    g_pop_si();
    teletype_loop();
}

// GO column row
void qwl_go() {
    boolexpr();
    boolexpr();
    emit({g_pop_ax, g_pop_dx, g_mov_dh_al, {g_mov_ah, 2}, g_xor_bx_bx, {g_int, 0x10}});
}

// PRINT string
void qwl_print() {
    boolexpr();
    print_string();
}

// CENTRE string row
void qwl_centre() {
    // The column is taken from the length of the operand's first token; for a string
    // literal that is the opening quote and the characters.
    uint32_t length = static_cast<uint32_t>(std::strlen(token));
    int column = static_cast<int>(((81u - length) >> 1) & 0xFFFF);
    boolexpr();
    boolexpr();
    emit({g_pop_ax, {g_mov_dx, column}, g_mov_dh_al, {g_mov_ah, 2}, g_xor_bx_bx, {g_int, 0x10}});
    print_string();
}

// PAUSE count: waits count * 32768 microseconds (CX:DX = count shifted right by one bit,
// its lowest bit in bit 15 of DX).
void qwl_pause() {
    boolexpr();
    emit({g_pop_cx, g_xor_dx_dx, g_clc, g_rcr_cx_1, g_rcr_dx_1, {g_mov_ah, 0x86}, {g_int, 0x15}});
}

void qwl_ins() { error("QWL INS instruction not supported"); }
void qwl_del() { error("QWL DEL instruction not supported"); }

void qwl_do();

struct Command {
    const char *word;
    void (*compile)(); // the operands and whatever does not fit a fixed sequence
    bool reads_cursor; // the steps start with the cursor in DH (row) and DL (column)
    std::vector<Step> steps;
};

// The blanking and scrolling commands pass the BIOS scroll service (AH = 6 up, 7 down;
// AL = lines, 0 blanks) the window (CH, CL) to (DH, DL) and the attribute 7 in BH.
const Command commands[] = {
    {"GO", qwl_go, false, {}},
    {"PRINT", qwl_print, false, {}},
    {"CENTRE", qwl_centre, false, {}},
    {"PAUSE", qwl_pause, false, {}},
    {"CLREOL",
     nullptr,
     true,
     {g_mov_cx_dx,
      g_xor_cl_cl,
      {g_mov_ax, 0x0700},
      {g_mov_bh, 7},
      {g_mov_dl, 0x4F},
      {g_int, 0x10}}},
    {"CLREOD",
     nullptr,
     true,
     {g_mov_cx_dx,
      g_xor_cl_cl,
      {g_mov_ax, 0x0700},
      {g_mov_bh, 7},
      {g_mov_dx, 0x184F},
      {g_int, 0x10}}},
    {"CLRSCR",
     nullptr,
     false,
     {{g_mov_ax, 0x0700}, {g_mov_bh, 7}, g_xor_cx_cx, {g_mov_dx, 0x184F}, {g_int, 0x10}}},
    {"LF", nullptr, true, {g_dec_dl, {g_mov_ah, 2}, {g_int, 0x10}}},
    {"RT", nullptr, true, {g_inc_dl, {g_mov_ah, 2}, {g_int, 0x10}}},
    {"UP", nullptr, true, {g_dec_dh, {g_mov_ah, 2}, {g_int, 0x10}}},
    {"DN", nullptr, true, {g_inc_dh, {g_mov_ah, 2}, {g_int, 0x10}}},
    {"INSLIN",
     nullptr,
     true,
     {g_mov_cx_dx, {g_mov_ax, 0x0701}, {g_mov_bh, 7}, {g_mov_dx, 0x184F}, {g_int, 0x10}}},
    {"DELLIN",
     nullptr,
     true,
     {g_inc_dh, g_mov_cx_dx, {g_mov_ax, 0x0601}, {g_mov_bh, 7}, {g_mov_dx, 0x184F}, {g_int, 0x10}}},
    {"INS", qwl_ins, false, {}},
    {"DEL", qwl_del, false, {}},
    {"DO", qwl_do, false, {}},
};

// DO count commands ";": the body runs at least once; the count stays on the stack while
// the loop runs, and a count of 0 wraps to 65536 repetitions.
void qwl_do() {
    boolexpr();
    code_mark top = mark();
    qwl_commands();
    if (!token_is(";")) {
        diagnose("(QWL) DO block should end with ;");
        g_pop_ax(); // the count, so that the stack stays balanced without the loop
        return;
    }
    scan();
    emit({g_pop_ax, g_dec_ax, g_push_ax, g_or_ax_ax});
    jump_back_unless(g_jz, top);
    g_pop_ax();
}

} // namespace

// qwl: "QWL" "{" { command } "}"
void stmt_qwl() {
    scan();
    if (!expect("{", "Missing {")) return;
    qwl_commands();
    require("}");
}

// commands: { command } ; a word that is not a command (or the end of input) ends them
void qwl_commands() {
    nesting_guard guard; // DO nests through here
    if (guard.too_deep) return;
    for (;;) {
        const Command *command = nullptr;
        for (const Command &c : commands)
            if (token_is(c.word)) command = &c;
        if (!command) return;
        scan();
        if (command->compile) command->compile();
        if (command->reads_cursor) emit({{g_mov_bh, 0}, {g_mov_ah, 3}, {g_int, 0x10}});
        emit(command->steps);
    }
}
