/*
 * Converts between byte offsets in a UTF-8 text and pairs of line and UTF-16 column. Both
 * directions pick the line from a table of line starts, then walk that line character by
 * character. The table must match the text, so an edit rebuilds it at once.
 */
#include "lsp/document.h"

#include <algorithm>

#include "common/source_places.h"

namespace lsp {

namespace {

// The UTF-16 code units of the character at the start of `text`: two for one beyond the
// Basic Multilingual Plane (four UTF-8 bytes), else one, a stray byte included.
int utf16_units(std::string_view text) { return utf8_length(text) == 4 ? 2 : 1; }

} // namespace

void Document::index_lines() {
    starts_.assign(1, 0);
    for (std::size_t i = 0; i < text_.size(); i++)
        if (text_[i] == '\n') starts_.push_back(i + 1);
}

Position Document::position(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    auto line = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                         starts_.begin() - 1);
    int character = 0;
    std::string_view text = text_;
    for (std::size_t i = starts_[line]; i < offset;) {
        std::size_t n = character_length(text.substr(i));
        character += utf16_units(text.substr(i));
        i += n;
    }
    return {static_cast<int>(line), character};
}

std::size_t Document::offset(Position p) const {
    if (p.line < 0) return 0;
    if (static_cast<std::size_t>(p.line) >= starts_.size()) return text_.size();
    std::size_t i = starts_[static_cast<std::size_t>(p.line)];
    std::string_view text = text_;
    for (int units = 0; units < p.character && i < text.size() && text[i] != '\n';) {
        units += utf16_units(text.substr(i));
        i += character_length(text.substr(i));
    }
    return std::min(i, text_.size());
}

void Document::replace(Position from, Position to, std::string_view with) {
    // Both offsets are taken before the text changes, and a reversed range becomes an insertion at
    // `from`.
    std::size_t begin = offset(from), end = std::max(begin, offset(to));
    text_.replace(begin, end - begin, with);
    index_lines();
}

} // namespace lsp
