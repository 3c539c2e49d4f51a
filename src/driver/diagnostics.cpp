// Diagnostics that point: each line as the compiler reports it, then where its token is, the
// source line and a caret under the token. One mistake often makes a statement report more
// than once; only its first report is shown.
#include <algorithm>
#include <string>

#include "common/source_places.h"
#include "driver/driver.h"
#include "driver/records.h"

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

// The place's line and a caret under it: FILE:LINE:COLUMN:, then the line, then the caret.
std::string pointed(const SourcePlaces &places, const SourcePlace &place,
                    const std::string &file_name) {
    std::string text(places.text_of_line(place.line));
    std::string number = std::to_string(place.line);
    std::string out =
        visible(file_name) + ":" + number + ":" + std::to_string(place.column) + ":\n";
    std::size_t at = static_cast<std::size_t>(place.column - 1);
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
    return out + under + "\n";
}

bool same_place(const SourcePlace &a, const SourcePlace &b) { return a.offset == b.offset; }

} // namespace

std::string diagnostics_with_context(const Compilation &c, std::string_view source,
                                     const std::string &file_name) {
    if (c.records.size() != c.diagnostic_places.size()) return visible(c.diagnostics);
    SourcePlaces places(source);
    std::string out;
    std::string_view all = c.diagnostics;
    out += visible(all.substr(0, c.records.empty() ? all.size() : c.diagnostic_places[0].report));
    bool label_noted = false;
    for (const Diagnostic &d : c.records) {
        if (d.follows) continue;
        out += visible(d.report);
        out += pointed(places, d.place, file_name);
        // Once: the report's "line" is a line label, which the place above tells apart.
        if (!label_noted && d.label_line != d.place.line) {
            label_noted = true;
            out += "  = note: `line " + std::to_string(d.label_line) +
                   "` in the message is the last numeric line label" +
                   (d.label_line == 0 ? " (none yet)" : "") + ", not the source line\n";
        }
        // A hint about the report's own token stands under it; one about another place shows
        // that place too.
        for (const DiagnosticHint &hint : d.hints) {
            bool here = same_place(hint.place, d.place);
            out += std::string(here ? "  = " : "") + hint_kind_name(hint.kind) + ": " +
                   hint.message + "\n";
            if (!here) out += pointed(places, hint.place, file_name);
        }
    }
    return out;
}

std::string diagnostics_short(const Compilation &c, const std::string &file_name) {
    std::string out;
    std::string name = visible(file_name);
    auto line = [&](const SourcePlace &place, const char *kind, const std::string &message) {
        out += name + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": " +
               kind + ": " + visible(message) + "\n";
    };
    for (const Diagnostic &d : c.records) {
        if (d.follows) continue;
        line(d.place, severity_name(d.severity), d.message);
        for (const DiagnosticHint &hint : d.hints)
            line(hint.place, hint_kind_name(hint.kind), hint.message);
    }
    return out;
}
