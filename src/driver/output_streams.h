// Output names that stand for a stream rather than a file: a descriptor of this process
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), a pipe, a FIFO, a character device. Such an output
// is written in place, as a stream; replacing it would put a new file where the name's link
// leads (the file behind the shell's redirection) and leave the stream's reader the old one.
#pragma once

#include <string>

// How an output name is written.
struct OutputKind {
    bool stream = false;
    int descriptor = -1; // this process's descriptor that the name stands for, else -1
};
OutputKind output_kind(const std::string &name);

// A descriptor to write the stream to (a duplicate of the process's own, or the name opened
// without truncation and without waiting for a FIFO's reader); -1 with errno on failure.
int open_stream(const std::string &name, const OutputKind &kind);

// Writes all of data, waiting for a descriptor that is not ready; false on failure.
bool write_stream(int fd, const std::string &data);
