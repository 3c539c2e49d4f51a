// Placeholder until the expression compiler is written.
#include "expr/expr.h"

void expr_reset() {}
