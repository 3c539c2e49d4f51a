// velmor-run: runs a DOS .COM program in the machine, in the terminal or headless.
#include "machine/core/machine.h"
#include "machine/frontends/frontends.h"
#include "machine/tools/dap.h"

#include "machine/core/loader.h"
#include "machine/devices/output_file.h"
#include "machine/frontends/gif.h"
#include "machine/screen/text.h"
#include "machine/tools/expect.h"
#include "machine/tools/signals.h"
#include "machine/tools/tools.h"
#ifdef VELMOR_WINDOW
#include "machine/frontends/window.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a command line into one run of the machine, and its result into an exit status. main()
// reads the options, refuses combinations that do not go together, prepares the directories and
// output files, loads the program and then stacks the front ends: a transcript, or the window or
// terminal in its place, with the frame recorders wrapped around it. After machine.run() the front
// ends are finished first, then messages and output files are written. Errors found before the run
// go through fail(), which prints them and returns the status for main() to return.
constexpr int kStartFailure = 121;
// A run that no one watches ends within seconds however the program loops.
constexpr double kHeadlessTimeout = 10;

// Printed as it stands by --help. Its limits, defaults and speeds repeat those in the tables and
// default_limits() below, so a change there has to be made here too.
const char kHelp[] = R"(usage: velmor-run [options] PROGRAM.COM [ARGUMENTS...]

Runs a DOS .COM program for the 8086. When standard output is a terminal the screen is drawn on
its alternate screen (mode 0x13 in half blocks, scaled to fit), keys come from the keyboard,
and the final text screen is printed when the run ends; otherwise what the program prints is
written as plain lines (CR LF as a newline) and keys come from --keys, or else from standard
input when that is not a terminal (read as the program asks for keys, one byte a key). Scripted
keys are typed as a person would: when the program waits for a key, or after it has polled for
10 ms of virtual time without finding one (each poll that finds none counts 0.1 ms of it). A
program waiting for a key when none are left stops the run; one that polls on stops after a
second of virtual time. The ARGUMENTS, options among them, are the program's command tail,
joined by spaces as DOS passes them (at most 126 characters).

