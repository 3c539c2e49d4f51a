// Text as it leaves the machine for the host: console output and the text screen, in UTF-8
// with the glyphs of code page 437 (common/cp437.h) or as the program's own bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

class Machine;

// Text of velmor-run's own (a message, a name, an option's value, a debugger echo) safe to
// write to a terminal: the C0 controls but TAB, DEL and the C1 controls (a lone byte 0x80 to
// 0x9F, or one written in UTF-8) are shown as \xHH; other text and UTF-8 stay as they are.
std::string shown_text(std::string_view text);

// How text leaves the machine for a host stream or file.
enum class TextEncoding {
    // UTF-8 with the glyph of every code; of the control codes only CR, LF, TAB and BS keep
    // their meaning, and BEL is dropped. No byte can start an escape sequence.
    Utf8,
    // The program's bytes as they are, except ESC (0x1B) and the 8-bit codes that start a
    // sequence or string on a terminal (0x90, 0x98, 0x9B, 0x9D, 0x9E, 0x9F): each becomes '?'.
    Raw,
    // Raw bound for a terminal, which acts on more than the start of a sequence (SO shifts the
    // character set, ENQ answers back, NEL, RI and DECID move or report): every byte it acts
    // on but CR, LF, TAB and BS (the C0 codes, DEL, 0x80 to 0x9F) becomes '?'; on the screen,
    // where a cell holds no line end, all of them.
    RawTerminal,
};

// One character of console output, encoded for a host stream.
std::string host_text(uint8_t code, TextEncoding);
// The 80 x 25 text screen as 25 lines joined by '\n', trailing spaces trimmed. Every cell is
// a glyph here, control codes included (Raw keeps the bytes, with ESC and CSI made '?').
std::string host_screen(const Machine &, TextEncoding);

} // namespace vm
