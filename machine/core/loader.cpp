// Loading a .COM as DOS does: one segment for code, data and stack, a program segment prefix
// at its offset 0, the image at 0x100, and a zero word on the stack so that a final `ret`
// reaches the `int 0x20` at PSP:0.
#include "machine/core/loader.h"
#include "machine/core/core.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vm {

namespace {

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

bool text_byte(uint8_t b) { return b >= 0x20 ? b != 0x7F : b == '\t' || b == '\n' || b == '\r'; }

} // namespace

bool looks_like_source(const std::vector<uint8_t> &bytes) {
    if (!std::all_of(bytes.begin(), bytes.end(), text_byte)) return false;
    std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        std::string word = line.substr(first, line.find_first_of(" \t\r=", first) - first);
        if (word == "FIN" || word == "NB" || word == "MODULE") return true;
        if (line.find("END MODULE") != std::string::npos) return true;
    }
    return false;
}

bool read_program(const std::string &path, std::vector<uint8_t> &image, std::string &error) {
    // Looked at before it is opened: opening a FIFO or a device can block or act.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is " + kind_of(st.st_mode) + ", not a program";
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // The name may have been swapped for something else since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is " + kind_of(st.st_mode) + ", not a program";
        return false;
    }
    image.assign(kMaxComBytes + 1, 0);
    size_t got = 0;
    while (got < image.size()) {
        ssize_t n = ::read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    image.resize(got);
    if (got > kMaxComBytes) {
        error = path + " is too large for a .COM program (" +
                std::to_string(std::max<off_t>(st.st_size, off_t(got))) + " bytes, at most " +
                std::to_string(kMaxComBytes) + ")";
        return false;
    }
    if (got == 0) {
        error = path + ": an empty program: did the compilation fail?";
        return false;
    }
    if (looks_like_source(image)) {
        error = path + ": this is VELMOR source: compile it with velmor first";
        return false;
    }
    return true;
}

namespace {

constexpr size_t kTailLimit = 126; // 0x81..0xFE, then the CR at 0xFF

// Parses a file name from text[at...] into the unopened FCB at `fcb` as int 0x21 AH=0x29 does
// with leading blanks skipped: the drive (0 for the default), the name and extension in upper
// case padded with blanks, '*' as '?' to the end of its field. Gives where the name ended.
size_t parse_fcb(Core &c, uint32_t fcb, const std::string &text, size_t at) {
    auto ends_name = [](char ch) {
        return uint8_t(ch) <= ' ' || std::strchr(":.;,=+/\"[]<>|", ch) != nullptr;
    };
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
    uint8_t drive = 0;
    if (at + 1 < text.size() && text[at + 1] == ':' && std::isalpha(uint8_t(text[at]))) {
        drive = uint8_t(std::toupper(uint8_t(text[at])) - 'A' + 1);
        at += 2;
    }
    c.write8(fcb, drive);
    auto field = [&](uint32_t to, size_t width) {
        size_t n = 0;
        for (; at < text.size() && !ends_name(text[at]); at++) {
            if (n >= width) continue; // a longer name is cut, as DOS does
            if (text[at] == '*') {
                while (n < width) c.write8(to + uint32_t(n++), '?');
            } else {
                c.write8(to + uint32_t(n++), uint8_t(std::toupper(uint8_t(text[at]))));
            }
        }
        while (n < width) c.write8(to + uint32_t(n++), ' ');
    };
    field(fcb + 1, 8);
    if (at < text.size() && text[at] == '.') at++;
    field(fcb + 9, 3); // blanks unless a '.' came
    return at;
}

// The command tail at PSP:0x80 (its length, the characters, a CR), and the FCBs at 0x5C and
// 0x6C that COMMAND.COM fills from the first two arguments.
void write_command_tail(Core &c, const std::string &tail) {
    uint32_t psp = c.linear(kProgramSegment, 0);
    c.write8(psp + 0x80, uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); i++) c.write8(psp + 0x81 + uint32_t(i), uint8_t(tail[i]));
    c.write8(psp + 0x81 + uint32_t(tail.size()), 0x0D);
    parse_fcb(c, psp + 0x6C, tail, parse_fcb(c, psp + 0x5C, tail, 0));
    c.code_written(psp + 0x5C, 0x80 - 0x5C + uint32_t(tail.size()) + 2);
}

} // namespace

void load_program(Core &c, const std::vector<uint8_t> &image) {
    if (c.loaded) { // a fresh machine's memory is still zero, and untouched
        std::memset(c.mem, 0, kMemorySize);
        c.code_written(0, kMemorySize);
    }
    install_interrupt_table(c);
    c.files.reset();
    c.keyboard.cooked_line.clear();
    c.keyboard.pending_scan = -1;
    c.console_text.clear();
    c.cpu.instructions = 0;
    c.ports = Ports{};
    c.virtual_us = 0;
    c.file_bytes = 0;
    c.stopped = false;
    set_video_mode(c, 3);

    uint32_t psp = c.linear(kProgramSegment, 0);
    c.write8(psp + 0x00, 0xCD); // int 0x20
    c.write8(psp + 0x01, 0x20);
    c.write16(psp + 0x02, 0xA000); // first segment beyond the program's memory
    c.write8(psp + 0x50, 0xCD);    // int 0x21; retf, the far call entry to DOS
    c.write8(psp + 0x51, 0x21);
    c.write8(psp + 0x52, 0xCB);
    write_command_tail(c, "");
    std::copy(image.begin(), image.end(), c.mem + psp + 0x100);

    for (int seg : {reg::CS, reg::DS, reg::ES, reg::SS}) c.set(seg, kProgramSegment);
    // The registers DOS (and DOSBox) starts a .COM with; small programs count on CX = 0xFF
    // and SI = 0x100. BP is what DOS's own stack left there.
    c.set(reg::AX, 0);
    c.set(reg::BX, 0);
    c.set(reg::CX, 0x00FF);
    c.set(reg::DX, kProgramSegment);
    c.set(reg::SI, 0x100);
    c.set(reg::DI, 0xFFFE);
    c.set(reg::BP, 0x091C);
    c.set(reg::SP, 0xFFFE); // the pushed zero word is at 0xFFFE
    c.set(reg::IP, 0x100);
    c.set(reg::FLAGS, 0x0202);
    c.loaded = true;
}

bool Machine::set_command_tail(const std::vector<std::string> &arguments, std::string *error) {
    // As COMMAND.COM passes it: what followed the program name, from the space before it.
    std::string tail;
    for (const std::string &a : arguments) tail += " " + a;
    if (tail.size() > kTailLimit) {
        if (error)
            *error = "command tail too long (" + std::to_string(tail.size()) +
                     " characters, at most 126)";
        return false;
    }
    write_command_tail(*core_, tail);
    return true;
}

} // namespace vm