options:
  --keys TEXT             keys to type before the keyboard: text, with \n or \r (Enter),
                          \e (Esc), \t (Tab), \b (Backspace), \\, and {up} {down} {left}
                          {right} {home} {end} {pgup} {pgdn} {ins} {del} {esc} {enter} {tab}
                          {bs} {f1}..{f10} {f11} {f12}; a name with s- c- a- is that key
                          with Shift, Ctrl, Alt ({s-f1} {c-left} {a-f12}), and {c-X} {a-X}
                          give Ctrl and Alt with a letter X; {wait MS} pauses the typing for
                          MS milliseconds of virtual time; names in any case; \{ types a
                          brace (a lone } is one); a brace that names nothing, or is not
                          closed, is refused (status 121)
  --type-ahead            put the first --keys (up to 15, the BIOS buffer's room, and up to
                          the first {wait MS}) into the key buffer before the program starts,
                          as if typed ahead at the DOS prompt; the typist types the rest
  --screen FILE           write the final 80 x 25 text screen (trailing spaces trimmed)
  --raw                   write the program's bytes to standard output and --screen as they
                          are, instead of UTF-8 (ESC and the bytes 0x90, 0x98, 0x9B, 0x9D,
                          0x9E, 0x9F, which start escape sequences, still become '?'; to a
                          terminal, every control code but CR, LF, TAB and BS)
  --png FILE              write the final frame with its border: mode 0x13 as 328 x 208,
                          text as 656 x 416 (8 x 16 glyphs)
  --frames DIR            write DIR/frame-000000.png, frame-000001.png, ... one every
                          --frame-every of the program's virtual time and one at the end
  --frame-every MS        milliseconds of virtual time between frames, 1 to 3600000
                          (default 40); a frame that shows the screen of the one before is a
                          hard link to its file
  --record FILE.gif       write the run as an animated GIF: the frames --frames would write,
                          each the whole screen (mode 0x13 doubled, 656 x 416), a frame that
                          repeats the one before it lengthening that one; GIF counts in
                          hundredths of a second
  --max-frame-bytes N     stop taking frames (not the run) once --frames' files, or the
                          --record file, would hold more than N bytes; at most 1e12 (default
                          256 MiB; 0 = none); at most 100000 frames
  --window                show the screen in a window instead (SDL2): pixel-exact with its
                          border, scaled by a whole factor, keys as in the terminal (Alt+Enter:
                          full screen); it closes when the run ends, and closing it ends the
                          run (status 130); what the program prints still goes to standard
                          output when that is not a terminal
  --scale N               the window's factor, 1 to 8 (default: as large as fits the display)
  --window-shot FILE      when the run ends, write what the window shows as a PNG
  --dir DIR               host directory for the program's files (default: current); DOS
                          names are matched without regard to case, created in upper case,
                          and cannot reach outside it; only regular files with one name
                          are opened (links, FIFOs, devices: access denied)
  --max-instructions N    stop after exactly N instructions, each pass of a repeated string
                          instruction counting as one; at most 1e18 (default 2e9; none when
                          interactive; 0 = none)
  --timeout SECONDS       stop after this wall-clock time, also while output is blocked; at
                          most 1e6 (default 10 headless, none when interactive; 0 = none)
  --max-file-bytes N      stop when the program has written N bytes to files, counting the
                          gap a write beyond the end leaves; at most 1e12 (default 64 MiB;
                          0 = no bytes)
  --speed IPS             run at most IPS instructions per second of wall-clock time, or
                          at a classic machine's pace: pc (330000, 8088 at 4.77 MHz), at
                          (850000, 80286 at 8 MHz), 386 (4500000, 386DX at 33 MHz), 486
                          (20000000, 486DX2 at 66 MHz); default: as fast as possible
  --no-translate          do not translate hot code into the host's machine code (done by
                          default on x86-64 hosts): the same run, instruction for instruction
                          and count for count, only slower; the debugger, and --trace cpu
                          while it writes, go one instruction at a time and translate nothing
  --count                 report the number of instructions executed on standard error
  --map FILE              the program's map (velmor -m): traces, the debugger and the
                          messages of machine stops name VELMOR statements and source lines;
                          the source is read from the map's directory, else the current one
  --trace WHAT            trace WHAT, a comma list of int (every interrupt), dos (int 0x21),
                          video (int 0x10), keys (int 0x16, DOS keyboard input), files (DOS
                          file functions), cpu (every instruction, with its registers), all
  --trace-file FILE       write the trace to FILE instead of standard error
  --trace-limit N         at most N bytes of trace, then one line saying the rest was
                          dropped; at most 1e12 (default 64 MiB; 0 = none)
  --debug                 run under the debugger: it stops before the first instruction and
                          takes commands (type help); with a terminal, at a prompt with line
                          editing, the program's screen drawn while it runs (Ctrl-C stops
                          it); otherwise from standard input, which then feeds no keys (use
                          --keys), and the program's output is written as plain lines
  --debug-commands FILE   --debug with the commands read from FILE
  --history-memory MIB    the memory the debugger's history of the run may hold, for
                          running backwards; the oldest is dropped first (default 256; 0 =
                          no history)
  --expect FILE           run the program as a test: with the keys, files and arguments FILE
                          gives, in a fresh directory, and compare what it prints, the files
                          it leaves and (with --map) its variables with FILE; print what
                          differs and end with status 0 when nothing does, else 1 (the format
                          of FILE: docs/usage.md)
  --dap                   be a Debug Adapter Protocol server on standard input and output,
                          for editors: the client's launch request names the program, map,
                          dir, keys and args (docs/editors.md); no other option goes with it
  --help, --version

files: --screen, --png, --frames' files, --record, --trace-file and --window-shot may be a
FIFO that a process reads (one that none reads is refused at once) or a device; a reader that
takes nothing for 2 s fails the write. --map, --debug-commands and --expect must be regular
files.

exit status:
  0..255  the program's return code (int 0x21 AH=0x4C; 0 for int 0x20 and AH=0)
  120     standard output was closed (a pipe whose reader ended) or could not be
          written (a full disk)
  121     velmor-run failed: a bad option, a program that is not a regular file of 1 to
          65280 bytes or is VELMOR source, an unusable --dir or --frames directory,
          a command tail over 126 characters, or --screen, --png, --trace-file or a
          frame could not be written
  122     the file write limit was reached, or the host could not store what the
          program wrote (its disk is full, or past ulimit -f)
  123     the program waited for a key, or polled for one for a second of virtual time,
          and no more keys were to come
  124     the wall-clock limit was reached
  125     the instruction limit was reached
  126     the program called a service the machine does not provide
  127     CPU fault: a divide error the program has no handler for, or hlt
  130     interrupted by Ctrl-C (SIGINT), the window was closed, or the debugger ended the
          run (quit, or the end of its commands) before the program did
  128+N   stopped by signal N (SIGTERM 143, SIGHUP 129, SIGQUIT 131, ...); as at every
          stop, what the program wrote is in its files (see docs/threat-model.md)
