// velmor [options] SOURCE [OUTPUT]: compiles one VELMOR source into a DOS .COM program.
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/source_places.h"
#include "driver/driver.h"
#include "driver/output_streams.h"

#ifndef VELMOR_VERSION
#define VELMOR_VERSION "unknown"
#endif

namespace {

constexpr int failure_status = 1;
constexpr int usage_status = 2;
// Far beyond any program that fits the areas, and a bound on what a device or pipe can feed.
constexpr std::size_t source_limit = 16u << 20;

const char banner[] = "VELMOR2 to 8086 compiler (c) 2026 the VELMOR developers\n";
const char usage_line[] = "usage: velmor SOURCE [OUTPUT]\n";
const char help[] = R"(usage: velmor [options] SOURCE [OUTPUT]

Compiles the VELMOR program SOURCE into the DOS .COM program OUTPUT (default out.com).
A SOURCE that does not exist is looked up as prj/SOURCE.vlm and then compiled to SOURCE.com.
SOURCE '-' reads the program from standard input.

options:
  -o FILE      write the program to FILE
  -l FILE      write a listing: each statement's source line, addresses, bytes, instructions
  -m FILE      write a map: where each statement, variable, label and routine lives
  -q           do not print the banner
  --context    follow each diagnostic with its file, line and column, the source line and a
               caret under the token, and the hints (help:, note:) that say what to change;
               leave out the reports that follow from one mistake (the default when standard
               error is a terminal)
  --no-context print the diagnostics alone
  --diagnostics=FORM
               short: FILE:LINE:COLUMN: error: MESSAGE, a line each, and the hints as
               FILE:LINE:COLUMN: help: ... (or note:), for editors' error parsers;
               json: one JSON object a line, with places, message, token and hints;
               both leave out the reports that follow from one mistake
  --permissive write the program even when errors were reported, as long as it reaches its
               end (FIN): errors then do not fail the compilation
  -h, --help   print this help and exit
  --version    print the version and exit

The output file is replaced only when the compilation succeeds; an output that is a stream
(/dev/stdout, /dev/fd/N, a pipe, a FIFO, a character device) is written in place then. A
compilation that reports an error fails, unless --permissive is given.
exit status: 0 compiled, 1 not compiled (see the diagnostics) or a file could not be used,
2 a bad option.
)";

struct Request {
    bool quiet = false;
    std::string source, output = "out.com";
    bool output_by_option = false;           // -o, which the project directory lookup keeps
    std::optional<std::string> listing, map; // -l, -m: files to write beside the program
    int context = -1; // --context 1, --no-context 0; else when stderr is a terminal
    enum class Form { lines, short_lines, json } form = Form::lines; // --diagnostics=FORM
    bool permissive = false;
};

int usage_error(const char *what, const char *arg) {
    std::fprintf(stderr, "velmor: %s '%s' (velmor --help lists the options)\n", what,
                 visible(arg).c_str());
    return usage_status;
}

