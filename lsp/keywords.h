// The words the language reserves, each with its meaning in a line, for hover and completion.
#pragma once

#include <string_view>
#include <vector>

namespace lsp {

struct Keyword {
    std::string_view word;
    std::string_view meaning;
    // For the built-ins written with parentheses: the form, as signature help shows it.
    std::string_view signature = {};
};

const std::vector<Keyword> &keywords();
// The keyword `word` is, or null: case matters, as it does to the compiler.
const Keyword *find_keyword(std::string_view word);

} // namespace lsp
