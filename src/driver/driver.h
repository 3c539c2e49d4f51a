// The whole compilation, in memory: one source text in, one program image out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Compilation {
    bool ok = false;            // an image was produced
    std::vector<uint8_t> image; // header, data area, code area
    std::string diagnostics;    // every line the compilation reported
    // Per line of diagnostics: the source offset of the token it names (see token_offset()).
    std::vector<std::size_t> diagnostic_offsets;
};

// Compiles one source text with fresh compiler state.
Compilation compile_source(std::string_view source);
