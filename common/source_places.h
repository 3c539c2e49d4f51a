// Source lines and columns, counted from 1, of byte offsets into a source text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class SourcePlaces {
  public:
    explicit SourcePlaces(std::string_view source) : source_(source) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < source.size(); i++)
            if (source[i] == '\n') starts_.push_back(i + 1);
    }
    int line(std::size_t offset) const {
        std::size_t lo = 0, hi = starts_.size();
        while (hi - lo > 1) {
            std::size_t mid = (lo + hi) / 2;
            (starts_[mid] <= offset ? lo : hi) = mid;
        }
        return static_cast<int>(lo + 1);
    }
    int column(std::size_t offset) const {
        return static_cast<int>(offset - starts_[static_cast<std::size_t>(line(offset) - 1)] + 1);
    }
    std::string_view text_of_line(int line) const {
        std::size_t start = starts_[static_cast<std::size_t>(line - 1)];
        std::size_t end = source_.find('\n', start);
        std::string_view text = source_.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
        return text;
    }
    std::string place(std::size_t offset) const {
        return std::to_string(line(offset)) + ":" + std::to_string(column(offset));
    }

  private:
    std::string_view source_;
    std::vector<std::size_t> starts_;
};

// Lines longer than this are shown as a stretch around the place in question, so that the many
// reports or statements on one long line do not each repeat all of it.
inline constexpr std::size_t shown_line_limit = 200;
inline constexpr std::size_t shown_before_token = 60;

// A UTF-8 continuation byte, which takes no column of its own on a terminal.
inline bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A byte written as \xHH, where it would otherwise be taken for something other than text.
inline std::string hex_escape(unsigned char c) {
    const char digits[] = "0123456789ABCDEF";
    return {'\\', 'x', digits[c >> 4], digits[c & 15]};
}

// The length of the well-formed UTF-8 character of two to four bytes at the start of `text`,
// else 0.
inline std::size_t utf8_length(std::string_view text) {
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
inline std::size_t character_length(std::string_view text) {
    std::size_t n = utf8_length(text);
    return n ? n : 1;
}

// `text` safe to write to a terminal: the C0 controls but TAB and the line end, DEL, and the
// C1 controls (a lone byte 0x80 to 0x9F, or one written in UTF-8) are shown as \xHH, so that
// a source file cannot move the cursor, retitle the window or start an escape sequence.
inline std::string visible(std::string_view text) {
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

// A source line as a diagnostic or the listing shows it: whole, or when it is long the stretch
// around byte `at`, cut with "..."; `at` is moved to the same byte in what is shown.
inline std::string shown_line(std::string_view text, std::size_t &at) {
    if (text.size() <= shown_line_limit) return std::string(text);
    std::size_t from = at > shown_before_token ? at - shown_before_token : 0;
    if (from > text.size()) from = text.size(); // `at` in the blanks the line ends with
    while (from > 0 && from < text.size() && continues_character(text[from])) from--;
    std::size_t to = from + shown_line_limit - shown_before_token;
    if (to < at + 1) to = at + 1;
    while (to < text.size() && continues_character(text[to])) to++;
    std::string shown = from > 0 ? "..." : "";
    at = at - from + shown.size();
    shown += text.substr(from, to - from);
    if (to < text.size()) shown += "...";
    return shown;
}
