// The transcript front end: what the program printed, as lines of text.
#include "machine/frontends.h"

namespace vm {

void TranscriptFrontend::console(char ch) {
    std::fputc(ch, out_);
    if (ch == '\n') std::fflush(out_);
}

} // namespace vm
