// Diagnostics that point: each line as the compiler reports it, then where its token is, the
// source line and a caret under the token. One mistake often makes a statement report more
// than once; only its first report is shown.
#include <algorithm>
#include <string>

#include "driver/driver.h"
#include "driver/source_places.h"

namespace {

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
