// Making the diagnostic records (driver/diagnostic.h) of a compilation: their places and
// messages, and the hints, which need the symbol table as the compilation left it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/source_places.h"
#include "driver/diagnostic.h"
#include "driver/driver.h"

// The place of `length` bytes at `offset`; at the end of the source, the end of its last line.
SourcePlace place_at(const SourcePlaces &places, std::string_view source, std::size_t offset,
                     std::size_t length);

// One record per report in `reports`, at the places `at`; token_sizes[i] is the length of the
// token's text in report i. Hints are not added here.
std::vector<Diagnostic> make_records(const std::string &reports,
                                     const std::vector<Compilation::Place> &at,
                                     std::string_view source, std::string_view file_name,
                                     const std::vector<std::size_t> &token_sizes);

// Adds the hints that are sure to the records that do not follow from others. Reads the source
// again with the scanner, so it runs after the compilation, before the symbol table is reset.
void add_hints(std::vector<Diagnostic> &records, std::string_view source);
