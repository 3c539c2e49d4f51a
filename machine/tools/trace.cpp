// The trace of services and instructions. Which services a kind covers, and how their
// arguments are shown, is one table.
#include "machine/tools/trace.h"
#include "common/hex.h"
#include "machine/screen/text.h"

#include "common/disassemble.h"
#include "machine/core/core.h"

#include <cstring>
#include <iterator>

namespace vm {

namespace {

// What a service's arguments mean, for its trace line.
enum class Args { None, Al, Char, Dl, String, Path, Handle, HandleCount, Seek, Cursor, Exit };

// One row says which calls it matches (vector and ah), which --trace kinds show them, and how the
// line names the service and its arguments.
struct Service {
    uint8_t vector;
    int ah; // -1: every function of the vector
    // TraceKind bits. One bit shared with the kinds asked for is enough to show the call; a row
    // with 0, such as wait, appears only under int, which still prints its name.
    unsigned kinds;
    const char *name;
    Args args;
};

// Calls that belong to two kinds at once: a DOS open carries 2 | 16 = 18, so either dos or files
// shows it.
constexpr unsigned kDosKeys = kTraceDos | kTraceKeys, kDosFiles = kTraceDos | kTraceFiles;

// The first matching row wins, so a vector's -1 row must come after its rows for single functions,
// or it would hide them.
const Service kServices[] = {
    {0x21, 0x00, kTraceDos, "exit", Args::None}, // as int 0x20: the program ends with code 0
    {0x10, 0x00, kTraceVideo, "set video mode", Args::Al},
    {0x10, 0x01, kTraceVideo, "set cursor shape", Args::None},
    {0x10, 0x02, kTraceVideo, "set cursor position", Args::Cursor},
    {0x10, 0x03, kTraceVideo, "read cursor position", Args::None},
    {0x10, 0x06, kTraceVideo, "scroll up", Args::Al},
    {0x10, 0x07, kTraceVideo, "scroll down", Args::Al},
    {0x10, 0x08, kTraceVideo, "read character", Args::None},
    {0x10, 0x09, kTraceVideo, "write character", Args::Char},
    {0x10, 0x0B, kTraceVideo, "set border or palette", Args::None},
    {0x10, 0x0C, kTraceVideo, "write pixel", Args::Al},
    {0x10, 0x0D, kTraceVideo, "read pixel", Args::None},
    {0x10, 0x0E, kTraceVideo, "teletype", Args::Char},
    {0x10, 0x0F, kTraceVideo, "read video mode", Args::None},
    {0x10, 0x10, kTraceVideo, "palette", Args::Al},
    {0x10, -1, kTraceVideo, "video", Args::None},
    {0x15, 0x86, 0, "wait", Args::None},
    {0x16, 0x00, kTraceKeys, "read key", Args::None},
    {0x16, 0x01, kTraceKeys, "key ready", Args::None},
    {0x16, 0x10, kTraceKeys, "read key", Args::None},
    {0x16, 0x11, kTraceKeys, "key ready", Args::None},
    {0x16, -1, kTraceKeys, "keyboard", Args::None},
    {0x20, -1, kTraceDos, "exit", Args::None},
    {0x21, 0x01, kDosKeys, "read character with echo", Args::None},
    {0x21, 0x02, kTraceDos, "write character", Args::Dl},
    {0x21, 0x06, kDosKeys, "console input or output", Args::Dl},
    {0x21, 0x07, kDosKeys, "read character", Args::None},
    {0x21, 0x08, kDosKeys, "read character", Args::None},
    {0x21, 0x09, kTraceDos, "write string", Args::String},
    {0x21, 0x0A, kDosKeys, "read line", Args::None},
    {0x21, 0x0B, kDosKeys, "input status", Args::None},
    {0x21, 0x0C, kDosKeys, "flush and read", Args::None},
    {0x21, 0x3C, kDosFiles, "create", Args::Path},
    {0x21, 0x3D, kDosFiles, "open", Args::Path},
    {0x21, 0x3E, kDosFiles, "close", Args::Handle},
    {0x21, 0x3F, kDosFiles, "read", Args::HandleCount},
    {0x21, 0x40, kDosFiles, "write", Args::HandleCount},
    {0x21, 0x41, kDosFiles, "delete", Args::Path},
    {0x21, 0x42, kDosFiles, "seek", Args::Seek},
    {0x21, 0x45, kDosFiles, "duplicate handle", Args::Handle},
    {0x21, 0x4C, kTraceDos, "exit", Args::Exit},
    {0x21, -1, kTraceDos, "dos", Args::None},
};

// Null when no row matches, as for int 0x15 with an AH other than 0x86. Such a call is traced only
// under int, without a name. AH=0x13 of int 0x10 has no row of its own and falls to the -1 row,
// "video".
const Service *find_service(uint8_t vector, uint8_t ah) {
    for (const Service &s : kServices)
        if (s.vector == vector && (s.ah < 0 || s.ah == ah)) return &s;
    return nullptr;
}

// The words --trace accepts. The 63 of "all" is the sum of the six kinds, 1 + 2 + 4 + 8 + 16 + 32,
// and has to grow with any kind added to TraceKind.
const struct {
    const char *name;
    unsigned kind;
} kKindNames[] = {{"int", kTraceInt},   {"dos", kTraceDos},     {"video", kTraceVideo},
                  {"keys", kTraceKeys}, {"files", kTraceFiles}, {"cpu", kTraceCpu},
                  {"all", 63}};

// Reads the text of a DOS write string up to its '$', which is left out. The offset wraps at 16
// bits, so the read stays in the segment.
std::string dollar_string(const Core &c, uint16_t seg, uint16_t off) {
    std::string s;
    // The bound keeps a string that lacks its '$' from filling the trace; after 80 bytes without
    // one the text is cut and ends in "...".
    for (size_t i = 0; i < 80; i++) {
        uint8_t ch = c.read8(c.linear(seg, uint16_t(off + i)));
        if (ch == '$') return s;
        s += char(ch);
    }
    return s + "...";
}

} // namespace

// "int,dos" gives 1 | 2 = 3. A repeated word changes nothing. On failure kinds keeps the bits of
// the words before the bad one, so callers should use it only after true.
bool parse_trace_kinds(const std::string &list, unsigned &kinds, std::string &error) {
    kinds = 0;
    size_t start = 0;
    // With <=, the empty word of an empty list or after a final comma is still looked up, and
    // refused as unknown.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string word = list.substr(start, comma == std::string::npos ? comma : comma - start);
        bool known = false;
        for (const auto &k : kKindNames)
            if (word == k.name) kinds |= k.kind, known = true;
        if (!known) {
            error = "--trace takes a comma list of int, dos, video, keys, files, cpu (or all), "
                    "not '" +
                    word + "'";
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

std::string quoted_text(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up compare as large values and reach the \x branch instead
    // of turning negative.
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\')
            out += std::string("\\") + char(ch);
        else if (ch >= 0x20 && ch < 0x7F)
            out += char(ch);
        else
            out += "\\x" + hex(ch, 2);
    }
    return out + "\"";
}

std::string format_registers(const Regs &r) {
    const std::pair<const char *, uint16_t> regs[] = {
        {"AX", r.ax}, {"BX", r.bx}, {"CX", r.cx}, {"DX", r.dx},   {"SI", r.si},
        {"DI", r.di}, {"BP", r.bp}, {"SP", r.sp}, {"DS", r.ds},   {"ES", r.es},
        {"SS", r.ss}, {"CS", r.cs}, {"IP", r.ip}, {"FL", r.flags}};
    std::string out;
    for (const auto &[name, value] : regs) {
        if (!out.empty()) out += ' ';
        out += std::string(name) + "=" + hex(value, 4);
    }
    return out;
}

// Once a line does not fit, dropped_ stays set and later lines go too, even shorter ones that
// would fit, so the trace has no gaps before its final notice.
void Trace::write(const std::string &line) {
    if (dropped_) return;
    // The 1 is for the newline. With a limit of 100 and 90 bytes written, a line of 9 characters
    // still fits and one of 10 does not. The notice itself is not counted.
    if (limit_ && written_ + line.size() + 1 > limit_) {
        dropped_ = true;
        std::fprintf(out_, "velmor-run: trace limit of %llu bytes reached; the rest is dropped\n",
                     static_cast<unsigned long long>(limit_));
        std::fflush(out_);
        return;
    }
    written_ += line.size() + 1;
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
}

std::string Trace::where(uint16_t segment, uint16_t offset) const {
    // The map knows offsets in the program's own segment only; the same offset in another segment
    // would name an unrelated statement.
    if (!map_ || segment != kProgramSegment) return "";
    std::string place = map_->place(offset);
    return place.empty() ? "" : "  ; " + shown_text(place);
}

// Builds the first half of the line from the registers and memory as the program set them, because
// the service may overwrite both. service_left adds the result and writes it.
void Trace::service_entered(Machine &m, uint8_t vector) {
    const Core &c = m.internals();
    // Cleared before any return, so that service_left cannot finish a line left over from an
    // earlier call.
    pending_.clear();
    if (dropped_) return;
    uint8_t ah = uint8_t(c.get(reg::AH)), al = uint8_t(c.get(reg::AL));
    const Service *s = find_service(vector, ah);
    // int shows each call; other kinds need a table row that shares a bit with them. With files
    // alone, open (18 & 16) is shown and write string (2 & 16) is not.
    if (!(kinds_ & kTraceInt) && !(s && (s->kinds & kinds_))) return;
    std::string line =
        c.int_site() + " int " + hex(vector, 2) + " AH=" + hex(ah, 2) + " AL=" + hex(al, 2);
    if (s) {
        line += " " + std::string(s->name);
        uint16_t bx = c.get(reg::BX), cx = c.get(reg::CX), dx = c.get(reg::DX);
        uint16_t ds = c.get(reg::DS);
        switch (s->args) {
        case Args::None: break;
        case Args::Al: line += " " + hex(al, 2); break;
        case Args::Char: line += " " + quoted_text(std::string(1, char(al))); break;
        case Args::Dl: line += " " + hex(dx & 0xFF, 2); break;
        case Args::String: line += " " + quoted_text(dollar_string(c, ds, dx)); break;
        case Args::Path: line += " " + quoted_text(c.read_asciiz(ds, dx)); break;
        case Args::Handle: line += " handle " + std::to_string(bx); break;
        case Args::HandleCount:
            line += " handle " + std::to_string(bx) + ", " + std::to_string(cx) + " bytes";
            break;
        case Args::Seek:
            // CX is the high word and DX the low one: CX=1, DX=0x0010 prints 65552, as an unsigned
            // number. AL is the origin of the seek.
            line += " handle " + std::to_string(bx) + " to " +
                    std::to_string(uint32_t(cx) << 16 | dx) + " from " + std::to_string(al);
            break;
        case Args::Cursor:
            // DH is the row and DL the column: DX=0x0C28 prints row 12 column 40.
            line += " row " + std::to_string(dx >> 8) + " column " + std::to_string(dx & 0xFF);
            break;
        case Args::Exit: line += " code " + std::to_string(al); break;
        }
    }
    pending_ = line;
}

// Does nothing when service_entered left no line, which is how a call outside the chosen kinds
// stays silent.
void Trace::service_left(Machine &m) {
    const Core &c = m.internals();
    if (pending_.empty()) return;
    std::string line = std::move(pending_);
    // A moved-from string has no promised content, and an empty pending_ is what marks a call as
    // not traced.
    pending_.clear();
    // Tested first, since a run that has ended has no result in AX to show.
    if (c.stopped) {
        line += " -> run ended";
    } else if (c.cpu.seg[cpu::CS] == c.cpu.entry_cs && c.cpu.ip == c.cpu.entry_ip) {
        line += " -> interrupted"; // the int runs again
    } else {
        // AX holds the result: the key, the handle, the count of bytes.
        line += " -> AX=" + hex(c.get(reg::AX), 4) + " CF=" + (c.cpu.flags & 1 ? "1" : "0");
    }
    // The place comes from the entry address, as CS:IP may already have moved past the int.
    write(line + where(c.cpu.entry_cs, c.cpu.entry_ip));
}

void Trace::before_instruction(Machine &m) {
    const Core &c = m.internals();
    uint16_t cs = c.cpu.seg[cpu::CS], ip = c.cpu.ip;
    uint8_t bytes[8];
    // Each offset wraps by itself: from IP=0xFFFE the bytes come from FFFE, FFFF, 0000 and on,
    // within the segment.
    for (unsigned i = 0; i < sizeof bytes; i++) bytes[i] = c.read8(c.linear(cs, uint16_t(ip + i)));
    cpu::Disassembly d = cpu::disassemble(bytes, sizeof bytes, ip);
    std::string hexbytes;
    for (unsigned i = 0; i < d.length && i < sizeof bytes; i++)
        hexbytes += (i ? " " : "") + hex(bytes[i], 2);
    char head[96];
    // The widths line up the columns: seven bytes fill 20 characters exactly, and eight take 23
    // and push the rest right. snprintf cuts text that would overrun head.
    std::snprintf(head, sizeof head, "%04X:%04X  %-20s %-28s ", cs, ip, hexbytes.c_str(),
                  d.text.c_str());
    write(head + format_registers(c.read_regs()) + where(cs, ip));
}

} // namespace vm
