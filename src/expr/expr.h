// The expression compiler. Every construct leaves its value (or, for references, its
// address) as one word on the run-time stack.
#pragma once

struct symbol_record;

// Operator levels, loosest first.
void boolexpr();
void negexpr();
void compexpr(int should_mode);
void addexpr();
void term();
void factor();
void primitive();

// References: pushes the address of a variable and its selectors.
symbol_record *name(int create);
int member();
void dereference();

// The built-in functions: compiles one when the current token names it and returns 1,
// otherwise returns 0 and consumes nothing.
int builtin();

void expr_reset();
