// The parser: one recursive-descent unit that emits code as it recognises each construct.
// There is one function per production, named after it; each starts at the current token
// and leaves the first token it did not use. Tokens are in double quotes, [ ] is optional,
// { } repeats zero or more times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gen/emit.h"
#include "scan/scanner.h"

struct symbol_record;

// ---- Program structure (program.cpp) ----

// program: statement-list "FIN" -- a module ends with ret instead. Nonzero when compiled.
int program();
// statement-list: "MODULE" ["="] block ["END" ["MODULE"]] | statement { ";" statement }
void statement_list();
// block: "{" statement-list "}" | statement
void block();

// ---- Statements (statement.cpp and the files of each group) ----

// statement: [ number ] ( keyword-statement | assignment-statement ) -- or nothing before
//     ";", "}" and "FIN"
void statement();
// assignment-statement: ( "*" reference | reference [ "TYPE" "=" reference ] )
//     ( "*" number | selectors ) [ "STRONG" "=" reference ] [ "BYTE" ]
//     ( "=" | "+=" | "-=" ) boolexpr
void assignment_statement();
// const: "CONST" name "=" number { "," name [ "=" number ] }
void stmt_const();
// forget: "FORGET" reference
void stmt_forget();
// push: "PUSH" reference "=" boolexpr
void stmt_push();
// pop: "POP" reference "=" reference
void stmt_pop();

// Control flow (control.cpp).
// go: "go" ( "to" ( number | name ) | "back" | "check" name ) -- false when the "go" is
//     dropped and the current token starts the statement
bool stmt_go();
// for: "for" name "=" boolexpr ( "to" boolexpr | "link" member ) block
void stmt_for();
// while: "while" boolexpr block
void stmt_while();
// if: "if" boolexpr [ "then" ] block [ "else" block ]
void stmt_if();
// hedge: "hedge" name block
void stmt_hedge();

// Routines, results and watchers (calls.cpp), with the calling convention.
// do: "do" boolexpr [ arguments ] [ "DISCARD" ] [ "until" boolexpr ]
void stmt_do();
// yield: "yield" boolexpr
void stmt_yield();
// should: "should" condition [ "then" ] block -- condition: compexpr in its should mode
void stmt_should();

// Self-modifying and one-shot statements (selfmod.cpp).
// dont: "don't" boolexpr
void stmt_dont();
// reinstate: "reinstate" boolexpr
void stmt_reinstate();
// cut: "cut"
void stmt_cut();
// paste: "paste"
void stmt_paste();

// File, device and console I/O (io.cpp).
// out: "out" ( "tty" boolexpr | "file" "(" reference ")" boolexpr | out-dac ) -- false after
//     its diagnostic: the dispatch goes on at "in"
bool stmt_out();
// in: "in" ( "tty" reference | "file" "(" reference ")" reference
//     | "chunk" "(" reference [ "," boolexpr ] ")" reference | in-dac )
void stmt_in();
// create: "create" "(" reference ")" "=" boolexpr
void stmt_create();
// open: "open" "(" reference ")" "=" boolexpr
void stmt_open();
// data: "data" "(" reference ")" "=" boolexpr
void stmt_data();
// close: "close" "(" reference ")" "=" boolexpr
void stmt_close();
// eof: "eof" "(" reference ")" "=" boolexpr
void stmt_eof();
// flush: "flush" "tty" | "flush" "(" reference ")" "=" boolexpr
void stmt_flush();
// seek: "seek" "(" reference [ "by" boolexpr ] ")" "=" boolexpr
void stmt_seek();
// print: "print" item { "," item }
// item: "EoL" | "@" "(" boolexpr [ "," boolexpr ] ")" | boolexpr
void stmt_print();