A program's own return code can coincide with these; the message on standard error tells.

text: the screen and what the program prints are in code page 437; they reach the terminal,
standard output and --screen as UTF-8 with every code's glyph (0xB3 as U+2502 '│', 0x01 as
U+263A '☺', ...). In what the program prints, CR, LF, TAB and BS keep their meaning and BEL is
dropped; every other control code is shown as its glyph, so no escape sequence leaves the
machine. Keys typed beyond ASCII (on the terminal, in the window, in --keys) arrive as their
code page 437 code ('é' as 0x82).

virtual time: the waits the program asked for (int 0x15 AH=0x86) plus 1 ms for every 10,000
instructions it ran; frames are taken between slices of execution and at each wait.
)";

// Each line of the message on a line of its own, its control bytes shown escaped.
int fail(const std::string &message) {
    // The test for 0 lets an empty message still print one prefixed line. A final newline adds no
    // empty line, since at is then past the end. For "a", a newline and "b" the ends are 1 and 3,
    // and two lines are printed.
    for (size_t at = 0; at == 0 || at < message.size();) {
        size_t end = std::min(message.find('\n', at), message.size());
        std::string line = vm::shown_text(std::string_view(message).substr(at, end - at));
        std::fprintf(stderr, "velmor-run: %s\n", line.c_str());
        at = end + 1;
    }
    // The value lets callers write return fail(...). It is not 0, which the tests of fail(error)
    // near the end of main() rely on.
    return kStartFailure;
}

// The numeric options: each takes plain decimal notation ("2e9", "0.5"; no sign, hex, inf or
// nan) within its range, and says what 0 means.
struct NumericOption {
    const char *name;
    double max;
    bool whole; // a count, not seconds
    // What 0 means for this option, put into the error message: three of the limits are off at 0,
    // while the file limit then allows nothing.
    const char *zero;
};

// These index kNumericOptions, main()'s numbers and the array default_limits() takes, so a new
// option needs a place in all three, in the same order.
enum { kInstructions, kTimeout, kFileBytes, kFrameBytes };
const NumericOption kNumericOptions[] = {
    // by the order of the enum
    {"--max-instructions", 1e18, true, "none"},
    {"--timeout", 1e6, false, "none"},
    {"--max-file-bytes", 1e12, true, "no bytes"},
    {"--max-frame-bytes", 1e12, true, "none"},
};

// A number in plain decimal notation ("40", "2e9", "0.5"; no sign, space, hex, inf or nan)
// that a double holds without overflow or underflow.
bool plain_decimal(const std::string &text, double &out) {
    // Accepts "40", "2.", ".5" and "2e9"; refuses an empty text, and signs and hex, which strtod
    // alone would take. Being static, the pattern is compiled once.
    static const std::regex decimal(R"((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    if (!std::regex_match(text, decimal)) return false;
    // strtod sets errno on a range error but does not clear it, so an old value would refuse a
    // good number. "1e999" matches the pattern and is refused by the test below.
    errno = 0;
    out = std::strtod(text.c_str(), nullptr);
    return errno != ERANGE && std::isfinite(out);
}

// There is no test against 0 because the pattern admits no leading sign. "1.5e3" passes as a whole
// number, being 1500; "0.5" is refused for a count but taken for --timeout. out may be overwritten
// even on failure.
bool parse_number(const NumericOption &o, const std::string &text, double &out,
                  std::string &error) {
    bool ok = plain_decimal(text, out) && out <= o.max && (!o.whole || out == std::floor(out));
    if (!ok) {
        char max[32];
        // For --timeout the message reads: --timeout needs seconds from 0 to 1e+06 (0 = none), not
        // 'x'.
        std::snprintf(max, sizeof max, "%g", o.max);
        error = std::string(o.name) + " needs " + (o.whole ? "a whole number" : "seconds") +
                " from 0 to " + max + " (0 = " + o.zero + "), not '" + text + "'";
    }
    return ok;
}

// The directory of the program's files must be one that it can list, read and write.
bool usable_directory(const std::string &dir, std::string &error) {
    struct stat st;
    // The tests run in order and the first to fail gives the error: errno from stat or access, or
    // ENOTDIR for something other than a directory. X_OK is asked for because opening files inside
    // a directory needs search permission.
    int err = ::stat(dir.c_str(), &st) != 0                  ? errno
              : !S_ISDIR(st.st_mode)                         ? ENOTDIR
              : access(dir.c_str(), R_OK | W_OK | X_OK) != 0 ? errno
                                                             : 0;
    if (err) error = "cannot use directory " + dir + ": " + std::strerror(err);
    return err == 0;
}

// The limits of a run: the options given, else the defaults, which differ for a run in a
// terminal with its keyboard (someone is watching, and can stop it) and a headless one.
vm::Limits default_limits(const double (&numbers)[4], bool interactive) {
    // Below 0 means not given, so an explicit 0 is kept: --timeout 0 gives 0 and not the headless
    // 10 seconds.
    auto given = [&](int i, double otherwise) { return numbers[i] >= 0 ? numbers[i] : otherwise; };
    vm::Limits limits;
    // 0 stands for no limit here, as it does for the seconds. The largest value the option takes,
    // 1e18, fits in 64 bits.
    limits.max_instructions = uint64_t(given(kInstructions, interactive ? 0 : 2e9));
    limits.max_seconds = given(kTimeout, interactive ? 0 : kHeadlessTimeout);
    // The default is the same for both kinds of run, 64 << 20 = 67,108,864 bytes; here 0 means
    // that nothing may be written.
    limits.max_file_bytes = uint64_t(given(kFileBytes, double(64u << 20)));
    return limits;
}

// Makes the directory unless it exists (one level, as mkdir does); false with errno set if
// it cannot be used.
bool make_directory(const std::string &path) {
    // An existing path passes on to the checks below, since EEXIST also comes for a plain file.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        // stat succeeded, so errno has to be set by hand for the caller's message.
        errno = ENOTDIR;
        return false;
    }
    return access(path.c_str(), W_OK | X_OK) == 0;
}

