// Placeholder until the built-in functions are written.
#include "expr/expr.h"

int builtin() { return 0; }