// Screen and graphics (screen.cpp); out-dac and in-dac are entered from stmt_out and
// stmt_in with "dac" as the current token.
// border: "border" boolexpr
void stmt_border();
// out-dac: "dac" boolexpr [ "(" ] boolexpr boolexpr boolexpr
void stmt_out_dac();
// in-dac: "dac" boolexpr ( "red" | "green" | "blue" ) reference
void stmt_in_dac();
// hgr: "hgr"
void stmt_hgr();
// text: "text"
void stmt_text();
// hplot: "hplot" boolexpr "," boolexpr "," boolexpr
void stmt_hplot();
// hget: "hget" boolexpr "," boolexpr "," boolexpr "," boolexpr "," boolexpr
void stmt_hget();
// hput: "hput" boolexpr "," boolexpr "," boolexpr "," boolexpr "," boolexpr
void stmt_hput();

// The QWL screen-script dialect (qwl.cpp).
// qwl: "QWL" "{" qwl-commands "}"
void stmt_qwl();
// qwl-commands: { qwl-command } -- a word that is not a command ends them
// qwl-command: "GO" boolexpr boolexpr | "PRINT" boolexpr | "CENTRE" boolexpr boolexpr
//     | "PAUSE" boolexpr | "DO" boolexpr qwl-commands ";" | "CLREOL" | "CLREOD" | "CLRSCR"
//     | "LF" | "RT" | "UP" | "DN" | "INSLIN" | "DELLIN" | "INS" | "DEL"
void qwl_commands();

// ---- Expressions (expression.cpp, primary.cpp, reference.cpp, builtins.cpp) ----
// Every construct leaves its value (or, for a reference, its address) as one word on the
// run-time stack.

// boolexpr: negexpr { ( "&" | "|" | "~" ) negexpr }
void boolexpr();
// negexpr: [ "!" | "?" ] compexpr
void negexpr();
// compexpr: addexpr { ( "=" | "<>" | ">" | ">=" | "<" | "<=" ) addexpr }
// In the should mode the left operand is a variable: [ "*" ] reference.
void compexpr(int should_mode);
// addexpr: term { ( "+" | "-" ) term }
void addexpr();
// term: factor { ( "*" | "/" ) [ "." ] factor }
void term();
// factor: primitive { ( ">>" | "<<" ) primitive }
void factor();
// primitive: call | builtin-function | ypush | ypop | [ "^" ] ( argument | variable )
//     | number-literal | string-literal | routine | inline | parenthesis | allocation
void primitive();
// call: "call" boolexpr [ arguments ]
void call();
// ypush: "Ypush" "(" boolexpr [ "," boolexpr ] ")" -- leaves two words
void ypush();
// ypop: "Ypop" "(" ")" -- leaves no word: its consumer takes the one already there
void ypop();
// argument: "#" member | "#" "(" boolexpr ")"
void argument();
// variable: reference [ "++" ] [ "--" ] -- the value before the steps; with "^" the address.
// The current token names `record`, which the caller has found.
void variable(symbol_record *record, bool address);
// number-literal: digits [ "." digits ]
void number_literal();
// string-literal: string-token { string-token }
void string_literal();
// routine: "{" statement-list "}"
void routine();
// inline: "INLINE" [ "{" ] { byte } "}"
void inline_code();
// parenthesis: "(" boolexpr ")"
void parenthesis();
// allocation: "*" boolexpr
void allocation();

// reference: name { selector } -- pushes the address of the place. A name is created only
// where `create` allows it; returns its record, or null (and pushes nothing) when there is
// no such name.
symbol_record *reference(int create);
// The same from a name, the current token, whose record the caller has found.
symbol_record *named_reference(symbol_record *record);
// The address of the name's cell in bx, without its selectors: the name is the current token,
// whose record the caller has found.
void name_address(const symbol_record *record);
// selectors: { "." member | "[" addexpr "]" | "^" }
void selectors();
// Whether the current token starts a selector.
inline bool selector_follows() { return token_is(".") || token_is("[") || token_is("^"); }
// member: number | constant-name -- its value
int member();