// Fills the request from the command line; a status when the run ends here.
int parse(int argc, char **argv, Request &request) {
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {"context", no_argument, nullptr, 'C'},
                                          {"no-context", no_argument, nullptr, 'N'},
                                          {"permissive", no_argument, nullptr, 'P'},
                                          {"diagnostics", required_argument, nullptr, 'D'},
                                          {}};
    opterr = 0; // our own messages
    std::vector<std::string> operands;
    for (;;) {
        int at = optind; // unchanged while getopt goes through a cluster of short options
        int c = getopt_long(argc, argv, "-:ho:ql:m:", long_options, nullptr);
        if (c == -1) break;
        switch (c) {
        case 1: operands.push_back(optarg); break; // an operand, in order with the options
        case 'h': std::fputs(help, stdout); return 0;
        case 'V': std::printf("velmor %s\n", VELMOR_VERSION); return 0;
        case 'q': request.quiet = true; break;
        case 'C': request.context = 1; break;
        case 'N': request.context = 0; break;
        case 'P': request.permissive = true; break;
        case 'D':
            if (std::strcmp(optarg, "short") == 0)
                request.form = Request::Form::short_lines;
            else if (std::strcmp(optarg, "json") == 0)
                request.form = Request::Form::json;
            else
                return usage_error("the diagnostics are short or json, not", optarg);
            break;
        case 'o':
            if (request.output_by_option) return usage_error("the output is named twice:", optarg);
            request.output = optarg;
            request.output_by_option = true;
            break;
        case 'l':
            if (request.listing) return usage_error("the listing is named twice:", optarg);
            request.listing = optarg;
            break;
        case 'm':
            if (request.map) return usage_error("the map is named twice:", optarg);
            request.map = optarg;
            break;
        case ':': {
            std::string option = std::string("-") + static_cast<char>(optopt);
            return usage_error("a file name must follow", option.c_str());
        }
        default: {
            // A long option is named as written (also one given a value it does not take,
            // for which optopt holds its short form); a short one by its character.
            bool long_option = optind > at && std::strncmp(argv[optind - 1], "--", 2) == 0;
            std::string option = long_option ? std::string(argv[optind - 1])
                                             : std::string("-") + static_cast<char>(optopt);
            return usage_error("unknown option", option.c_str());
        }
        }
    }
    for (int i = optind; i < argc; i++) operands.push_back(argv[i]); // after "--"
    if (operands.size() > 2) return usage_error("too many files:", operands[2].c_str());
    if (operands.size() == 2 && request.output_by_option)
        return usage_error("the output is named twice:", operands[1].c_str());
    if (!request.quiet) std::fputs(banner, stdout);
    std::fflush(stdout);
    if (operands.empty()) {
        std::fputs(usage_line, stderr);
        return failure_status;
    }
    request.source = operands[0];
    if (operands.size() == 2) request.output = operands[1];
    return -1;
}

enum class Read { ok, missing, not_a_file, too_large };

bool readable_kind(const struct stat &info) {
    return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode);
}

// Reads a regular file or a pipe, at most source_limit bytes.
Read read_fd(int fd, std::string &text, struct stat &info) {
    if (fstat(fd, &info) != 0) return Read::missing;
    if (!readable_kind(info)) return S_ISDIR(info.st_mode) ? Read::missing : Read::not_a_file;
    if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > source_limit)
        return Read::too_large;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::missing;
        if (n == 0) return Read::ok;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > source_limit) return Read::too_large;
    }
}

Read read_path(const std::string &path, std::string &text, struct stat &info) {
    // Devices are never opened: opening one can wait or act.
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return Read::missing;
    if (!readable_kind(info)) return Read::not_a_file;
    // Non-blocking, so that a FIFO without a writer does not hang the open; it reads as empty.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Read::missing;
    fcntl(fd, F_SETFL, 0); // a pipe's reads then wait for the data its writer sends
    Read result = read_fd(fd, text, info);
    close(fd);
    return result;
}

// The file that a name stands for, through its links, so that replacing the file keeps a link
// in place as writing through it did. A dangling link names the file it would create.
std::string link_target(std::string path) {
    for (int hops = 0; hops < 40; hops++) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n < 0 || n == static_cast<ssize_t>(sizeof target)) break;
        std::string next(target, static_cast<std::size_t>(n));
        std::size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return path;
}

// The temporary file the image is written to. A signal that ends the run removes it.
char temp_path[PATH_MAX + 64];
volatile sig_atomic_t temp_exists = 0;

void remove_temp() {
    if (temp_exists) unlink(temp_path);
    temp_exists = 0;
}

