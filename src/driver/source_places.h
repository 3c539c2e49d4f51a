// Source lines and columns, counted from 1, of byte offsets into a source text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Builds a table of line starts once, then answers each line or column query by binary search in
// it. It keeps only a view, so the source text must outlive the object.
class SourcePlaces {
  public:
    explicit SourcePlaces(std::string_view source) : source_(source) {
        starts_.push_back(0);
        // A final line end also adds a start, equal to the source size. "ab\ncd" gives 0 and 3, so
        // offset 4 is 2:2.
        for (std::size_t i = 0; i < source.size(); i++)
            if (source[i] == '\n') starts_.push_back(i + 1);
    }
    int line(std::size_t offset) const {
        std::size_t lo = 0, hi = starts_.size();
        // Keeps starts_[lo] <= offset; starts_[0] is 0, so this holds from the outset.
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
        // `line` must be between 1 and the number of starts.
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
