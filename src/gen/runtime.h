// Run-time support routines, generated into the data area on first use.
#pragma once

#include <cstdint>

extern int trig_installed;
// The sine table and the two routines in the data area; null until runtime_trig has run.
extern uint8_t *trig_table;
extern uint8_t *sin_routine;
extern uint8_t *cos_routine;
extern int gfx_installed;
// The graphics routines in the data area, in the order generated; null until runtime_gfx
// has run.
extern uint8_t *hgr_routine;
extern uint8_t *text_routine;
extern uint8_t *hplot_routine;
extern uint8_t *hindex_routine;
extern uint8_t *hget_routine;
extern uint8_t *hput_routine;

// Generates the sine table and the sine and cosine routines once per program.
void runtime_trig();
// Generates the graphics routines once per program.
void runtime_gfx();
void runtime_reset();
void trig_reset();
void gfx_reset();