// The files --screen, --png and --frames asked for; false (with a message) if one could not
// be written.
bool write_outputs(const vm::Machine &machine, const std::string &screen_file,
                   const std::string &png_file, vm::TextEncoding encoding,
                   vm::FrameRecorder *frames) {
    // A failure is noted and the remaining outputs are still tried, so that one bad file does not
    // cost the others.
    bool ok = true;
    std::string error;
    if (frames && !frames->finish(&error)) {
        fail(error);
        ok = false;
    }
    // A limit stopped the frames: said, but the run's status stays the program's.
    if (frames && !frames->note().empty()) fail(frames->note());
    if (!screen_file.empty() &&
        !vm::write_file(screen_file, vm::host_screen(machine, encoding) + "\n", &error)) {
        fail(error);
        ok = false;
    }
    if (!png_file.empty() && !vm::write_png(machine, png_file, &error)) {
        fail(error);
        ok = false;
    }
    return ok;
}

// --speed: instructions per second, or the name of a classic machine (see README).
struct SpeedPreset {
    const char *name;
    double ips;
};
const SpeedPreset kSpeeds[] = {
    {"pc", 330e3},  // IBM PC and XT: 8088 at 4.77 MHz
    {"at", 850e3},  // IBM PC/AT: 80286 at 8 MHz
    {"386", 4.5e6}, // 386DX at 33 MHz
    {"486", 20e6},  // 486DX2 at 66 MHz
};

bool parse_speed(const std::string &text, double &out) {
    // Names come first because "386" and "486" are also plain numbers: "386" means 4,500,000
    // instructions per second, not 386.
    for (const SpeedPreset &p : kSpeeds)
        if (text == p.name) {
            out = p.ips;
            return true;
        }
    // 0 is refused, as main() uses it for a run without --speed.
    return plain_decimal(text, out) && out >= 1 && out <= 1e12;
}

// Keys for the typist: --keys, or else standard input when it is not a terminal (read as the
// program needs them).
void give_keys(vm::Machine &machine, bool have_keys, const std::string &keys) {
    // have_keys is asked rather than keys.empty(), so an empty --keys also keeps standard input
    // from being read for keys. With neither, a terminal's keyboard is left to the front end.
    if (have_keys)
        machine.type_keys(keys);
    else if (!isatty(STDIN_FILENO))
        machine.type_from(STDIN_FILENO);
}

// --expect: the expectation file, read whole (at most 16 MiB); false with every line it cannot
// read in error.
bool read_expectation(const std::string &file, vm::Expectation &e, std::string &error) {
    // Asked before fopen, which would wait on a FIFO that no one writes.
    if (!vm::regular_input(file, &error)) return false;
    std::FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) {
        error = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[65536];
    // The size is tested before an append, so at most 16 MiB plus one buffer of 64 KiB is held,
    // however large the file. A file of exactly 16 MiB is still accepted below.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= (16u << 20);)
        text.append(buffer, n);
    // Asked before fclose, after which f may not be used.
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed || text.size() > (16u << 20)) {
        error = "cannot read " + file + (failed ? ": a read failed" : ": larger than 16 MiB");
        return false;
    }
    std::vector<std::string> errors;
    e = vm::parse_expectation(text, errors);
    // Errors are joined by newlines, which fail() prints as separate lines.
    for (const std::string &wrong : errors)
        error += (error.empty() ? "" : "\n") + file + ": " + wrong;
    return errors.empty();
}

