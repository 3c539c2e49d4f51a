/*
 * Resets the trig and graphics state so both can be generated again.
 */
#include "gen/runtime.h"

void runtime_reset() {
    trig_reset();
    gfx_reset();
}