// builtin-function: "poll" "tty" | "eof" | "gpos" "(" boolexpr "," boolexpr ")"
//     | "rnd" "(" reference ")" | ( "sin" | "cos" | "abs" | "asc" | "fix" | "int" | "fre"
//     | "stu" | "str" | "sif" ) boolexpr
// Compiles one when the current token names it and returns 1; otherwise returns 0 and
// consumes nothing.
int builtin_function();

// ---- What the productions share ----

// Forgets what an earlier compilation left in the parser.
void parser_reset();

// The statements so far, counted from 1 in source order: statement n's code belongs to code
// owner n (gen/emit.h).
extern int statements_seen;
// For listings and maps, so kept only when the owners are (owners_kept): statement n starts
// at the source offset statement_starts[n - 1].
extern std::vector<std::size_t> statement_starts;
// The routines the program carries: routine literals and the routines of "should".
struct routine_seen {
    const uint8_t *start; // in the data area
    std::size_t size;
    std::size_t source_offset; // of its "{", or of "should"
    std::string name;          // the variable a literal is assigned to, or "should NAME"
};
extern std::vector<routine_seen> routines_seen;
// The routine literal at source_offset is assigned to `name` (which names it in maps).
void assigned_routine(std::size_t source_offset, std::string_view name);
// Records the routine that close_lambda has just moved to `start`, for listings and maps: only
// when the owners are kept.
void routine_closed(const uint8_t *start, std::size_t source_offset, std::string_view name);
void nesting_reset();
void reference_reset();
void control_reset();
void primary_reset();

extern int is_module;                  // the program is a module: it ends with ret and needs no FIN
extern symbol_record *should_variable; // the variable of the should condition being compiled

// The variable `name`, created with a fresh zeroed cell when it is not there yet.
symbol_record *variable_record(std::string_view name);
// A variable with a name that no source can write (the counters of "cut" and "paste").
symbol_record *unnamed();
// The record of a line label; its anchor is set where the label is defined.
symbol_record *line_number(int number);
// The anchors of the line labels defined at a code position.
std::vector<int> line_labels_at(const uint8_t *position);

// Prints the zero-terminated string at si through the BIOS teletype, which needs ah = 0x0E.
void teletype_loop();

// Calls a routine in the data area by its run-time offset, through ax (mov ax, offset ;
// call ax) or, for a routine that takes its input in ax, the register `load` and `call` name.
void call_data_routine(const uint8_t *routine, int (*load)(int) = g_mov_ax,
                       int (*call)() = g_call_ax);
// Emits the call of a variable's should routine after a store into it (no code when the
// record is null or has none).
void watcher_call(const symbol_record *target);

// Work left for the end of the program, when every code position has its run-time offset
// (jumps to line labels). Reports through fail() what cannot be completed.
void stmt_finish();

// Guards the recursive entry points (primaries and statements) against nesting that would
// exhaust the compiler's own stack. Past the limit the compilation fails once, and from
// then on every guarded entry returns at once without consuming anything.
constexpr int NESTING_LIMIT = 1000;
extern int nesting_depth;
extern bool nesting_overflowed;
// Past the limit: fails the compilation, the first time; true.
bool nesting_overflow();
// Inline: every primary and statement passes through it.
struct nesting_guard {
    bool too_deep;
    nesting_guard()
        : too_deep(++nesting_depth > NESTING_LIMIT ? nesting_overflow() : nesting_overflowed) {}
    ~nesting_guard() { nesting_depth--; }
    nesting_guard(const nesting_guard &) = delete;
    nesting_guard &operator=(const nesting_guard &) = delete;
};
// error(), silenced once the nesting limit has failed the compilation, so that unwinding
// the levels does not add a report for each of them.
void diagnose(const char *message);
// Reports "Missing" and `text` through diagnose(); false.
[[gnu::cold]] bool missing(const char *text);
// Consumes the token `text`, which the grammar requires here; otherwise reports "Missing"
// and the token through diagnose() and leaves the current token. Inline, so that the test
// of the token is against a literal.
inline bool require(const char *text) { return accept(text) || missing(text); }
