#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vmtest {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velmor-machine-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string TempDir::read(const std::string &name) const {
    std::ifstream in(path / name, std::ios::binary);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void TempDir::write(const std::string &name, const std::string &data) const {
    std::ofstream(path / name, std::ios::binary) << data;
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

int shell(const std::string &command, std::string *out) {
    FILE *p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> assemble(const std::string &source) {
    TempDir dir;
    std::ofstream(dir.path / "p.asm") << "cpu 8086\nbits 16\norg 0x100\n" << source << "\n";
    std::string log;
    std::string cmd = "nasm -f bin -o '" + (dir.path / "p.com").string() + "' '" +
                      (dir.path / "p.asm").string() + "' 2>&1";
    int status = shell(cmd, &log);
    EXPECT_EQ(status, 0) << "nasm failed:\n" << log << "\nsource:\n" << source;
    std::string bytes = dir.read("p.com");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Program::Program(const std::string &source, const std::string &keys, uint64_t max_instructions)
    : machine(std::make_unique<vm::Machine>(dir.path.string())) {
    std::string error;
    EXPECT_TRUE(machine->load_com(assemble(source), &error)) << error;
    machine->feed_keys(keys);
    vm::Limits limits;
    limits.max_instructions = max_instructions;
    result = machine->run(limits);
}

std::string line(const std::string &screen, int row) {
    std::istringstream in(screen);
    std::string l;
    for (int i = 0; i <= row; i++)
        if (!std::getline(in, l)) return "";
    return l;
}

} // namespace vmtest
