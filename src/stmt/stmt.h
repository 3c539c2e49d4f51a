// The statement compiler. `assignment` recognises a statement by its first token and
// hands it to the branch of its group; each branch starts at its keyword and leaves the
// first token after the statement.
#pragma once

#include <cstdint>
#include <vector>

// Compiles one statement at the current token and leaves the token after it.
void assignment();

// Emits the call of a variable's should routine after a store into it (no code when the
// record is null or has none).
struct symbol_record;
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
