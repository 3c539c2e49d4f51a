// The parser: one recursive-descent unit that emits code as it recognises each construct.
// Every function starts at the current token and leaves the first token it did not use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct symbol_record;

// Program structure (program.cpp).
extern int module; // the program is a module: it ends with ret and needs no FIN

// program: statement-list "FIN" (no FIN after a module). Nonzero when compiled.
int velmor();
// statement-list: "MODULE" ["="] block ["END" ["MODULE"]] | statement { ";" statement }
void assignments();
// block: "{" statement-list "}" | statement
void block();

// Expressions (expression.cpp, primary.cpp, reference.cpp, builtins.cpp). Every construct
// leaves its value (or, for references, its address) as one word on the run-time stack.
// Operator levels, loosest first.
void boolexpr();
void negexpr();
void compexpr(int should_mode);
void addexpr();
void term();
void factor();
void primitive();

// The variable `name`, created with a fresh zeroed cell when it is not there yet.
symbol_record *variable_record(const std::string &name);
// A variable with a name that no source can write (the counters of "cut" and "paste").
symbol_record *unnamed();
// The record of a line label; its anchor is set where the label is defined.
symbol_record *line_number(int number);
extern symbol_record *shouldsym; // the variable of the should condition being compiled
void reference_reset();

// References: pushes the address of a variable and its selectors.
symbol_record *name(int create);
int member();
void dereference();

// The built-in functions: compiles one when the current token names it and returns 1,
// otherwise returns 0 and consumes nothing.
int builtin();

void expr_reset();

// Guards the recursive entry points (primaries and statements) against nesting that would
// exhaust the compiler's own stack. Past the limit the compilation fails once, and from
// then on every guarded entry returns at once without consuming anything.
constexpr int NESTING_LIMIT = 1000;
struct nesting_guard {
    bool too_deep;
    nesting_guard();
    ~nesting_guard();
    nesting_guard(const nesting_guard &) = delete;
    nesting_guard &operator=(const nesting_guard &) = delete;
};
// error(), silenced once the nesting limit has failed the compilation, so that unwinding
// the levels does not add a report for each of them.
void diagnose(const char *message);

// Statements.
void assignment();

// Emits the call of a variable's should routine after a store into it (no code when the
// record is null or has none).
void watcher_call(const symbol_record *target);

// Control flow (control.cpp).
// The anchors of the line labels defined at a code position (see emit.h).
std::vector<int> line_labels_at(const uint8_t *position);
bool stmt_go(); // false when "go" was dropped: the dispatch goes on with the current token
void stmt_for();
void stmt_while();
void stmt_if();
void stmt_hedge();

// Routines, results and watchers (routines.cpp).
void stmt_should();
void stmt_do();
void stmt_yield();

// Self-modifying and one-shot statements (selfmod.cpp).
void stmt_dont();
void stmt_reinstate();
void stmt_cut();
void stmt_paste();

// File, device and console I/O (io.cpp).
bool stmt_out(); // false after its diagnostic: the dispatch goes on at "in"
void stmt_in();
void stmt_create();
void stmt_open();
void stmt_data();
void stmt_close();
void stmt_eof();
void stmt_flush();
void stmt_seek();
void stmt_print();

// Screen and graphics (screen.cpp); "out dac" and "in dac" are entered from stmt_out and
// stmt_in with "dac" as the current token.
void stmt_out_dac();
void stmt_in_dac();
void stmt_border();
void stmt_hgr();
void stmt_hplot();
void stmt_hget();
void stmt_hput();
void stmt_text();

// Each forgets what an earlier compilation left in its file's state.
void stmt_reset();
void control_reset();
void routines_reset();
void selfmod_reset();
void io_reset();
void screen_reset();
// Work left for the end of the program, when every code position has its run-time
// offset (jumps to line labels). Reports through fail() what cannot be completed.
void stmt_finish();

// The QWL screen-script dialect (qwl.cpp).
void stmt_qwl();
// The commands up to the closing "}" (also the body of a DO repetition).
void quietwinterlamp();
void dialect_reset();
