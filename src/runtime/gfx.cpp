// Placeholder until the graphics routines are written.
#include "runtime/runtime.h"

int gfx_installed;

void gfx_reset() { gfx_installed = 0; }
void runtime_gfx() { gfx_installed = 1; }
