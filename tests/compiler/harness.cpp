#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "emit/emit.h"
#include "symbols/symbols.h"

namespace {

std::map<std::string, int> named_cells() {
    std::map<std::string, int> cells;
    for (symbol_record *r = head; r; r = r->next)
        if (!r->lexeme.empty() && r->label < 0 && !cells.count(r->lexeme))
            cells[r->lexeme] = caddr(r->cell);
    return cells;
}

std::vector<std::string> &dirs_to_remove() {
    static std::vector<std::string> dirs;
    static bool registered = [] {
        std::atexit([] {
            for (const std::string &d : dirs_to_remove()) std::filesystem::remove_all(d);
        });
        return true;
    }();
    (void)registered;
    return dirs;
}

} // namespace

std::string temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary directory";
    dirs_to_remove().push_back(pattern);
    return pattern;
}

Compilation compile(const std::string &source) { return compile_source(source); }

Program run(const std::string &source, const std::string &keys, std::string dir,
            vm::Limits limits) {
    Program p;
    p.compiled = compile_source(source);
    p.cells = named_cells();
    if (!p.compiled.ok) {
        ADD_FAILURE() << "does not compile:\n" << source << "\n" << p.compiled.diagnostics;
        return p;
    }
    if (dir.empty()) dir = temp_dir();
    p.machine = std::make_unique<vm::Machine>(dir);
    std::string why;
    if (!p.machine->load_com(p.compiled.image, &why)) ADD_FAILURE() << "cannot load: " << why;
    if (!keys.empty()) p.machine->feed_keys(keys);
    p.result = p.machine->run(limits);
    return p;
}

int Program::cell(const std::string &name) const {
    auto it = cells.find(name);
    if (it == cells.end()) {
        ADD_FAILURE() << "no variable named " << name;
        return 0;
    }
    return it->second;
}

uint16_t Program::var(const std::string &name) const {
    int at = cell(name);
    return machine && at ? machine->word(static_cast<uint16_t>(at)) : 0;
}

std::vector<uint8_t> data_of(const Compilation &c) {
    if (c.image.size() < 6) return {};
    std::size_t data_length = static_cast<std::size_t>(c.image[1] | c.image[2] << 8) - 3;
    return {c.image.begin() + 6, c.image.begin() + 6 + static_cast<long>(data_length)};
}

std::vector<uint8_t> code_of(const Compilation &c) {
    if (c.image.size() < 6) return {};
    std::size_t data_length = static_cast<std::size_t>(c.image[1] | c.image[2] << 8) - 3;
    return {c.image.begin() + 6 + static_cast<long>(data_length), c.image.end()};
}

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}
