// velmor-cpu-tests DIR...: runs the hardware-captured 8086 single-step tests (*.json.gz, one
// opcode a file, a metadata.json beside them) on the CPU and prints one line per file and a
// total. Files are decompressed and parsed a test at a time, so the full set streams through.
#include "machine/cpu/cpu.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A host without services: ports read as nothing connected.
struct NoHost : vm::cpu::Host {
    void service(vm::cpu::Cpu &, uint8_t) override {}
    uint8_t in(uint16_t) override { return 0xFF; }
    void out(uint16_t, uint8_t) override {}
};

// Functions rather than member pointers, since a pointer to member cannot name one element of word
// or seg. run() writes and reads the register through the address returned.
struct RegName {
    const char *name;
    uint16_t *(*at)(vm::cpu::Cpu &);
};
// The names are the keys looked up under "regs" in a test, and mismatches are reported in this
// order. "flags" is also matched by name in run(), to apply the mask.
const RegName kRegs[] = {
    {"ax", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::AX]; }},
    {"bx", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::BX]; }},
    {"cx", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::CX]; }},
    {"dx", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::DX]; }},
    {"sp", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::SP]; }},
    {"bp", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::BP]; }},
    {"si", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::SI]; }},
    {"di", [](vm::cpu::Cpu &c) { return &c.word[vm::cpu::DI]; }},
    {"cs", [](vm::cpu::Cpu &c) { return &c.seg[vm::cpu::CS]; }},
    {"ds", [](vm::cpu::Cpu &c) { return &c.seg[vm::cpu::DS]; }},
    {"es", [](vm::cpu::Cpu &c) { return &c.seg[vm::cpu::ES]; }},
    {"ss", [](vm::cpu::Cpu &c) { return &c.seg[vm::cpu::SS]; }},
    {"ip", [](vm::cpu::Cpu &c) { return &c.ip; }},
    {"flags", [](vm::cpu::Cpu &c) { return &c.flags; }},
};

// Splits the top-level JSON array of a gzip file into its elements.
class TestStream {
  public:
    // gzopen gives null when the file cannot be opened, which ok() reports; main asks it before
    // the first next().
    explicit TestStream(const fs::path &path) : file_(gzopen(path.c_str(), "rb")) {}
    ~TestStream() {
        if (file_) gzclose(file_);
    }
    // The destructor closes the handle, so a copy would close it a second time.
    TestStream(const TestStream &) = delete;
    TestStream &operator=(const TestStream &) = delete;
    bool ok() const { return file_ != nullptr; }
    // Meaningful once next() has returned false, which it does both at the end of the array and on
    // an error.
    bool failed() const { return failed_; }

    // The next element's text, or false at the end of the array.
    bool next(std::string &out) {
        // Finds where an element ends by counting brackets, leaving the parsing to the caller. In
        // [{"a":[1]},...] the depth goes 1 at the brace, 2 at the inner bracket, 1, then 0 at the
        // closing brace, and out holds {"a":[1]}.
        out.clear();
        int depth = 0;
        bool in_string = false, escaped = false;
        for (int ch; (ch = get()) >= 0;) {
            // Between elements: the array's own opening bracket, commas and white space are
            // skipped uncounted, so a closing bracket seen here is the array's.
            if (depth == 0) {
                if (ch == '{') {
                    depth = 1;
                    out += char(ch);
                } else if (ch == ']') {
                    return false;
                }
                continue;
            }
            out += char(ch);
            // Brackets inside a string do not count. The character after a backslash is passed
            // over, so an escaped quote does not end the string.
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (ch == '\\')
                    escaped = true;
                else if (ch == '"')
                    in_string = false;
            } else if (ch == '"') {
                in_string = true;
            } else if (ch == '{' || ch == '[') {
                // In the test below, && looks at the character first, so the depth drops only at a
                // closing bracket.
                depth++;
            } else if ((ch == '}' || ch == ']') && --depth == 0) {
                return true;
            }
        }
        // The data ran out inside an element.
        if (depth != 0) failed_ = true;
        return false;
    }

  private:
    // Returns a byte as 0 to 255, or -1 at the end or on an error. The position outlives the call,
    // so an element may span several buffers and the next one starts where the last ended.
    int get() {
        if (pos_ == len_) {
            int n = gzread(file_, buf_, sizeof buf_);
            if (n < 0) failed_ = true;
            if (n <= 0) return -1;
            len_ = size_t(n);
            pos_ = 0;
        }
        // Without the cast, a byte of 0xFF would come out as -1 where char is signed and look like
        // the end.
        return uint8_t(buf_[pos_++]);
    }
    gzFile file_;
    char buf_[1 << 16];
    size_t pos_ = 0, len_ = 0;
    bool failed_ = false;
};

