// The page's entry points: plain C functions over the compiler (and the machine), called from
// JavaScript with pointers into the module's memory. One compilation is kept at a time; the
// page copies out what it needs before the next.
#include "driver/driver.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

Compilation last;

} // namespace

extern "C" {

// Compiles `length` bytes of source; nonzero when an image was produced.
EMSCRIPTEN_KEEPALIVE int velmor_compile(const char *source, size_t length) {
    last = compile_source(std::string_view(source, length));
    return last.ok ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const uint8_t *velmor_image() { return last.image.data(); }
EMSCRIPTEN_KEEPALIVE size_t velmor_image_size() { return last.image.size(); }
EMSCRIPTEN_KEEPALIVE const char *velmor_diagnostics() { return last.diagnostics.c_str(); }
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_count() { return last.diagnostic_offsets.size(); }
// The source offset (in bytes) of the token that diagnostic line `i` names.
EMSCRIPTEN_KEEPALIVE size_t velmor_diagnostic_offset(size_t i) {
    return i < last.diagnostic_offsets.size() ? last.diagnostic_offsets[i] : 0;
}

} // extern "C"
