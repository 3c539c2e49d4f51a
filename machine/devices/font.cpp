// The fonts of the VGA BIOS: 8 x 8 glyphs for text drawn in mode 0x13, from font8x8.inc (see
// scripts/font8x8.py), and the 8 x 16 ones of the text screen, from font8x16.inc (see
// scripts/font8x16.py); both scripts name their fonts' source and licence.
#include "machine/devices/video.h"

namespace vm {

namespace {

const uint8_t kFont8[256][8] = {
#include "machine/devices/font8x8.inc"
};

const uint8_t kFont16[256][16] = {
#include "machine/devices/font8x16.inc"
};

} // namespace

const uint8_t *glyph(uint8_t ch) { return kFont8[ch]; }

const uint8_t *glyph16(uint8_t ch) { return kFont16[ch]; }

} // namespace vm