// The flags-mask of metadata.json for a file such as "F6.7" or "00".
uint16_t flags_mask(const json &metadata, const std::string &name) {
    // 0xFFFF compares every flag; it is the answer wherever the metadata has no mask to give. The
    // check also has to come first because operator[] on a const json requires the key to exist.
    if (!metadata.contains("opcodes")) return 0xFFFF;
    std::string opcode = name.substr(0, 2);
    auto entry = metadata["opcodes"].find(opcode);
    if (entry == metadata["opcodes"].end()) return 0xFFFF;
    const json *info = &*entry;
    // "F6.7" looks up "F6" and then "7" under its "reg"; "00" is too short for a suffix and uses
    // the opcode's own entry, as does a suffixed name whose entry has no "reg".
    if (name.size() > 3 && info->contains("reg")) {
        auto r = (*info)["reg"].find(name.substr(3));
        if (r == (*info)["reg"].end()) return 0xFFFF;
        info = &*r;
    }
    return info->contains("flags-mask") ? uint16_t((*info)["flags-mask"].get<unsigned>()) : 0xFFFF;
}

// One CPU serves all the tests. Each test loads every register in kRegs, but memory outside the
// cells it lists keeps what earlier tests left. host is declared before cpu because cpu is
// constructed from it.
struct Checker {
    NoHost host;
    vm::cpu::Cpu cpu{host};
    bool verbose = false;

    // Runs one test; on a mismatch describes it in why.
    bool run(const json &test, uint16_t mask, std::string &why) {
        // at() throws a json::exception when a key is missing; main counts that test as failed.
        const json &initial = test.at("initial"), &final = test.at("final");
        for (const RegName &r : kRegs) *r.at(cpu) = initial.at("regs").at(r.name).get<uint16_t>();
        for (const json &cell : initial.at("ram"))
            cpu.store8(cell.at(0).get<uint32_t>(), cell.at(1).get<uint8_t>());
        const uint8_t *mem = cpu.memory();
        // The test before may have left this CPU halted.
        cpu.resume();
        // A repeated string instruction runs to its end, as one test.
        for (int i = 0; i < 1 << 17; i++) {
            // The bound of 131072 steps is twice the number of values CX can hold, and ends the
            // loop even if repeating() stays true.
            cpu.step();
            if (!cpu.repeating()) break;
        }
        bool ok = true;
        for (const RegName &r : kRegs) {
            const json &regs = final.at("regs");
            // A register missing from the final state is expected to keep its initial value.
            uint16_t want = regs.contains(r.name) ? regs[r.name].get<uint16_t>()
                                                  : initial.at("regs").at(r.name).get<uint16_t>();
            // Only flags are masked, and only for the comparison: the message shows both values
            // whole, so ignored bits may differ there too.
            uint16_t got = *r.at(cpu), m = r.name == std::string("flags") ? mask : 0xFFFF;
            if ((want & m) != (got & m)) {
                ok = false;
                char buf[96];
                std::snprintf(buf, sizeof buf, " %s=%04X (want %04X)", r.name, got, want);
                why += buf;
            }
        }
        for (const json &cell : final.at("ram")) {
            // mem is indexed directly, so the address is masked first to keep it within the CPU's
            // address range.
            uint32_t at = cell.at(0).get<uint32_t>() & vm::cpu::kAddressMask;
            uint8_t want = cell.at(1).get<uint8_t>();
            if (mem[at] != want) {
                ok = false;
                char buf[96];
                std::snprintf(buf, sizeof buf, " [%05X]=%02X (want %02X)", at, mem[at], want);
                why += buf;
            }
        }
        return ok;
    }
};

