// The diagnostic records as JSON, one object per line, for editors and the language server.
#include <nlohmann/json.hpp>

#include "common/source_places.h"
#include "driver/driver.h"

namespace {

nlohmann::ordered_json place_json(const SourcePlace &place) {
    return {{"line", place.line},
            {"column", place.column},
            {"end_column", place.end_column},
            {"offset", place.offset},
            {"length", place.length}};
}

} // namespace

std::string diagnostics_json(const Compilation &c, const std::string &file_name) {
    using nlohmann::ordered_json;
    // Text in a record is the source's bytes, which need not be UTF-8: controls are shown as
    // the terminal forms show them, and what is still not UTF-8 is replaced when dumped.
    auto text = [](std::string_view s) { return visible(s); };
    std::string out;
    for (const Diagnostic &d : c.records) {
        if (d.follows) continue;
        ordered_json hints = ordered_json::array();
        for (const DiagnosticHint &h : d.hints) {
            ordered_json hint = {{"kind", hint_kind_name(h.kind)}, {"message", text(h.message)}};
            hint.update(place_json(h.place));
            hints.push_back(std::move(hint));
        }
        ordered_json record = {{"file", text(file_name)}};
        record.update(place_json(d.place));
        record["severity"] = severity_name(d.severity);
        record["message"] = text(d.message);
        record["token"] = text(d.token);
        record["label_line"] = d.label_line;
        record["hints"] = std::move(hints);
        out += record.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    }
    return out;
}
