// The readers of velmor-run's text files on arbitrary text: the compiler's map refuses or
// accepts it, and every lookup on what it accepted stays within the map; an expectation file
// (--expect) keeps what it can read, and the diff of its halves stays within them.
#include "common/program_map.h"
#include "machine/tools/expect.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> wrong;
    vm::parse_expectation(text, wrong);
    if (size < 2048) vm::line_diff(text.substr(0, size / 2), text.substr(size / 2));
    std::string error;
    auto map = vm::ProgramMap::parse(text, error);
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
