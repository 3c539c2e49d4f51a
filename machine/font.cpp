// 8 x 8 glyphs for text drawn in mode 0x13 and for PNG pictures of the text screen.
#include "machine/video.h"

namespace vm {

const uint8_t kFont8x8[128][8] = {};

} // namespace vm
