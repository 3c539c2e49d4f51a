// An open source text, with its places in the terms of the Language Server Protocol: lines from
// 0 and columns in UTF-16 code units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lsp {

struct Position {
    int line = 0, character = 0;
};

class Document {
  public:
    explicit Document(std::string text = {}) : text_(std::move(text)) { index_lines(); }
    const std::string &text() const { return text_; }
    Position position(std::size_t offset) const;
    // The byte a position names; a column past its line's end is the line's end.
    std::size_t offset(Position) const;
    // Replaces the text between two positions (a change of textDocument/didChange).
    void replace(Position from, Position to, std::string_view with);
    void set(std::string text) {
        text_ = std::move(text);
        index_lines();
    }

  private:
    void index_lines();
    std::string text_;
    std::vector<std::size_t> starts_; // where each line starts
};

} // namespace lsp
