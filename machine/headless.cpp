// The transcript front end: what the program printed, as lines of text.
#include "machine/frontends.h"

namespace vm {

void TranscriptFrontend::console(char ch) {
    std::string text = host_text(uint8_t(ch), encoding_);
    std::fwrite(text.data(), 1, text.size(), out_);
    if (ch == '\n') std::fflush(out_);
}

} // namespace vm
