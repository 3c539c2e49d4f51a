// The shape of a generated program in memory: a 6-byte header at 0x100 that jumps over the
// data area, the data area, then the code area, all in one 64 KB segment.
#pragma once

#include <cstdint>
#include <vector>

// The image is loaded at 0x100 and starts with a 6-byte header, so the data area begins at
// run-time offset 0x106.
constexpr int LOAD_ORIGIN = 0x100;
constexpr int HEADER_SIZE = 6;
constexpr int DATA_ORIGIN = LOAD_ORIGIN + HEADER_SIZE;
// The header's last word: the end of the image, which the program uses as its free-memory
// pointer ("*" size allocates from it, "fre" measures from it).
constexpr int FREE_POINTER = 0x104;

// The cells every program owns, the first 20 bytes of the data area.
extern uint8_t *sbuffer;  // 16-byte scratch buffer (0x106)
extern uint8_t *eofflag;  // set by generated input code at end of file (0x116)
extern uint8_t *pencolor; // text colour of generated output code (0x118)

// Allocates the program cells; the data area must be empty.
void allocate_program_cells();
// The header (jmp over the data area, nop, the end-of-image word), the data area and the
// code area, as they stand.
std::vector<uint8_t> program_image();
