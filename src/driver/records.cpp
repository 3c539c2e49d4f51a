// The diagnostic records of a compilation, made from the reports the scanner collected.
#include "driver/records.h"

#include <algorithm>
#include <cstdlib>

#include "common/source_places.h"

// Turns the scanner's report text into diagnostic records. make_records cuts the text at the
// offsets in `at`, has place_at turn each source offset into line and column, and parses token,
// label line and message back out of the fixed report wording. That wording and this parsing must
// change together.
const char *hint_kind_name(DiagnosticHint::Kind kind) {
    return kind == DiagnosticHint::Kind::help ? "help" : "note";
}

const char *severity_name(Diagnostic::Severity) { return "error"; }

SourcePlace place_at(const SourcePlaces &places, std::string_view source, std::size_t offset,
                     std::size_t length) {
    // A mistake found at the end of the file is shown at the end of its last line, not on
    // the empty line after its final line end.
    if (offset >= source.size()) {
        offset = source.size();
        if (offset > 0 && source[offset - 1] == '\n') {
            offset--;
            if (offset > 0 && source[offset - 1] == '\r') offset--;
        }
    }
    SourcePlace place;
    place.offset = offset;
    place.length = length ? length : 1;
    place.line = places.line(offset);
    place.column = places.column(offset);
    std::size_t line_end = source.find('\n', offset);
    if (line_end == std::string_view::npos) line_end = source.size();
    // Clips the marked columns to the first line; at a line end one column remains. With column 5,
    // length 10 and 4 bytes left, end_column is 9.
    std::size_t on_line = line_end > offset ? line_end - offset : 1;
    place.end_column = place.column + static_cast<int>(std::min(place.length, on_line));
    return place;
}

std::vector<Diagnostic> make_records(const std::string &reports,
                                     const std::vector<Compilation::Place> &at,
                                     std::string_view source, std::string_view file_name,
                                     const std::vector<std::size_t> &token_sizes) {
    SourcePlaces places(source);
    std::vector<Diagnostic> records;
    std::size_t shown_offset = std::string::npos;
    int shown_statement = 0;
    constexpr std::string_view lead = "Error (token '";
    for (std::size_t i = 0; i < at.size(); i++) {
        const Compilation::Place &p = at[i];
        // A report runs up to the next one's start, so `at` must be in report order.
        std::size_t end = i + 1 < at.size() ? at[i + 1].report : reports.size();
        Diagnostic d;
        d.file = file_name;
        d.report = reports.substr(p.report, end - p.report);
        d.place = place_at(places, source, p.offset, p.length);
        d.statement = p.statement;
        // Compared with the last record that did not follow, not simply the previous one;
        // statement 0 never groups records.
        d.follows =
            p.offset == shown_offset || (p.statement != 0 && p.statement == shown_statement);
        if (!d.follows) {
            shown_offset = p.offset;
            shown_statement = p.statement;
        }
        // "Error (token '%s', line %d): %s.\n", the token's length known.
        std::string_view text = d.report;
        std::size_t token_size = token_sizes[i];
        d.token = std::string(text.substr(lead.size(), token_size));
        // For token "foo" the number starts at 14 + 3 + 8 = 25. Using the known length lets the
        // token itself contain quotes or "): ".
        std::size_t number = lead.size() + token_size + std::string_view("', line ").size();
        std::size_t colon = std::min(text.find("): ", number), text.size() - 3);
        d.label_line = std::atoi(std::string(text.substr(number, colon - number)).c_str());
        std::string_view message = text.substr(colon + 3);
        if (message.ends_with(".\n")) message.remove_suffix(2);
        // Copied because `text` views d.report, which is moved below.
        d.message = std::string(message);
        records.push_back(std::move(d));
    }
    return records;
}
