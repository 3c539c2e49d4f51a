// Placeholder until the trigonometry routines are written.
#include "runtime/runtime.h"

int trig_installed;

void trig_reset() { trig_installed = 0; }
void runtime_trig() { trig_installed = 1; }
