// Diagnostics that point: each line as the compiler reports it, then where its token is, the
// source line and a caret under the token. One mistake often makes a statement report more
// than once; only its first report is shown.
#include <algorithm>
#include <string>

#include "driver/driver.h"
#include "driver/source_places.h"

namespace {

// The length of the well-formed UTF-8 character of two to four bytes at the start of `text`,
// else 0.
std::size_t utf8_length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = text.empty() ? 0 : byte(0);
    std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (n > text.size()) return 0;
    for (std::size_t i = 1; i < n; i++)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    // The shortest form only, and no surrogates nor code points beyond U+10FFFF.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) ||
        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
        return 0;
    return n;
}

// A character as the terminal takes it: a well-formed UTF-8 sequence, else one byte.
std::size_t character_length(std::string_view text) {
    std::size_t n = utf8_length(text);
    return n ? n : 1;
}

// `text` safe to write to a terminal: the C0 controls but TAB and the line end, DEL, and the
// C1 controls (a lone byte 0x80 to 0x9F, or one written in UTF-8) are shown as \xHH, so that
// a source file cannot move the cursor, retitle the window or start an escape sequence.
std::string visible(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = character_length(text.substr(i));
        auto c = static_cast<unsigned char>(text[i]);
        bool control = n == 1 ? (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F)
                              : c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (control)
            for (std::size_t k = 0; k < n; k++)
                out += hex_escape(static_cast<unsigned char>(text[i + k]));
        else
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// The columns a terminal gives `text`: one per character, and a tab that stays a tab.
std::string blank_like(std::string_view text) {
    std::string blank;
    for (std::size_t i = 0; i < text.size(); i += character_length(text.substr(i)))
        blank += text[i] == '\t' ? '\t' : ' ';
    return blank;
}

std::size_t characters_in(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += character_length(text.substr(i))) n++;
    return n;
}

} // namespace

std::string diagnostics_with_context(const Compilation &c, std::string_view source,
                                     const std::string &file_name) {
    SourcePlaces places(source);
    std::string out;
    std::size_t shown_offset = std::string::npos;
    int shown_statement = 0;
    const std::vector<Compilation::Place> &reports = c.diagnostic_places;
    std::string_view all = c.diagnostics;
    out += visible(all.substr(0, reports.empty() ? all.size() : reports[0].report));
    for (std::size_t i = 0; i < reports.size(); i++) {
        const Compilation::Place &place = reports[i];
        std::size_t end = i + 1 < reports.size() ? reports[i + 1].report : all.size();
        std::string_view report = all.substr(place.report, end - place.report);
        bool cascade = place.offset == shown_offset ||
                       (place.statement != 0 && place.statement == shown_statement);
        if (cascade) continue;
        shown_offset = place.offset;
        shown_statement = place.statement;
        out += visible(report);
        // A mistake found at the end of the file is shown at the end of its last line, not on
        // the empty line after its final line end.
        std::size_t offset = place.offset;
        if (offset == source.size() && offset > 0 && source[offset - 1] == '\n') {
            offset--;
            if (offset > 0 && source[offset - 1] == '\r') offset--;
        }
        int line = places.line(offset), column = places.column(offset);
        std::string_view text = places.text_of_line(line);
        std::string number = std::to_string(line);
        out += visible(file_name) + ":" + number + ":" + std::to_string(column) + ":\n";
        std::size_t at = static_cast<std::size_t>(column - 1);
        std::string shown = shown_line(text, at);
        out += " " + number + " | " + visible(shown) + "\n";
        // The caret line copies the tabs before the token, so that it lines up in any editor.
        std::string before = visible(std::string_view(shown).substr(0, at));
        std::string under = std::string(number.size() + 1, ' ') + " | " + blank_like(before);
        if (at > shown.size()) // in the blanks that end the line
            under += std::string(std::min(at - shown.size(), shown_line_limit), ' ');
        std::size_t room = shown.size() > at ? shown.size() - at : 1;
        std::string token = visible(std::string_view(shown).substr(
            at < shown.size() ? at : shown.size(), place.length < room ? place.length : room));
        std::size_t length = characters_in(token);
        under += "^" + std::string(length > 1 ? length - 1 : 0, '~');
        out += under + "\n";
    }
    return out;
}
