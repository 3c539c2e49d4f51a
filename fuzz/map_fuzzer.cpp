// The reader of the compiler's map on arbitrary text: it refuses or accepts, and every
// lookup on what it accepted stays within the map.
#include "machine/map.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string error;
    auto map =
        vm::ProgramMap::parse(std::string(reinterpret_cast<const char *>(data), size), error);
    if (!map) {
        if (error.empty()) __builtin_trap(); // a refusal always says why
        return 0;
    }
    for (uint32_t offset = 0; offset < 0x10000; offset += 0x3F) {
        map->place(uint16_t(offset));
        map->statement_at(uint16_t(offset));
    }
    for (const vm::MapStatement &s : map->statements) {
        map->line_addresses(s.line);
        map->describe(s);
    }
    return 0;
}
