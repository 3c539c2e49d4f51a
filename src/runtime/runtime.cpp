// Placeholder until the run-time routines are written.
#include "runtime/runtime.h"

int trig_installed;
int gfx_installed;

void runtime_reset() {
    trig_installed = 0;
    gfx_installed = 0;
}

void runtime_trig() { trig_installed = 1; }
void runtime_gfx() { gfx_installed = 1; }
