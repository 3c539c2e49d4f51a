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

// Decimal value of a token's leading digits (0 when there are none), kept to 32 bits so
// that the low 16 bits are exact however long the digit run is.
int digits_value(const char *text);
// The same value, but never above `cap`: for sizes and counts that must not wrap.
long digits_bounded(const char *text, long cap);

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