// The suffix is 8 characters and the name must be longer, so cutting it off in main leaves at
// least one character. metadata.json does not match.
bool is_test_file(const fs::path &p) {
    std::string n = p.filename().string();
    return n.size() > 8 && n.compare(n.size() - 8, 8, ".json.gz") == 0;
}

} // namespace

// Exits with 2 on wrong usage, 1 if a test failed or something could not be read, else 0.
int main(int argc, char **argv) {
    std::vector<std::string> dirs;
    bool verbose = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-v" || a == "--verbose")
            verbose = true;
        else
            dirs.push_back(a);
    }
    if (dirs.empty()) {
        std::fprintf(stderr, "usage: velmor-cpu-tests [-v] DIR...\n"
                             "runs every *.json.gz of 8086 single-step tests in each DIR\n");
        return 2;
    }
    auto checker = std::make_unique<Checker>();
    checker->verbose = verbose;
    uint64_t passed = 0, failed = 0;
    bool trouble = false;
    for (const std::string &dir : dirs) {
        std::error_code ec;
        std::vector<fs::path> files;
        // With ec, a directory that cannot be opened gives an empty range instead of an exception.
        for (const auto &e : fs::directory_iterator(dir, ec))
            if (is_test_file(e.path())) files.push_back(e.path());
        if (ec || files.empty()) {
            std::fprintf(stderr, "velmor-cpu-tests: no *.json.gz tests in '%s'\n", dir.c_str());
            trouble = true;
            continue;
        }
        // Directory order is unspecified; sorting keeps the output in the same order from run to
        // run.
        std::sort(files.begin(), files.end());
        // Stays an empty object if metadata.json is absent or does not parse, and every flag is
        // then compared. Only the parse error counts as trouble.
        json metadata = json::object();
        if (std::FILE *f = std::fopen((fs::path(dir) / "metadata.json").c_str(), "rb")) {
            try {
                metadata = json::parse(f);
            } catch (const json::exception &e) {
                std::fprintf(stderr, "velmor-cpu-tests: %s/metadata.json: %s\n", dir.c_str(),
                             e.what());
                trouble = true;
            }
            std::fclose(f);
        }
        for (const fs::path &path : files) {
            std::string name = path.filename().string();
            name.resize(name.size() - 8);
            uint16_t mask = flags_mask(metadata, name);
            TestStream stream(path);
            uint64_t file_passed = 0, file_failed = 0;
            std::string text;
            while (stream.ok() && stream.next(text)) {
                std::string why;
                bool ok = false;
                // The stream is already past this element, so a malformed test counts as one
                // failure and the loop goes on.
                try {
                    ok = checker->run(json::parse(text), mask, why);
                } catch (const json::exception &e) {
                    why = std::string(" malformed test: ") + e.what();
                }
                if (ok) {
                    file_passed++;
                    continue;
                }
                file_failed++;
                if (verbose) {
                    std::string label;
                    // The text may be the very one that failed to parse; the label then stays
                    // empty.
                    try {
                        label = json::parse(text).value("name", "");
                    } catch (const json::exception &) {
                    }
                    std::fprintf(stderr, "  %s '%s':%s\n", name.c_str(), label.c_str(),
                                 why.c_str());
                }
            }
            // Tests read before the error still count in the totals below.
            if (!stream.ok() || stream.failed()) {
                std::fprintf(stderr, "velmor-cpu-tests: cannot read '%s'\n", path.c_str());
                trouble = true;
            }
            std::printf("%s: %llu passed, %llu failed\n", name.c_str(),
                        (unsigned long long)file_passed, (unsigned long long)file_failed);
            passed += file_passed;
            failed += file_failed;
        }
    }
    std::printf("%llu passed, %llu failed\n", (unsigned long long)passed,
                (unsigned long long)failed);
    return failed == 0 && !trouble ? 0 : 1;
}