// The fresh directory of a test run, with the files the expectation gives; removed with
// everything in it when the run is over.
struct ExpectDirectory {
    // The object owns the directory named here: destroying it deletes the tree, so it has to
    // outlive the run and the comparison of the files.
    std::string path;
    static std::unique_ptr<ExpectDirectory> make(const vm::Expectation &e, std::string &error) {
        const char *tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmor-run-expect-XXXXXX";
        // mkdtemp replaces the six X in name with the characters it chose, so name is the real
        // path afterwards.
        if (!mkdtemp(name.data())) {
            error = "cannot make a directory for --expect: " + std::string(std::strerror(errno));
            return nullptr;
        }
        auto dir = std::make_unique<ExpectDirectory>();
        // The path is set before the files are written, so that a failed write, which returns
        // null, still removes the directory through the destructor.
        dir->path = name;
        for (const auto &[file, bytes] : e.given)
            if (!vm::write_file(name + "/" + file, bytes, &error)) return nullptr;
        return dir;
    }
    ~ExpectDirectory() {
        std::error_code ignored;
        // The form with an error_code reports a failed removal instead of throwing, which would
        // end the process from a destructor.
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

// Options are checked against each other before anything is created for the run. The machine, the
// front ends and the recorders are declared in the order they refer to each other, since locals
// are destroyed in reverse.
int main(int argc, char **argv) {
    // Standard descriptors that were closed (velmor-run >&- 2>&-) lead to /dev/null: otherwise
    // the next files opened would take their numbers, and a file of the program's would receive
    // the messages and the trace meant for standard error. What the program prints to a closed
    // standard output still ends the run, as on a pipe whose reader went away.
    bool closed[3] = {};
    // open gives the lowest free descriptor, so filling 0, 1 and 2 in rising order puts /dev/null
    // at the number just found closed. What was found is kept for the transcript.
    for (int fd = 0; fd <= 2; fd++)
        if ((closed[fd] = fcntl(fd, F_GETFD) < 0 && errno == EBADF))
            open("/dev/null", fd ? O_WRONLY : O_RDONLY);
    // A closed output pipe shows as EPIPE and ends the run with a message, not by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    // A write beyond the file size limit (ulimit -f) then fails like a full disk, and the run
    // stops saying so, instead of the signal ending velmor-run with the files unwritten.
    std::signal(SIGXFSZ, SIG_IGN);
    // Taken when it is the sole argument; among other options it falls to the branch for unknown
    // ones, which has a message for it.
    if (argc == 2 && std::strcmp(argv[1], "--dap") == 0) return vm::run_debug_adapter(STDIN_FILENO);
    std::string program, keys, screen_file, png_file, frames_dir, dir = ".";
    std::string window_shot, record_file, error;
    // have_keys, like dir_given and paced_frames, tells an option given from its default: "--dir
    // ." leaves dir as it was, yet --expect has to refuse it.
    bool have_keys = false, count = false, raw = false, window = false, paced_frames = false;
    double frame_every = 40, ips = 0;
    std::vector<std::string> arguments; // the program's command tail
    int scale = 0;
    bool shot_failed = false, type_ahead = false, dir_given = false, translate = true;
    std::string expect_file;
    // By the order of kNumericOptions; below 0 until given.
    double numbers[] = {-1, -1, -1, -1};
    vm::RunTools tools;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Advances i past the value, so the loop does not read it as an option; a value that
        // starts with '-' is taken as it is.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // A file or directory: an empty name would quietly mean none was asked for.
        auto path = [&](std::string &out) { return value(out) && !out.empty(); };
        std::string v;
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("velmor-run " VELMOR_VERSION);
            return 0;
        } else if (arg == "--count") {
            count = true;
        } else if (arg == "--keys") {
            if (!value(keys)) return fail("--keys needs a value");
            have_keys = true;
        } else if (arg == "--type-ahead") {
            type_ahead = true;
        } else if (arg == "--no-translate") {
            translate = false;
        } else if (arg == "--screen") {
            if (!path(screen_file)) return fail("--screen needs a file");
        } else if (arg == "--png") {
            if (!path(png_file)) return fail("--png needs a file");
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--window") {
            window = true;
        } else if (arg == "--scale") {
            // One character is asked for, so "08" and "1.0" are refused; scale stays 0 when the
            // option is not given.
            if (!value(v) || v.size() != 1 || v[0] < '1' || v[0] > '8')
                return fail("--scale needs a whole number from 1 to 8");
            scale = v[0] - '0';
        } else if (arg == "--window-shot") {
            if (!path(window_shot)) return fail("--window-shot needs a file");
        } else if (arg == "--frames") {
            if (!path(frames_dir)) return fail("--frames needs a directory");
        } else if (arg == "--record") {
            if (!path(record_file)) return fail("--record needs a file");
            // Five characters are the least, as in "a.gif". The length test also keeps the pointer
            // to the last four characters inside the string.
            if (record_file.size() < 5 ||
                strcasecmp(record_file.c_str() + record_file.size() - 4, ".gif") != 0)
                return fail("--record writes a GIF: name a FILE.gif, not " + record_file);
        } else if (arg == "--frame-every") {
            if (!value(v) || !plain_decimal(v, frame_every) ||
                !(frame_every >= 1 && frame_every <= 3.6e6))
                return fail("--frame-every needs milliseconds from 1 to 3600000");
            paced_frames = true;
        } else if (arg == "--dir") {
            if (!path(dir)) return fail("--dir needs a directory");
            dir_given = true;
        } else if (arg == "--expect") {
            if (!path(expect_file)) return fail("--expect needs a file");
        } else if (auto *o = std::find_if(std::begin(kNumericOptions), std::end(kNumericOptions),
                                          [&](const NumericOption &n) { return arg == n.name; });
                   o != std::end(kNumericOptions)) {
            std::string error;
            // With no value the empty text fails the number pattern, so the message with the range
            // is given.
            if (!value(v)) v = "";
            // The position in the table picks the slot: --max-file-bytes is entry 2 and fills
            // numbers[kFileBytes].
            if (!parse_number(*o, v, numbers[o - kNumericOptions], error)) return fail(error);
        } else if (arg == "--speed") {
            if (!value(v) || !parse_speed(v, ips))
                return fail("--speed needs instructions per second from 1 to 1e12, or pc, at, "
                            "386, 486");
        } else if (int taken = tools.option(argc, argv, i, error)) {
            // option() gives 0 for an argument that is not one of the tools', which passes it on
            // to the branches below; a result below 0 is a refusal with its text in error.
            if (taken < 0) return fail(error);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail(arg == "--dap" ? "--dap goes with no other option: the client's launch "
                                         "request names the program and the rest"
                                       : "unknown option " + arg + " (see --help)");
        } else {
            // Options end at the program's name: in "--count A.COM --raw", --raw goes to the
            // program. The test above does not see a lone "-" as an option.
            program = arg; // what follows is the program's
            arguments.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    if (program.empty()) return fail("no program given (see --help)");
    if (have_keys) {
        // Parsed here for its errors alone; the text itself is given to the machine later.
        vm::parse_script(keys, &error);
        if (!error.empty()) return fail(error);
    }
#ifndef VELMOR_WINDOW
    if (window) return fail("--window: this velmor-run was built without SDL2");
#endif
    if (!window && (scale || !window_shot.empty()))
        return fail("--scale and --window-shot go with --window");
    if (paced_frames && frames_dir.empty() && record_file.empty())
        return fail("--frame-every goes with --frames or --record");
    // The numbers start below 0, so --max-frame-bytes 0 is also seen as given.
    if (numbers[kFrameBytes] >= 0 && frames_dir.empty() && record_file.empty())
        return fail("--max-frame-bytes goes with --frames or --record");
    if (type_ahead && !have_keys) return fail("--type-ahead goes with --keys");

    // --expect: the run takes what the file gives, in a directory of its own.
    vm::Expectation expected;
    std::unique_ptr<ExpectDirectory> expect_dir;
    if (!expect_file.empty()) {
        // The keys, directory and arguments are overwritten from the file below, so values given
        // on the command line would be lost without a word.
        if (have_keys || dir_given || !arguments.empty())
            return fail("--expect gives the keys, the files and the arguments: leave out --keys, "
                        "--dir and the arguments");
        if (window || tools.debugging())
            return fail("--expect runs headless, without --window or --debug");
        if (!read_expectation(expect_file, expected, error)) return fail(error);
        // Told before the run, since the map is first needed for the variables when differences()
        // compares them at the end.
        if (!expected.vars.empty() && !tools.has_map())
            return fail(expect_file + " names variables: give the program's map with --map");
        // Made once the file has been read and the options agree. The unique_ptr lives to the end
        // of main(), so an early return removes the directory as well.
        expect_dir = ExpectDirectory::make(expected, error);
        if (!expect_dir) return fail(error);
        dir = expect_dir->path;
        keys = expected.keys;
        arguments = expected.arguments;
    }

    std::vector<uint8_t> image;
    // The program is read before the output files are reserved, so that nothing is reserved for
    // one that cannot be read.
    if (!vm::read_program(program, image, error)) return fail(error);
    if (!usable_directory(dir, error)) return fail(error);
    if (!frames_dir.empty() && !make_directory(frames_dir))
        return fail("cannot use directory " + frames_dir +
                    " for --frames: " + std::strerror(errno));
    // Done before the machine starts, so that an output that cannot be written is told now and not
    // after a long run.
    for (const std::string *file : {&screen_file, &png_file, &window_shot})
        if (!file->empty() && !vm::reserve_output(*file, &error)) return fail(error);
    vm::Machine machine(dir);
    machine.set_translating(translate);
    if (!machine.load_com(image, &error)) return fail(error);
    if (!machine.set_command_tail(arguments, &error)) return fail(error);
    if (!tools.start(machine, image.size(), error)) return fail(error);

    // What a test prints is compared, not shown.
    bool terminal = isatty(STDOUT_FILENO) && !expect_dir;
    // Both ends must be terminals: with keys piped in, the screen is still drawn, but the run
    // counts as headless for its limits unless there is a window or a debugger prompt.
    bool keyboard = terminal && isatty(STDIN_FILENO);
    // Commands for the debugger on standard input are no keys for the program.
    if (expect_dir)
        machine.feed_keys(keys); // typed before the run, as the file says
    else if (have_keys || !tools.commands_on_stdin())
        give_keys(machine, have_keys, keys);
    // The keys must have been given already, as type_ahead() takes from them what goes into the
    // key buffer.
    if (type_ahead) machine.type_ahead();
    vm::Limits limits = default_limits(numbers, keyboard || window || tools.prompting());
    limits.instructions_per_second = ips;

    // --raw is for pipes and files; a terminal gets no byte it would act on.
    auto raw_for = [&](bool terminal_bound) {
        // Without --raw the answer is UTF-8 whatever the target; with it, the target decides
        // between the form meant for a terminal and the bytes as they are.
        return !raw             ? vm::TextEncoding::Utf8
               : terminal_bound ? vm::TextEncoding::RawTerminal
                                : vm::TextEncoding::Raw;
    };
    vm::TextEncoding encoding = raw_for(terminal);
    // --screen may name a terminal device while standard output is a pipe, or the reverse, so its
    // encoding is worked out on its own.
    vm::TextEncoding screen_encoding = raw_for(vm::names_a_terminal(screen_file));
    vm::catch_crashes();
    vm::catch_interrupt();
    tools.take_interrupts();
    // A test still runs through the transcript front end, which then writes to /dev/null;
    // differences() is given the machine to compare what was printed.
    std::FILE *shown_output = stdout;
    if (expect_dir && !(shown_output = std::fopen("/dev/null", "w")))
        return fail(std::string("cannot open /dev/null: ") + std::strerror(errno));
    vm::TranscriptFrontend transcript(shown_output, encoding);
    // Descriptor 1 leads to /dev/null by now and writes to it succeed, so the transcript has to be
    // told that the output was closed.
    if (closed[STDOUT_FILENO]) transcript.output_was_closed();
    std::unique_ptr<vm::TerminalFrontend> screen;
    // Points to the outermost front end so far. The steps below replace or wrap it, and the last
    // value goes to the machine.
    vm::Frontend *front = &transcript;
#ifdef VELMOR_WINDOW
    std::unique_ptr<vm::WindowFrontend> shown;
    if (window) {
        shown = vm::WindowFrontend::open("velmor-run: " + program, scale, &error);
        if (!shown) return fail(error);
        // In a pipeline, what the program prints is still written as lines.
        if (!terminal) shown->forward_console(&transcript);
        shown->interrupt_waits_on(tools.break_flag());
        front = shown.get();
    }
#endif
    // The debugger's prompt shares the terminal with the program's screen, which is drawn
    // while the program runs; debugger commands from a file leave the program's output to it
    // as lines.
    if (terminal && !window && (!tools.debugging() || tools.prompting())) {
        screen = std::make_unique<vm::TerminalFrontend>(keyboard, tools.debugging());
        screen->interrupt_waits_on(tools.break_flag());
        tools.share_terminal(screen.get());
        // The transcript is out of the chain from here, but it is still finished and asked for
        // lost output after the run.
        front = screen.get();
    }
    // An explicit 0 goes through as 0, which lifts the limit. The same number bounds --frames and
    // --record separately.
    uint64_t frame_bytes = numbers[kFrameBytes] >= 0 ? uint64_t(numbers[kFrameBytes])
                                                     : vm::FrameRecorder::kDefaultByteLimit;
    std::unique_ptr<vm::PngFrames> frame_files;
    std::unique_ptr<vm::FrameRecorder> frames;
    if (!frames_dir.empty()) {
        frame_files = std::make_unique<vm::PngFrames>(frames_dir, frame_bytes);
        // The recorder takes the current front as its inner one, so it has to be built before
        // front is moved to it. --frame-every 40 becomes 40 * 1000 = 40,000 microseconds.
        frames = std::make_unique<vm::FrameRecorder>(
            machine, *front, *frame_files, uint64_t(frame_every * 1000), frame_bytes, "--frames");
        front = frames.get();
    }
    // --record takes the same frames as --frames, bounded the same way.
    std::unique_ptr<vm::GifRecording> gif;
    std::unique_ptr<vm::FrameRecorder> recording;
    if (!record_file.empty()) {
        if (!(gif = vm::GifRecording::create(record_file, error))) return fail(error);
        // With --frames also given, this recorder wraps the one for --frames, and both follow the
        // same run.
        recording = std::make_unique<vm::FrameRecorder>(
            machine, *front, *gif, uint64_t(frame_every * 1000), frame_bytes, "--record");
        front = recording.get();
    }
    // Set once the chain is complete, so that the run passes through the recorders.
    machine.set_frontend(front);
    // A signal that would end velmor-run asks the run to stop, which keeps the program's files;
    // Ctrl-C at the debugger's prompt is the debugger's.
    vm::catch_stop_signals(tools.break_flag() == nullptr);
    // A reader that does not read holds the run up: the files do not wait for it.
    transcript.while_blocked([&machine] { machine.flush_files(); });
    // The transcript gets the deadline besides the machine's own limits, because a write that
    // blocks keeps the machine from checking them. A limit of 0 sets no deadline.
    if (limits.max_seconds > 0)
        transcript.set_deadline(std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(limits.max_seconds)));
    vm::RunResult result = machine.run(limits);
    tools.finished(result);
    // Finished before anything is printed below, so that the messages come after the final screen.
    if (screen) screen->finish(machine);
#ifdef VELMOR_WINDOW
    // The last state is drawn before the screenshot is taken, and the window is closed once that
    // is written.
    if (shown) shown->draw(machine, true);
    if (shown && !window_shot.empty() && !shown->screenshot(window_shot, &error))
        shot_failed = fail(error);
    shown.reset();
#endif
    transcript.finish();
    // Lost output replaces the result when the program exited by itself; a limit or fault keeps
    // its own reason. The instruction count is carried over for --count.
    if (std::string lost = transcript.output_lost();
        !lost.empty() && result.stop == vm::Stop::Exited)
        result = {vm::Stop::OutputClosed, 0, lost, result.instructions};
    // Standard output is emptied before the messages go to standard error, so that on a shared
    // terminal they come in order.
    std::fflush(stdout);

    // A normal exit says nothing, and in a test differences() is given the result instead.
    if (result.stop != vm::Stop::Exited && !expect_dir)
        std::fprintf(stderr, "velmor-run: %s\n",
                     vm::shown_text(result.message + tools.source_note(result)).c_str());
    if (count)
        std::fprintf(stderr, "velmor-run: %llu instructions\n",
                     static_cast<unsigned long long>(result.instructions));
    bool written = write_outputs(machine, screen_file, png_file, screen_encoding, frames.get());
    // fail() returns 121, so the comparison with 0 prints the error and leaves written false.
    if (recording && !recording->finish(&error)) written = fail(error) == 0;
    if (recording && !recording->note().empty()) fail(recording->note());
    if (!tools.trace_written(error)) written = fail(error) == 0;
    if (expect_dir) {
        // Compared while the test's directory still exists; it is removed when expect_dir goes out
        // of scope at the return.
        std::string diff = vm::differences(expected, machine, result, dir, tools.map());
        if (!diff.empty())
            std::printf("%s differs from %s:\n%s", program.c_str(), expect_file.c_str(),
                        diff.c_str());
        std::fflush(stdout);
        // An output that could not be written outranks the verdict of the test: 121 rather than 0
        // or 1.
        if (!written) return kStartFailure;
        return diff.empty() ? 0 : 1;
    }
    // A failed output also replaces the program's own code, so a program that returned 0 ends with
    // 121 if its --png file was not written.
    return written && !shot_failed ? vm::exit_status(result) : kStartFailure;
}
