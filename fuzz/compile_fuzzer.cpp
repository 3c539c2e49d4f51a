// Compiles arbitrary bytes as a VELMOR source and checks what any compilation must keep:
// it returns, and an image fits a .COM program with a header that matches its areas. The
// diagnostics with their source lines, the listing and the map are made too, as the command
// makes them, so that the sanitizers see them read the source and the image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view source(reinterpret_cast<const char *>(data), size);
    // Permissive, so that the images of programs with errors are checked too.
    Compilation c = compile_source(source, {.permissive = true});
    diagnostics_with_context(c, source, "fuzz.vlm");
    if (c.ok) {
        listing_text(c, source);
        map_text(c, source, "fuzz.vlm");
    }
    std::string fault = image_fault(c);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
