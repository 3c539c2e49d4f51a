// Runs arbitrary bytes as a .COM program with an instruction limit. The host process must
// survive every input, and the program may touch no file outside its own directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace fs = std::filesystem;

namespace {

// A watched directory that holds only the program's directory.
struct Sandbox {
    fs::path watched, dir;
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "velmor-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        watched = pattern;
        dir = watched / "run";
        fs::create_directories(dir);
    }
};

Sandbox &sandbox() {
    static Sandbox box;
    return box;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Sandbox &box = sandbox();
    {
        vm::Machine machine(box.dir.string());
        std::vector<uint8_t> image(data, data + size);
        if (machine.load_com(image)) {
            machine.feed_keys("ab\n");
            vm::Limits limits;
            limits.max_instructions = 5'000;
            limits.max_file_bytes = 1 << 20;
            machine.run(limits);
        }
    }
    for (const fs::directory_entry &e : fs::directory_iterator(box.watched))
        if (e.path() != box.dir) std::abort(); // a file appeared outside the run directory
    for (const fs::directory_entry &e : fs::directory_iterator(box.dir)) fs::remove_all(e.path());
    return 0;
}
