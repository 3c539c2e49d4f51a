// Compiles arbitrary bytes as a VELMOR source and checks what any compilation must keep:
// it returns, and an image fits a .COM program with a header that matches its areas.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Compilation c = compile_source(std::string_view(reinterpret_cast<const char *>(data), size));
    std::string fault = image_fault(c);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
