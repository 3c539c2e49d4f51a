// The transcript front end: what the program printed, as lines of text.
#include "machine/frontends/frontends.h"

namespace vm {

void TranscriptFrontend::console(char ch) { out_.write(host_text(uint8_t(ch), encoding_)); }

} // namespace vm