void remove_temp_and_die(int sig) {
    if (temp_exists) unlink(temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Creates an empty file beside `target`; its descriptor, or -1.
int create_temp(const std::string &target) {
    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    struct sigaction action = {};
    action.sa_handler = remove_temp_and_die;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &action, nullptr);
    for (int attempt = 0; attempt < 100; attempt++) {
        int n = std::snprintf(temp_path, sizeof temp_path, "%s.velmor-%ld-%d.tmp", dir.c_str(),
                              static_cast<long>(getpid()), attempt);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof temp_path) return -1;
        temp_exists = 0;
        int fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp_exists = 1;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool write_all(int fd, const void *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char *>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Puts the new file in the place of the old. Swapping the two and then removing the old one
// is as atomic for readers as a rename over it, without the writeback that ext4 starts when a
// rename replaces a file (a fifth of a millisecond).
bool replace(const std::string &target) {
    if (renameat2(AT_FDCWD, temp_path, AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        remove_temp(); // now the old file
        return true;
    }
    return rename(temp_path, target.c_str()) == 0; // no old file, or no exchange here
}

// Writes a listing or a map. A FIFO that nobody reads is refused rather than waited for; a
// stream (standard output, a pipe) is written in place, without truncating what it leads to.
bool write_text(const std::string &path, const std::string &text) {
    if (OutputKind kind = output_kind(path); kind.stream) {
        int fd = open_stream(path, kind);
        if (fd < 0) return false;
        bool ok = write_stream(fd, text);
        return close(fd) == 0 && ok;
    }
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, 0); // a pipe with a reader then takes the text as fast as it reads
    bool ok = write_all(fd, text.data(), text.size());
    return close(fd) == 0 && ok;
}

int failure(const char *format, const std::string &name) {
    std::fprintf(stderr, format, visible(name).c_str());
    return failure_status;
}

// The full name of a file that may not exist yet: its directory as realpath() resolves it,
// then its own name; the name as it is when the directory cannot be resolved. (Not
// std::filesystem, which would double the program and add a third to its memory.)
std::string resolved_name(const std::string &path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (name.empty() || name == "." || name == "..") {
        if (!realpath(path.c_str(), resolved)) return path;
        return resolved;
    }
    if (!realpath(dir.c_str(), resolved)) return path;
    std::string full = resolved;
    if (full.back() != '/') full += '/';
    return full + name;
}

// Whether two names stand for one file: the same file where both exist, else the same name.
bool same_file(const std::string &a, const std::string &b) {
    std::string first = link_target(a), second = link_target(b);
    struct stat one, other;
    if (stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0)
        return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    return resolved_name(first) == resolved_name(second);
}

// A listing or a map written over the source or the program would destroy it: a name given
// after -l or -m by mistake is refused before anything is written.
int check_side_files(const Request &request, const struct stat &source_info) {
    struct Side {
        const std::optional<std::string> &file;
        const char *what;
    } sides[] = {{request.listing, "listing"}, {request.map, "map"}};
    for (const Side &side : sides) {
        if (!side.file) continue;
        const std::string &name = *side.file;
        struct stat info;
        std::string target = link_target(name);
        if (stat(target.c_str(), &info) == 0 && info.st_dev == source_info.st_dev &&
            info.st_ino == source_info.st_ino) {
            std::fprintf(stderr, "Failure: %s file '%s' is the source file\n", side.what,
                         visible(name).c_str());
            return failure_status;
        }
        if (same_file(name, request.output)) {
            std::fprintf(stderr, "Failure: %s file '%s' is the output file\n", side.what,
                         visible(name).c_str());
            return failure_status;
        }
    }
    if (request.listing && request.map && same_file(*request.listing, *request.map))
        return failure("Failure: map file '%s' is the listing file\n", *request.map);
    return -1;
}

// Opens a standard stream that was closed on /dev/null, so that no file opened later takes its
// number: the diagnostics written to a closed standard error would land in the program.
bool open_standard_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!open_standard_streams()) return failure_status;
    // A write beyond the file size limit then fails like a full disk instead of killing us.
    signal(SIGXFSZ, SIG_IGN);
    Request request;
    int status = parse(argc, argv, request);
    if (status >= 0) return status;
    const std::string &source_name = request.source;

    std::string text;
    // The source's name in diagnostics that point.
    std::string shown_name = source_name == "-" ? "<stdin>" : source_name;
    struct stat source_info;
    Read read;
    if (source_name == "-") {
        read = read_fd(STDIN_FILENO, text, source_info);
    } else {
        read = read_path(source_name, text, source_info);
        if (read == Read::missing) {
            text.clear();
            // A source found in the project directory is compiled to NAME.com here, unless
            // -o names the output.
            if (!request.output_by_option) request.output = source_name + ".com";
            shown_name = "prj/" + source_name + ".vlm";
            read = read_path(shown_name, text, source_info);
        }
    }
    if (read == Read::missing)
        return failure("Failure: could not open input file '%s'\n", source_name);
    if (read == Read::not_a_file)
        return failure("Failure: input file '%s' is not a regular file or a pipe\n", source_name);
    if (read == Read::too_large)
        return failure("Failure: source too large: '%s' holds more than 16 MiB\n", source_name);

    const std::string &output_name = request.output;
    OutputKind output = output_kind(output_name);
    std::string target = output.stream ? output_name : link_target(output_name);
    struct stat out_info;
    if (target.empty()) return failure("Failure: could not open output file '%s'\n", output_name);
    bool replacing = !output.stream && stat(target.c_str(), &out_info) == 0;
    if (replacing) {
        if (out_info.st_dev == source_info.st_dev && out_info.st_ino == source_info.st_ino)
            return failure("Failure: output file '%s' is the source file\n", output_name);
        if (S_ISDIR(out_info.st_mode))
            return failure("Failure: could not open output file '%s'\n", output_name);
        if (!S_ISREG(out_info.st_mode))
            return failure("Failure: output file '%s' is not a regular file\n", output_name);
        // A file we may not write is not replaced either.
        if (access(target.c_str(), W_OK) != 0)
            return failure("Failure: could not open output file '%s'\n", output_name);
    } else if (!output.stream && errno != ENOENT) {
        return failure("Failure: could not open output file '%s'\n", output_name);
    }
    if (int side_status = check_side_files(request, source_info); side_status >= 0)
        return side_status;
    // The image goes to a new file that replaces the output only when it is complete, so a
    // failed compilation or write leaves an earlier build as it was. A stream gets it in place.
    int out = output.stream ? open_stream(output_name, output) : create_temp(target);
    if (out < 0) return failure("Failure: could not open output file '%s'\n", output_name);
    if (output.stream) {
        struct stat info;
        if (fstat(out, &info) == 0 && info.st_dev == source_info.st_dev &&
            info.st_ino == source_info.st_ino && S_ISREG(info.st_mode)) {
            close(out);
            return failure("Failure: output file '%s' is the source file\n", output_name);
        }
    }
    // The new program keeps the permissions of the one it replaces, as writing into it would:
    // a program kept private stays private.
    if (replacing) fchmod(out, out_info.st_mode & 0777);

    bool describe = request.listing || request.map;
    Compilation result = compile_source(
        text,
        {.describe = describe, .permissive = request.permissive, .file_name = shown_name.c_str()});
    bool context = request.context >= 0 ? request.context == 1 : isatty(STDERR_FILENO) == 1;
    // Written by length: a report without context may hold a NUL.
    std::string reports =
        request.form == Request::Form::short_lines ? diagnostics_short(result, shown_name)
        : request.form == Request::Form::json      ? diagnostics_json(result, shown_name)
        : context ? diagnostics_with_context(result, text, shown_name)
                  : visible(result.diagnostics);
    std::fwrite(reports.data(), 1, reports.size(), stderr);
    if (!result.ok) {
        close(out);
        if (!output.stream) remove_temp();
        return failure("Failure: could not compile '%s'\n", source_name);
    }
    // A stream takes the program once the listing and the map are written, as a file would.
    bool written = output.stream || write_all(out, result.image.data(), result.image.size());
    written = (output.stream || close(out) == 0) && written;
    if (!written) {
        remove_temp();
        return failure("Failure: could not write output file '%s'\n", output_name);
    }
    // The listing and the map come before the program takes its place, so that a run that
    // fails on one of them leaves the earlier program, as every other failure does.
    if (request.listing && !write_text(*request.listing, listing_text(result, text))) {
        remove_temp();
        return failure("Failure: could not write listing file '%s'\n", *request.listing);
    }
    // The map names the file that was read, which its readers open for the source lines.
    std::string map_source = source_name == "-" ? source_name : shown_name;
    if (request.map && !write_text(*request.map, map_text(result, text, map_source))) {
        remove_temp();
        return failure("Failure: could not write map file '%s'\n", *request.map);
    }
    if (output.stream) {
        std::string image(result.image.begin(), result.image.end());
        bool ok = write_stream(out, image);
        if (close(out) != 0 || !ok)
            return failure("Failure: could not write output file '%s'\n", output_name);
    } else if (!replace(target)) {
        remove_temp();
        return failure("Failure: could not write output file '%s'\n", output_name);
    }
    temp_exists = 0;
    std::printf("Success, %zu bytes written to '%s'\n", result.image.size(),
                visible(output_name).c_str());
    return 0;
}
