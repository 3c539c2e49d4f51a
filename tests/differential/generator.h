// Random but valid programs for the differential test against DOSBox: sequences of the
// services the machine provides, as VELMOR source or as 8086 assembly (nasm), with the
// cursor, windows, coordinates, handles and counts at and beyond their edges. A program is
// a function of its seed alone: the generator draws from std::mt19937 through its own
// distribution, so every library gives the same programs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace differential {

enum class Kind { Velmor, Assembly };

struct Program {
    uint32_t seed = 0;
    Kind kind = Kind::Velmor;
    // One statement, QWL block or service call each; a shrunk program keeps a subset.
    std::vector<std::string> steps;
    // In the keyboard buffer at the start: (scan code, character); at most 15.
    std::vector<std::pair<uint8_t, uint8_t>> keys;
};

// Even seeds give VELMOR programs, odd seeds assembly programs.
Program generate(uint32_t seed);
// The whole source: VELMOR text ending in FIN, or nasm source for a .COM.
std::string source(const Program &p);

} // namespace differential
