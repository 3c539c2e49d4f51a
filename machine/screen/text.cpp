// The rules by which text leaves the machine.
#include "machine/screen/text.h"

#include "common/cp437.h"
#include "machine/core/machine.h"
#include "machine/devices/video.h"

namespace vm {

namespace {

// ESC, and the 8-bit codes a terminal in 8-bit mode takes for the start of a sequence or a
// string: DCS, SOS, CSI, OSC (which sets the title, as ESC ] does), PM and APC.
bool starts_escape(uint8_t code) {
    switch (code) {
    case 0x1B:
    case 0x90:
    case 0x98:
    case 0x9B:
    case 0x9D:
    case 0x9E:
    case 0x9F: return true;
    default: return false;
    }
}

// A byte a terminal acts on rather than shows.
bool terminal_control(uint8_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

} // namespace

std::string shown_text(std::string_view text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool partial;
        size_t n = utf8_length(text.substr(i), &partial);
        auto c = uint8_t(text[i]);
        bool control = n == 0 ? (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)
                              : c == 0xC2 && uint8_t(text[i + 1]) <= 0x9F;
        n = n ? n : 1;
        for (size_t k = 0; k < n; k++) {
            auto b = uint8_t(text[i + k]);
            if (control)
                out += {'\\', 'x', kDigits[b >> 4], kDigits[b & 15]};
            else
                out += char(b);
        }
        i += n;
    }
    return out;
}

std::string host_text(uint8_t code, TextEncoding encoding) {
    if (encoding == TextEncoding::Raw)
        return starts_escape(code) ? "?" : std::string(1, char(code));
    bool layout = code == '\r' || code == '\n' || code == '\t' || code == '\b';
    if (encoding == TextEncoding::RawTerminal)
        return terminal_control(code) && !layout ? "?" : std::string(1, char(code));
    switch (code) {
    case '\r':
    case '\n':
    case '\t':
    case '\b': return std::string(1, char(code));
    case 7: return "";
    default: return cp437_utf8(code);
    }
}

std::string host_screen(const Machine &m, TextEncoding encoding) {
    std::string out;
    for (int row = 0; row < kTextRows; row++) {
        std::string line;
        for (int col = 0; col < kTextColumns; col++) {
            uint8_t code = m.character(row, col);
            bool hidden = encoding == TextEncoding::RawTerminal ? terminal_control(code)
                                                                : starts_escape(code);
            if (encoding == TextEncoding::Utf8)
                line += cp437_utf8(code);
            else
                line += code == 0 ? ' ' : hidden ? '?' : char(code);
        }
        // The glyphs of 0x00, 0x20 and 0xFF all look blank; only spaces are trimmed.
        line.erase(line.find_last_not_of(' ') + 1);
        if (row) out += '\n';
        out += line;
    }
    return out;
}

} // namespace vm
