// What every test program needs from its host: scratch directories, files, commands.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace support {

// A fresh empty directory, removed with everything in it when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::filesystem::path path;
    std::string read(const std::string &name) const; // "" if missing
    void write(const std::string &name, const std::string &data) const;
    std::vector<std::string> names() const; // sorted
};

// A whole file's bytes; "" when it cannot be read.
std::string read_file(const std::filesystem::path &path);
// Writes a file, creating its directory first.
void write_file(const std::filesystem::path &path, const std::string &data);

// Runs a command through the shell; returns its exit status (-1 when it did not exit) and
// captures its standard output in `out` when it is given.
int shell(const std::string &command, std::string *out = nullptr);
// `text` quoted for the shell.
std::string quoted(const std::string &text);

} // namespace support
