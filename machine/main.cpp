// velmor-run: runs a DOS .COM program in the machine, in the terminal or headless.
#include "machine/frontends.h"
#include "machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Turns a command line into one run of a program. The arguments are parsed first, then the program
// is loaded, keys are queued, limits set and a front end attached, and only then does the machine
// run. Trouble up to the loading goes through fail and ends with kStartFailure. A screen or
// picture that cannot be written after the run is only reported, and the exit status still comes
// from the run.
constexpr int kStartFailure = 121;

// The defaults and status numbers here are written out by hand, so a change to kStartFailure or to
// the starting values in main must be repeated in this text.
const char kHelp[] = R"(usage: velmor-run [options] PROGRAM.COM

Runs a DOS .COM program for the 8086. When standard output is a terminal the text screen is
drawn in it and keys come from the keyboard; otherwise what the program prints is written as
plain lines (CR LF as a newline) and keys come from --keys, or else from standard input when
that is not a terminal. A program waiting for a key when none are left stops the run.

options:
  --keys TEXT             keys to feed before the keyboard: text, with \n or \r (Enter),
                          \e (Esc), \t (Tab), \b (Backspace), \\, and {up} {down} {left}
                          {right} {home} {end} {pgup} {pgdn} {ins} {del} {esc} {enter}
                          {f1}..{f10}
  --screen FILE           write the final 80 x 25 text screen (trailing spaces trimmed)
  --png FILE              write the final frame: mode 0x13 as 320 x 200, text as 640 x 400
  --dir DIR               host directory for the program's files (default: current); DOS
                          names are matched without regard to case, created in upper case,
                          and cannot reach outside it
  --max-instructions N    stop after exactly N instructions, each pass of a repeated string
                          instruction counting as one (default 2e9; none when interactive;
                          0 = none)
  --timeout SECONDS       stop after this wall-clock time (default: none)
  --max-file-bytes N      stop when the program has written N bytes to files, counting the
                          gap a write beyond the end leaves (default 64 MiB)
  --count                 report the number of instructions executed on standard error
  --help, --version

exit status:
  0..255  the program's return code (int 0x21 AH=0x4C; 0 for int 0x20)
  121     velmor-run could not start (bad option, unreadable or oversized program)
  122     the file write limit was reached
  123     the program waited for a key and no more keys were to come
  124     the wall-clock limit was reached
  125     the instruction limit was reached
  126     the program called a service the machine does not provide
  127     CPU fault: a divide error the program has no handler for, or hlt
A program's own return code can coincide with these; the message on standard error tells.
)";

bool read_file(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    return bool(out);
}

int fail(const std::string &message) {
    std::fprintf(stderr, "velmor-run: %s\n", message.c_str());
    return kStartFailure;
}

// The whole text must be a number: "2e9" passes, "10x" fails because parsing stops at the x, and
// the test for empty text is needed because strtod would stop at its final zero too. The
// comparison turns away negative values and NaN.
bool number(const std::string &text, double &out) {
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == 0 && out >= 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string program, keys, screen_file, png_file, dir = ".";
    bool have_keys = false, have_max = false, count = false;
    // Doubles, so that number can serve every numeric option. They replace the defaults in
    // vm::Limits: 2e9 instructions here, not 50 million.
    double max_instructions = 2e9, timeout = 0, max_file_bytes = double(64u << 20);
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the next argument whatever it looks like, so "--keys --count" feeds the text
        // "--count". Advancing i keeps the loop from reading the value again as an option.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("velmor-run 0.1");
            return 0;
        } else if (arg == "--count") {
            count = true;
        } else if (arg == "--keys") {
            if (!value(keys)) return fail("--keys needs a value");
            // Kept apart from the text itself, so that an empty --keys still counts as given and
            // standard input is not read for keys below.
            have_keys = true;
        } else if (arg == "--screen") {
            if (!value(screen_file)) return fail("--screen needs a file");
        } else if (arg == "--png") {
            if (!value(png_file)) return fail("--png needs a file");
        } else if (arg == "--dir") {
            if (!value(dir)) return fail("--dir needs a directory");
        } else if (arg == "--max-instructions") {
            if (!value(v) || !number(v, max_instructions))
                return fail("--max-instructions needs a number");
            have_max = true;
        } else if (arg == "--timeout") {
            if (!value(v) || !number(v, timeout)) return fail("--timeout needs seconds");
        } else if (arg == "--max-file-bytes") {
            if (!value(v) || !number(v, max_file_bytes))
                return fail("--max-file-bytes needs a number");
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to get here and is taken as the program's name.
            return fail("unknown option " + arg + " (see --help)");
        } else if (program.empty()) {
            program = arg;
        } else {
            return fail("one program only (see --help)");
        }
    }
    if (program.empty()) return fail("no program given (see --help)");

    std::string image;
    if (!read_file(program, image)) return fail("cannot read " + program);
    // All three rights are needed even if the program would only read files.
    if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return fail("cannot use directory " + dir);
    vm::Machine machine(dir);
    std::string error;
    if (!machine.load_com(std::vector<uint8_t>(image.begin(), image.end()), &error))
        return fail(error);

    bool terminal = isatty(STDOUT_FILENO);
    // Both ends must be terminals: with output redirected, this is false even when someone sits at
    // the keyboard.
    bool keyboard = terminal && isatty(STDIN_FILENO);
    if (have_keys) {
        machine.feed_keys(keys);
    } else if (!isatty(STDIN_FILENO)) {
        // Piped keys are taken literally; a newline is Enter.
        std::string text(std::istreambuf_iterator<char>(std::cin), {});
        // Fed whole, "{up}" would be one arrow key; split up, it is four typed characters. The
        // input has been read to its end by now, so a pipe that stays open delays the start.
        for (char ch : text) machine.feed_keys(std::string(1, ch)); // one by one: no escapes
    }
    vm::Limits limits;
    // Someone at the keyboard may play for as long as they like, but a limit given on the command
    // line holds there too.
    limits.max_instructions = keyboard && !have_max ? 0 : uint64_t(max_instructions);
    limits.max_seconds = timeout;
    // Zero allows no bytes at all here, while zero in the two limits above means no limit.
    limits.max_file_bytes = uint64_t(max_file_bytes);

    vm::TranscriptFrontend transcript(stdout);
    std::unique_ptr<vm::TerminalFrontend> screen;
    if (terminal) {
        screen = std::make_unique<vm::TerminalFrontend>(keyboard);
        // The machine does not own its front end, so screen and transcript are declared outside
        // the branches to outlive the run.
        machine.set_frontend(screen.get());
    } else {
        machine.set_frontend(&transcript);
    }
    vm::RunResult result = machine.run(limits);
    if (screen) screen->finish(machine);
    // Standard output is buffered, so what is left in it must go out before the messages below.
    std::fflush(stdout);

    // Done for every kind of stop, so a run cut short by a limit still leaves its last screen. The
    // added newline ends the 25th line.
    if (!screen_file.empty() && !write_file(screen_file, machine.screen_text() + "\n"))
        std::fprintf(stderr, "velmor-run: cannot write %s\n", screen_file.c_str());
    if (!png_file.empty() && !vm::write_png(machine, png_file, &error))
        std::fprintf(stderr, "velmor-run: %s\n", error.c_str());
    if (result.stop != vm::Stop::Exited)
        std::fprintf(stderr, "velmor-run: %s\n", result.message.c_str());
    if (count)
        std::fprintf(stderr, "velmor-run: %llu instructions\n",
                     static_cast<unsigned long long>(result.instructions));
    return vm::exit_status(result);
}
