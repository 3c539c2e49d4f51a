// Runs arbitrary bytes as a .COM program with an instruction limit. The host process must
// survive every input, and the program may touch no file outside its own directory, though
// the directory holds a hard link and a symbolic link to a host file, a link to its parent, a
// subdirectory and a FIFO. Each input runs twice, with translation into the host's machine
// code and without, from the same directory: the two runs must leave the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/both_ways.h"
#include "machine/core/machine.h"
#include "machine/frontends/frontends.h"
#include "machine/screen/text.h"

namespace fs = std::filesystem;

namespace {

const char kSecret[] = "host file outside the run directory";

// A watched directory that holds the program's directory and a host file, and the entries
// placed in the run directory before each input: the ways out that a program could try.
struct Sandbox {
    fs::path watched, dir, secret;
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "velmor-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        watched = pattern;
        dir = watched / "run";
        secret = watched / "secret";
        fs::create_directories(dir);
        std::ofstream(secret) << kSecret;
    }
    void place() const {
        fs::create_hard_link(secret, dir / "LINKED");   // another name of the host file
        fs::create_symlink(secret, dir / "SYM");        // a path to it
        fs::create_directory_symlink("..", dir / "UP"); // a way up
        fs::create_directory(dir / "SUB");
        std::ofstream(dir / "SUB" / "INNER") << kSecret;
        if (mkfifo((dir / "PIPE").c_str(), 0644) != 0) std::abort(); // would block an open
        std::ofstream(dir / "DATA.TXT") << "data";
    }
    // Aborts if anything outside the run directory, or below its subdirectory, changed.
    void check() const {
        for (const fs::directory_entry &e : fs::directory_iterator(watched))
            if (e.path() != dir && e.path() != secret) std::abort(); // a file appeared outside
        for (const fs::path &p : {secret, dir / "SUB" / "INNER"}) {
            std::ifstream in(p);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text != kSecret) std::abort(); // a host file outside was written
        }
        if (fs::hard_link_count(secret) != 2) std::abort();
    }
};

Sandbox &sandbox() {
    static Sandbox box;
    return box;
}

// Runs the image in a fresh directory and leaves it as it was; false if it is no program.
bool run_in_sandbox(const std::vector<uint8_t> &image, bool translate, RunOutcome &out) {
    Sandbox &box = sandbox();
    box.place();
    bool loaded;
    {
        vm::Machine machine(box.dir.string());
        machine.set_translating(translate);
        if ((loaded = machine.load_com(image))) {
            machine.feed_keys("ab\n");
            vm::Limits limits;
            limits.max_instructions = 5'000;
            limits.max_file_bytes = 1 << 20;
            // A few thousand instructions can still be slow services (64 KiB console writes
            // that scroll, under the fuzzer's instrumentation): bounded too, below its timeout
            // for both runs.
            limits.max_seconds = 5;
            // What the program prints goes through the same encoding as in a pipeline.
            static std::FILE *null = std::fopen("/dev/null", "w");
            vm::TranscriptFrontend transcript(null);
            machine.set_frontend(&transcript);
            vm::RunResult result = machine.run(limits);
            // Whatever the program left, the text for the host holds no control byte but the
            // line breaks: no escape sequence leaves the machine.
            for (char ch : vm::host_screen(machine, vm::TextEncoding::Utf8))
                if (uint8_t(ch) < 0x20 && ch != '\n') std::abort();
            out = outcome_of(machine, result, box.dir);
        }
    }
    box.check();
    for (const fs::directory_entry &e : fs::directory_iterator(box.dir)) fs::remove_all(e.path());
    return loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    static RunOutcome translated, untranslated; // kept: a megabyte of memory each
    // A run the wall clock ended is not run again: the other would end elsewhere.
    if (!run_in_sandbox(image, true, translated) || ended_by_the_host(translated.result)) return 0;
    run_in_sandbox(image, false, untranslated);
    if (ended_by_the_host(untranslated.result)) return 0;
    if (std::string d = difference(translated, untranslated); !d.empty()) {
        std::fprintf(stderr, "translated and untranslated runs differ: %s\n", d.c_str());
        std::abort();
    }
    return 0;
}
