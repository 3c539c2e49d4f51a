// Diagnostics that point: each line as the compiler reports it, then where its token is, the
// source line and a caret under the token. One mistake often makes a statement report more
// than once; only its first report is shown.
#include <string>

#include "driver/driver.h"
#include "driver/source_places.h"

std::string diagnostics_with_context(const Compilation &c, std::string_view source,
                                     const std::string &file_name) {
    SourcePlaces places(source);
    std::string out;
    std::size_t next = 0, shown_offset = std::string::npos;
    int shown_statement = 0;
    std::size_t line_start = 0;
    while (line_start < c.diagnostics.size()) {
        std::size_t line_end = c.diagnostics.find('\n', line_start);
        if (line_end == std::string::npos) line_end = c.diagnostics.size() - 1;
        std::string_view report(c.diagnostics.data() + line_start, line_end - line_start + 1);
        line_start = line_end + 1;
        if (next >= c.diagnostic_places.size()) {
            out += report;
            continue;
        }
        const Compilation::Place &place = c.diagnostic_places[next++];
        bool cascade = place.offset == shown_offset ||
                       (place.statement != 0 && place.statement == shown_statement);
        if (cascade) continue;
        shown_offset = place.offset;
        shown_statement = place.statement;
        out += report;
        int line = places.line(place.offset), column = places.column(place.offset);
        std::string_view text = places.text_of_line(line);
        std::string number = std::to_string(line);
        out += file_name + ":" + number + ":" + std::to_string(column) + ":\n";
        out += " " + number + " | " + std::string(text) + "\n";
        // The caret line copies the tabs before the token, so that it lines up in any editor.
        std::string under(number.size() + 1, ' ');
        under += " | ";
        for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(column) && i < text.size(); i++)
            under += text[i] == '\t' ? '\t' : ' ';
        std::size_t room = text.size() > static_cast<std::size_t>(column - 1)
                               ? text.size() - static_cast<std::size_t>(column - 1)
                               : 1;
        std::size_t length = place.length < room ? place.length : room;
        under += "^" + std::string(length > 1 ? length - 1 : 0, '~');
        out += under + "\n";
    }
    return out;
}
