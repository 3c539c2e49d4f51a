/*
 * Gives tests scratch directories, whole-file access and shell commands with captured output. A
 * TempDir owns its directory until destruction and reaches files inside it through read_file and
 * write_file. A directory that cannot be made throws, while a file that cannot be opened reads as
 * empty.
 */
#include "support.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace support {

TempDir::TempDir() {
    // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "velmor-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path = pattern;
}

TempDir::~TempDir() {
    // With an error_code a failed removal does not throw out of the destructor, which would end
    // the process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string TempDir::read(const std::string &name) const { return read_file(path / name); }

void TempDir::write(const std::string &name, const std::string &data) const {
    write_file(path / name, data);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &path, const std::string &data) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

int shell(const std::string &command, std::string *out) {
    FILE *p = popen(command.c_str(), "r");
    if (out) out->clear();
    if (!p) return -1;
    char buffer[4096];
    std::size_t n;
    // Reads to the end even without `out`: closing the pipe early could kill a command still
    // writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        if (out) out->append(buffer, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string &text) {
    std::string q = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace support
