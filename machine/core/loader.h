// Reading a program file from the host: only a regular file that can be a .COM is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

constexpr size_t kMaxComBytes = 0xFF00; // a segment less the program segment prefix

// Reads the program at path into image. Refuses, with a reason in error, anything but a
// regular file of 1..65280 bytes, and a file that is VELMOR source rather than a program.
// Nothing but a regular file is opened, and no more than one byte past the limit is read.
bool read_program(const std::string &path, std::vector<uint8_t> &image, std::string &error);

// True for text that is plainly VELMOR source: nothing but text, and a line that starts with
// FIN, NB or MODULE, or says END MODULE.
bool looks_like_source(const std::vector<uint8_t> &bytes);

} // namespace vm
