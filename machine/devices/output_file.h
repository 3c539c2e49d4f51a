// The files velmor-run writes for the person running it (--screen, --png, --frames,
// --trace-file, --window-shot): a regular file (replaced), a new name, a character device, or a
// FIFO or pipe that someone reads. Nothing here waits without bound: a FIFO that no process
// reads is refused at once, and a reader that takes nothing for kOutputStall fails the write.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vm {

constexpr auto kOutputStall = std::chrono::seconds(2);

// "cannot write PATH: reason", the reason for an errno of the functions below.
std::string output_error(const std::string &path, int err);
// Opens path for writing without waiting, a regular file truncated; -1 with errno.
int open_output(const std::string &path);
// All of data to a descriptor from open_output; false with errno (ETIMEDOUT: a stalled reader).
bool write_output(int fd, const char *data, size_t size);
// For a file written when the run ends: a FIFO is opened now, so that one that no process reads
// is refused before the run (false with "cannot write PATH: reason"), and write_file writes it
// to that descriptor.
bool reserve_output(const std::string &path, std::string *error);
// A file velmor-run reads for itself (--map, --debug-commands, --expect) must come to an end
// without waiting for a writer: a FIFO, /dev/zero or a terminal would hang or spin the run.
// False with "cannot read PATH: not a regular file" for anything but a regular file (a name
// that does not exist is left to the reader to report).
bool regular_input(const std::string &path, std::string *error);
// Whether path is a terminal (a character device that isatty takes for one).
bool names_a_terminal(const std::string &path);
// The file written whole; false with "cannot write PATH: reason".
bool write_file(const std::string &path, const std::string &data, std::string *error);
// A stream over open_output's descriptor, written by write_output; null with errno.
std::FILE *open_output_stream(const std::string &path);

} // namespace vm
