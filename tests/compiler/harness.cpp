/*
 * Turns source text into things a test can compare: the bytes of the compiled image, or a machine
 * that has run it. The run functions all go through compile_and_run, which compiles, notes where
 * the variables live, then loads the image, sets the arguments, feeds the keys and runs. The byte
 * helpers share one view of the image: six bytes of header, then the data, then the code, which
 * begins with a six-byte prologue and ends with a six-byte exit. Failures are recorded in the
 * running test from in here, so callers need not check for them again.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gen/emit.h"
#include "symbols/symbols.h"

namespace {

// Walks the compiler's global symbol list, so it describes the latest compilation. Symbols with a
// label or an empty name are skipped, and where a name occurs twice the entry met first is kept.
std::map<std::string, int> named_cells() {
    std::map<std::string, int> cells;
    for (symbol_record *r = symbol_list; r; r = r->next) {
        std::string name(r->lexeme());
        if (!name.empty() && r->label < 0 && !cells.count(name)) cells[name] = caddr(r->cell);
    }
    return cells;
}

} // namespace

std::string temp_dir() {
    // Kept until the test program ends: a Program's machine works in it after run() returns.
    static std::vector<std::unique_ptr<support::TempDir>> dirs;
    dirs.push_back(std::make_unique<support::TempDir>());
    return dirs.back()->path.string();
}

Compilation compile(const std::string &source) { return compile_source(source); }

Compilation compile_permissive(const std::string &source) {
    return compile_source(source, {.permissive = true});
}

namespace {

Program compile_and_run(const std::string &source, CompileOptions options, const std::string &keys,
                        std::string dir, vm::Limits limits,
                        const std::vector<std::string> &arguments = {}) {
    Program p;
    p.compiled = compile_source(source, options);
    // Taken straight after compiling, before another compilation can change the global list; the
    // map is the Program's own copy.
    p.cells = named_cells();
    if (!p.compiled.ok) {
        ADD_FAILURE() << "does not compile:\n" << source << "\n" << p.compiled.diagnostics;
        // The Program goes back without a machine, which is why var and run_clean test for one.
        return p;
    }
    if (dir.empty()) dir = temp_dir();
    p.machine = std::make_unique<vm::Machine>(dir);
    std::string why;
    if (!p.machine->load_com(p.compiled.image, &why)) ADD_FAILURE() << "cannot load: " << why;
    if (!p.machine->set_command_tail(arguments, &why)) ADD_FAILURE() << why;
    if (!keys.empty()) p.machine->feed_keys(keys);
    p.result = p.machine->run(limits);
    return p;
}

} // namespace

Program run(const std::string &source, const std::string &keys, std::string dir,
            vm::Limits limits) {
    return compile_and_run(source, {}, keys, std::move(dir), limits);
}

Program run_with_arguments(const std::string &source, const std::string &keys, std::string dir,
                           const std::vector<std::string> &arguments) {
    return compile_and_run(source, {}, keys, std::move(dir), {}, arguments);
}

Program run_permissive(const std::string &source, const std::string &keys, std::string dir,
                       vm::Limits limits) {
    return compile_and_run(source, {.permissive = true}, keys, std::move(dir), limits);
}

// An unknown name fails the test and gives 0, which is no variable's address, since the image is
// loaded at 0x100.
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
    // Also gives 0 when there is no machine or no such variable; the failure has been recorded by
    // then.
    return machine && at ? machine->word(static_cast<uint16_t>(at)) : 0;
}

std::vector<uint8_t> data_of(const Compilation &c) {
    if (c.image.size() < 6) return {};
    // The word at offset 1 is a jump distance counted from offset 3, so it also covers the last
    // three header bytes. With 22 bytes of data it is 25, and the code starts at offset 28.
    std::size_t data_length = static_cast<std::size_t>(c.image[1] | c.image[2] << 8) - 3;
    return {c.image.begin() + 6, c.image.begin() + 6 + static_cast<long>(data_length)};
}

std::vector<uint8_t> code_of(const Compilation &c) {
    if (c.image.size() < 6) return {};
    std::size_t data_length = static_cast<std::size_t>(c.image[1] | c.image[2] << 8) - 3;
    return {c.image.begin() + 6 + static_cast<long>(data_length), c.image.end()};
}

// Upper-case pairs with single spaces between and none at the end; tests cut the text by position
// at three characters a byte.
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

std::string hex(const uint8_t *from, const uint8_t *to) {
    return hex(std::vector<uint8_t>(from, to));
}

Program run_clean(const std::string &source, vm::Limits limits) {
    Program p = run(source, "", "", limits);
    EXPECT_EQ(p.compiled.diagnostics, "") << source;
    EXPECT_TRUE(p.exited()) << source << "\n" << p.result.message;
    if (p.machine) {
        EXPECT_EQ(p.machine->regs().sp, 0xFFFE) << source;
    }
    return p;
}

// Finds a statement's code by compiling the declarations with and without it. In the shorter
// program the last six bytes are the exit, so the statement starts where they stood: after *n = 3,
// whose code is 22 bytes long, that is offset 16.
std::string statement_code(const std::string &decls, const std::string &statement, Prefix prefix) {
    std::vector<uint8_t> base = code_of(compile(decls + " ; FIN\n"));
    Compilation c = compile(decls + " ; " + statement + " ; FIN\n");
    EXPECT_TRUE(c.ok) << statement << "\n" << c.diagnostics;
    std::vector<uint8_t> code = code_of(c);
    std::size_t from = base.size() - 6;
    if (code.size() < from + 6) return "(too short)";
    // Checks that adding the statement left the code before it unchanged.
    if (prefix == Prefix::Checked) {
        EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.begin() + static_cast<long>(from)),
                  std::vector<uint8_t>(base.begin(), base.end() - 6));
    }
    return hex({code.begin() + static_cast<long>(from), code.end() - 6});
}

std::string body(const Compilation &c) {
    std::vector<uint8_t> code = code_of(c);
    // Too short to hold both prologue and exit, so it is shown whole.
    if (code.size() < 12) return hex(code);
    return hex({code.begin() + 6, code.end() - 6});
}

std::string code_hex(const std::string &source) {
    Compilation c = compile(source);
    EXPECT_TRUE(c.ok) << c.diagnostics;
    return hex(code_of(c));
}

std::string data_hex(const std::string &source) {
    Compilation c = compile(source);
    EXPECT_TRUE(c.ok) << c.diagnostics;
    return hex(data_of(c));
}

// The search resumes one character after each match, so overlapping ones count: "aa" is found
// twice in "aaa".
int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string repeat(const std::string &text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; i++) out += text;
    return out;
}

// Reads up to the terminating zero, or longest characters if none comes sooner. The Program must
// have a machine.
std::string text_at(const Program &p, uint16_t offset, std::size_t longest) {
    std::string text;
    for (uint16_t at = offset; p.machine->byte(at) != 0 && text.size() < longest; at++)
        text += static_cast<char>(p.machine->byte(at));
    return text;
}
