#include "generator.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <random>

namespace differential {

namespace {

// Uniform enough draws on top of mt19937, whose sequence the standard fixes. The arguments of
// a call are evaluated in an order each compiler chooses, so two draws never stand in one
// call: they are taken in order into a braced list (std::array{...}), or one by one.
class Rng {
  public:
    explicit Rng(uint32_t seed) : gen_(seed) {}
    uint32_t below(uint32_t n) { return n ? uint32_t(gen_() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }
    int pick(std::initializer_list<int> values) {
        return *(values.begin() + below(uint32_t(values.size())));
    }

  private:
    std::mt19937 gen_;
};

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Rows and columns: mostly on the screen, often on or just past its edges, sometimes far
// beyond (a byte register wraps there).
constexpr int kRows = 25;

int row(Rng &r) {
    return r.chance(50) ? int(r.below(25)) : r.pick({0, 1, 23, 24, 25, 26, 127, 254, 255});
}
int page_of(Rng &r) { return r.chance(60) ? 0 : int(r.below(8)); }
int column(Rng &r) {
    return r.chance(50) ? int(r.below(80)) : r.pick({0, 1, 39, 40, 78, 79, 80, 81, 128, 254, 255});
}

// The keys a program finds in the buffer, and how far its reads have consumed them. Steps
// that wait for a key are generated only while enough keys remain, so that no program waits
// forever.
struct KeyBuffer {
    std::vector<std::pair<uint8_t, uint8_t>> keys;
    size_t next = 0;
    size_t left() const { return keys.size() - next; }
    // Keys up to and including the next Enter, when all of them are plain characters that
    // DOS echoes as themselves (0 if there is no such line).
    size_t line() const {
        for (size_t i = next; i < keys.size(); i++) {
            uint8_t ch = keys[i].second;
            if (ch == '\r') return i - next + 1;
            if (ch == 0 || ch == 27) return 0;
        }
        return 0;
    }
    // Whether the next key suits a read with echo: DOSBox's console echoes Enter as CR LF
    // where DOS echoes CR, and takes Esc for the start of an ANSI sequence.
    bool echoes_next() const {
        return left() && keys[next].second != 0 && keys[next].second != 27 &&
               keys[next].second != '\r';
    }
};

KeyBuffer random_keys(Rng &r) {
    static const std::pair<uint8_t, uint8_t> pool[] = {
        {0x1E, 'a'},  {0x30, 'b'}, {0x2E, 'C'}, {0x02, '1'}, {0x39, ' '}, {0x1C, '\r'},
        {0x1C, '\r'}, {0x0E, 8},   {0x01, 27},  {0x0F, 9},   {0x48, 0},   {0x3B, 0},
        {0x4D, 0},    {0x15, 'y'}, {0x2D, 'x'}, {0x35, '/'},
    };
    KeyBuffer kb;
    if (r.chance(40)) return kb;
    size_t n = 1 + r.below(15);
    for (size_t i = 0; i < n; i++) kb.keys.push_back(pool[r.below(std::size(pool))]);
    return kb;
}

// The files of a program (names 0 to 3; name 4, MISSING.TXT, is never created) and the
// handles that may be open on them. DOSBox gives each open of a file its own buffered host
// file: what one handle writes reaches the others, and the file's size as they see it, only
// at its close, where DOS shares its buffers among all handles and the machine has one host
// file. So a file is opened (or created) only while no handle may have it open: each is
// created once, and an open of one that may be open names MISSING.TXT instead. A handle
// whose variable is overwritten stays open to the end; one closed through an odd handle
// number is taken to stay open too.
struct FileModel {
    bool created[5] = {};
    int open[5] = {};
    int held[2] = {-1, -1}; // the file in each handle variable, -1 for none or an error code

    int fresh(Rng &r) {
        int n = int(r.below(4));
        for (int i = 0; i < 4; i++, n = (n + 1) % 4)
            if (!created[n]) return created[n] = true, n;
        return -1;
    }
    // The name an open into a variable uses instead of name n, and what the variable holds.
    int open_into(int var, int n) {
        if (created[n] && open[n]) n = 4;
        held[var] = created[n] ? (open[n]++, n) : -1;
        return n;
    }
    void create_into(int var, int n) { held[var] = n, open[n]++; }
    void close(int var) {
        if (held[var] >= 0) open[held[var]]--;
        held[var] = -1;
    }
    // A duplicate replaces the handle in its variable; the original stays open.
    void duplicate(int var) {
        if (held[var] >= 0) open[held[var]]++;
    }
    void lose(int var) { held[var] = -1; }
};

// ---------------------------------------------------------------------------------------
// VELMOR programs: QWL blocks, print, out tty, files and graphics.

struct VelmorGen {
    Rng &r;
    KeyBuffer &kb;
    bool graphics = false;
    FileModel files;

    // A string literal.
    std::string literal(size_t n) {
        static const char chars[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;-+*/()[]<>=!?#";
        std::string s = "\"";
        for (size_t i = 0; i < n; i++) s += chars[r.below(sizeof chars - 1)];
        return s + "\"";
    }
    std::string short_literal() {
        return literal(r.chance(10) ? 0 : r.chance(80) ? 1 + r.below(12) : 60 + r.below(30));
    }
    static constexpr const char *kNames[] = {"\"A.TXT\"", "\"b.dat\"", "\"C\"", "\"LONGNAME.TXT\"",
                                             "\"MISSING.TXT\""};
    int name() { return int(r.below(r.chance(80) ? 4 : 5)); }
    std::string handle() { return r.chance(50) ? "h" : "g"; }
    static int var(const std::string &handle) { return handle == "h" ? 0 : 1; }
    // A byte for out tty: characters and the teletype's control codes.
    int tty_char() {
        return r.chance(70) ? int(32 + r.below(95)) : r.pick({0, 7, 8, 9, 10, 13, 13, 255, 176});
    }

    // PAUSE waits in real time in DOSBox, which the boot's time limit bounds: the pauses of a
    // program, their loops' counts multiplied in, come to at most about a second.
    uint32_t pause_budget = 30;

    std::string qwl_command(int depth, uint32_t repeats = 1) {
        switch (r.below(depth < 2 ? 16 : 15)) {
        case 0:
        case 1: {
            auto [x, y] = std::array{column(r), row(r)};
            return fmt("GO %d %d", x, y);
        }
        case 2: return "PRINT " + short_literal();
        case 3:
        case 4: {
            std::string text = literal(r.below(90));
            return "CENTRE " + text + fmt(" %d", row(r));
        }
        // The cursor's row is the window of CLREOL; below the screen, where UP from row 0
        // and DN from row 24 take it, DOSBox blanks rows outside it (see scroll_window).
        case 5: {
            auto [x, y] = std::array{column(r), int(r.below(kRows))};
            return fmt("GO %d %d CLREOL", x, y);
        }
        case 6: return "CLREOD";
        case 7: return r.chance(30) ? "CLRSCR" : "RT";
        case 8: return "LF";
        case 9: return "RT";
        case 10: return "UP";
        case 11: return "DN";
        // In mode 0x13 DOSBox hangs scrolling a window that starts right of column 39, and
        // these start at the cursor.
        case 12: return graphics ? "CLREOD" : "INSLIN";
        case 13: return graphics ? "CLREOD" : "DELLIN";
        case 14:
            if (!r.chance(20) || repeats > pause_budget) return "PAUSE 0";
            pause_budget -= repeats;
            return "PAUSE 1";
        default: {
            uint32_t count = 1 + r.below(r.chance(20) ? 90 : 4);
            std::string body = fmt("DO %u", count);
            for (uint32_t n = 1 + r.below(3); n > 0; n--)
                body += " " + qwl_command(depth + 1, repeats * count);
            return body + " ;";
        }
        }
    }

    std::string step() {
        switch (r.below(20)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
            std::string s = "QWL {";
            for (uint32_t n = 1 + r.below(8); n > 0; n--) s += " " + qwl_command(0);
            return s + " }";
        }
        case 5:
        case 6: {
            std::string s;
            for (uint32_t n = 1 + r.below(4); n > 0; n--) {
                s += s.empty() ? "print " : ", ";
                switch (r.below(3)) {
                case 0: {
                    auto [y, x] = std::array{r.pick({0, 1, 2, 12, 24, 25, 26, 200, 256}),
                                             r.pick({0, 1, 2, 40, 79, 80, 81, 82, 256})};
                    s += fmt("@(%d, %d)", y, x);
                    break;
                }
                case 1: s += "EoL"; break;
                default: s += short_literal();
                }
            }
            return s;
        }
        case 7:
        case 8: return fmt("out tty %d", tty_char());
        case 9:
            if (int n = files.fresh(r); n >= 0) {
                std::string h = handle();
                files.create_into(var(h), n);
                return "create(" + h + ") = " + kNames[n] + " ; out file(lg) " + h;
            }
            [[fallthrough]];
        case 10: {
            std::string h = handle();
            const char *how = r.chance(80) ? "open" : "data";
            int n = name();
            n = files.open_into(var(h), n);
            return std::string(how) + "(" + h + ") = " + kNames[n] + " ; out file(lg) " + h;
        }
        case 11: {
            // To a handle variable (when it holds a file: error codes 3 and 4 are AUX and PRN
            // to DOS, the console to DOSBox) or to an odd handle, also the console's.
            std::string h = handle();
            bool odd = r.chance(15);
            if (odd) files.lose(var(h));
            std::string s =
                odd ? h + fmt(" = %d ; ", r.pick({2, 19, 20, 255})) : "if " + h + " > 4 { ";
            int ch = int(32 + r.below(95));
            // Long runs as a loop: written out they would not fit the code area.
            uint32_t n = 1 + r.below(r.chance(20) ? 300 : 5);
            if (n > 5)
                s += fmt("for k = 1 to %u { out file(%s) %d } ; ", n, h.c_str(), ch);
            else
                for (; n > 0; n--) s += fmt("out file(%s) %d ; ", h.c_str(), ch);
            return s + "out file(lg) gpos(" + h + ", 0)" + (odd ? "" : " }");
        }
        case 12: {
            std::string h = handle();
            // Handles 0 to 4 are devices: a read of the console would wait for keys.
            if (r.chance(50))
                return "if " + h + " > 4 { in file(" + h +
                       ") c ; out file(lg) c ; out file(lg) eof }";
            return "if " + h + " > 4 { in chunk(" + h +
                   fmt(", %d) buf ; out file(lg) buf ; out file(lg) eof }",
                       r.pick({0, 1, 5, 64, 100}));
        }
        case 13: {
            std::string h = handle();
            std::string s;
            if (r.chance(70)) {
                s = fmt("seek(%s) = %d", h.c_str(), r.pick({0, 1, 5, 99, 1000}));
            } else {
                auto [by, to] = std::array{r.pick({2, 16, 100}), r.pick({0, 1, 3, 700})};
                s = fmt("seek(%s by %d) = %d", h.c_str(), by, to);
            }
            return s + " ; out file(lg) gpos(" + h + fmt(", %d)", r.pick({0, 0, 3}));
        }
        case 14: {
            std::string h = handle();
            switch (r.below(3)) {
            case 0: files.close(var(h)); return "close(" + h + ") = 1";
            case 1: return "eof(" + h + ") = 1 ; out file(lg) gpos(" + h + ", 0)";
            default: return "flush(" + h + ") = 1";
            }
        }
        case 15:
            if (r.chance(50)) {
                graphics = !graphics;
                return graphics ? "hgr" : "text";
            }
            if (graphics) {
                auto [x, y, colour] = std::array{
                    r.pick({0, 1, 160, 318, 319, 320, 400, 1000}),
                    r.pick({0, 1, 100, 198, 199, 200, 204, 205, 255, 256, 300}), int(r.below(256))};
                return fmt("hplot %d, %d, %d", x, y, colour);
            }
            return fmt("border %d", int(r.below(256)));
        case 16: {
            if (r.chance(50)) {
                auto [entry, red, green, blue] = std::array{int(r.below(256)), int(r.below(80)),
                                                            int(r.below(80)), int(r.below(256))};
                return fmt("out dac %d %d %d %d", entry, red, green, blue);
            }
            int entry = int(r.below(256));
            return fmt("in dac %d %s v ; out file(lg) v", entry,
                       r.chance(33)   ? "red"
                       : r.chance(50) ? "green"
                                      : "blue");
        }
        case 17:
            if (graphics) {
                std::array v{r.pick({0, 100, 316}),      r.pick({0, 50, 196}),
                             r.pick({1, 4, 8}),          r.pick({1, 4, 8}),
                             r.pick({0, 200, 316, 319}), r.pick({0, 150, 196, 199}),
                             r.pick({1, 4, 8}),          r.pick({1, 4, 8})};
                return fmt("hget ^blk, %d, %d, %d, %d ; hput ^blk, %d, %d, %d, %d", v[0], v[1],
                           v[2], v[3], v[4], v[5], v[6], v[7]);
            }
            return fmt("border %d", int(r.below(16)));
        case 18:
            if (kb.left() && r.chance(70)) {
                kb.next++;
                return "in tty c ; out file(lg) c";
            }
            return "v = poll tty ; out file(lg) v";
        default:
            if (r.chance(15)) {
                kb.next = kb.keys.size();
                return "flush tty";
            }
            return fmt("out tty %d", tty_char());
        }
    }
};

// ---------------------------------------------------------------------------------------
// Assembly programs: the int 0x10, 0x16 and 0x21 services called with chosen registers,
// their results logged (AX, BX, CX, DX, CF and ZF) and written to LOG.BIN at the end.

const char kAssemblyPrologue[] = R"(    cpu 8086
org 0x100
    jmp main
log:                            ; AX, BX, CX, DX and CF, ZF (in that order) into the log
    push bp
    pushf
    pop bp
    and bp, 0x41
    push di
    mov di, [logp]
    cmp di, logend
    jae .full
    mov [di], ax
    mov [di+2], bx
    mov [di+4], cx
    mov [di+6], dx
    mov [di+8], bp
    add di, 10
    mov [logp], di
.full:
    pop di
    pop bp
    ret
main:                           ; DX starts as the program's segment, which differs
    xor ax, ax
    xor bx, bx
    xor cx, cx
    xor dx, dx
    xor si, si
    xor di, di
    xor bp, bp
)";

const char kAssemblyEpilogue[] = R"(finish:
    mov ah, 0x3C
    xor cx, cx
    mov dx, logname
    int 0x21
    mov bx, ax
    mov ah, 0x40
    mov cx, [logp]
    sub cx, logbuf
    mov dx, logbuf
    int 0x21
    mov ah, 0x3E
    int 0x21
    mov ax, 0x4C00
    int 0x21
logname: db 'LOG.BIN', 0
name0: db 'A.TXT', 0
name1: db 'b.dat', 0
name2: db 'C', 0
name3: db 'LONGNAME.TXT', 0
name4: db 'MISSING.TXT', 0
dollar0: db 'Hello, world$'
dollar1: db 13, 10, 'two', 13, 10, '$'
dollar2: db 9, 'tab', 8, 8, 'x', 7, '$'
dollar3: db '$'
text13: db 'String of service 13', 13, 10, 'and', 8, 'more', 7, 9, 'tab', 13, 10
    times 60 db 'abcdefgh'
pairs13: db 'A', 0x1F, 'B', 0x2E, 13, 0x4F, 10, 0x70, 'C', 0x0E, 8, 0x07, 'D', 0x9C
    times 60 db 'e', 0x5A, ' ', 0x21
wbuf: times 6 db 'The quick brown fox jumps over the lazy dog. 0123456789'
dactable: times 128 db 0, 10, 20, 30, 40, 50
h0: dw 99
h1: dw 99
lbuf: db 0
    times 140 db 0
logp: dw logbuf
logbuf: times 5000 db 0
logend:
rbuf: times 1100 db 0
)";

struct AssemblyGen {
    Rng &r;
    KeyBuffer &kb;
    bool graphics = false;
    FileModel model;

    // A handle variable or an odd handle. Not 3 and 4, where DOS opens AUX and PRN and
    // DOSBox the console; and 0 and 1 are not closed, since DOS's console functions then
    // stop working in DOSBox but not in the machine.
    std::string handle_source(bool closing = false) {
        if (r.chance(75)) return r.chance(50) ? "[h0]" : "[h1]";
        if (closing) return fmt("%d", r.pick({2, 5, 6, 7, 19, 20, 255, 0xFFFF}));
        return fmt("%d", r.pick({0, 1, 2, 5, 6, 7, 19, 20, 255, 0xFFFF}));
    }
    // A handle that is not the console, for reads (which would wait on it) and, in mode
    // 0x13, writes (the console would draw glyphs).
    int label = 0;
    std::string guarded(const std::string &handle, const std::string &body) {
        label++;
        return "    mov bx, " + handle + "\n    cmp bx, 5\n    jb .skip" + std::to_string(label) +
               "\n" + body + ".skip" + std::to_string(label) + ":\n";
    }
    int tty_char() {
        return r.chance(70) ? int(32 + r.below(95)) : r.pick({0, 7, 8, 9, 10, 13, 13, 255, 176});
    }

    std::string video() {
        switch (r.below(12)) {
        case 0:
        case 1: {
            // The cursor of page 0 mostly, the one the teletype moves; any of the eight too.
            auto [page, y, x] = std::array{page_of(r), row(r), column(r)};
            return fmt("    mov ah, 2\n    mov bh, %d\n    mov dx, 0x%02X%02X\n    int 0x10\n",
                       page, y, x);
        }
        case 2:
            return fmt("    mov ah, 3\n    mov bh, %d\n    int 0x10\n    call log\n", page_of(r));
        case 3: {
            // Windows that DOSBox scrolls as a VGA BIOS does: where one starts below or
            // right of the screen, or the count exceeds its height, DOSBox writes outside it
            // (and hangs in mode 0x13); see scroll_window.
            int cols = graphics ? 40 : 80;
            int top = row(r), left = column(r), bottom = row(r), right = column(r);
            if (top <= bottom && top >= kRows) top = int(r.below(kRows));
            if (left <= right && left >= cols) left = int(r.below(uint32_t(cols)));
            int height = std::min(bottom, kRows - 1) - top + 1;
            int lines = r.chance(30) ? 0 : height > 0 ? 1 + int(r.below(uint32_t(height))) : 1;
            if (r.chance(20) && height > 0) lines = height;
            auto [fn, fill] = std::array{r.chance(50) ? 6 : 7, int(r.below(256))};
            return fmt("    mov ax, 0x%02X%02X\n    mov bh, 0x%02X\n    mov cx, 0x%02X%02X\n"
                       "    mov dx, 0x%02X%02X\n    int 0x10\n",
                       fn, lines, fill, top, left, bottom, right);
        }
        case 4:
        case 5: {
            int ch = r.chance(80) ? int(33 + r.below(94)) : r.pick({0, 7, 10, 13, 255});
            int count = r.pick({0, 1, 2, 5, 40, 79, 80, 81, 200, 2000, 2001, 4000});
            auto [fn, attribute] = std::array{r.chance(50) ? 9 : 10, int(r.below(256))};
            return fmt("    mov ax, 0x%02X%02X\n    mov bx, 0x%02X\n    mov cx, %d\n    int 0x10\n",
                       fn, ch, attribute, count);
        }
        case 6:
        case 7: {
            auto [ch, colour] = std::array{tty_char(), int(r.below(256))};
            return fmt("    mov ax, 0x0E%02X\n    mov bx, 0x%02X\n    int 0x10\n", ch, colour);
        }
        case 8: {
            int mode = int(r.below(4));
            const char *text = mode < 2 ? "text13" : "pairs13";
            int count = r.pick({0, 1, 5, 14, 30, 80, 200});
            auto [attribute, y, x] = std::array{int(r.below(256)), row(r), column(r)};
            return fmt(
                "    mov ax, 0x130%d\n    mov bx, 0x%02X\n    mov cx, %d\n    mov dx, 0x%02X%02X\n"
                "    mov bp, %s\n    int 0x10\n",
                mode, attribute, count, y, x, text);
        }
        case 9: {
            if (r.chance(60)) return "    mov ah, 0x0F\n    int 0x10\n    call log\n";
            // A mode set that keeps the memory shows, in the other mode, the VGA's planes as
            // that mode lays them out, which the machine does not model: it keeps the memory
            // only of the mode it is in.
            int mode = r.pick({3, 0x13, 0x80});
            mode = mode == 0x80 ? (graphics ? 0x93 : 0x83) : mode;
            graphics = (mode & 0x7F) == 0x13;
            return fmt("    mov ax, 0x%04X\n    int 0x10\n", mode);
        }
        default:
            switch (r.below(6)) {
            case 0:
                return fmt("    mov ax, 0x1001\n    mov bh, 0x%02X\n    int 0x10\n",
                           int(r.below(256)));
            case 1: return "    mov ax, 0x1008\n    int 0x10\n    call log\n";
            case 2: {
                auto [entry, red, green_blue] =
                    std::array{r.pick({0, 1, 7, 15, 16, 200, 255, 256, 300}), int(r.below(256)),
                               int(r.below(65536))};
                return fmt(
                    "    mov ax, 0x1010\n    mov bx, %d\n    mov dh, 0x%02X\n    mov cx, 0x%04X\n"
                    "    int 0x10\n",
                    entry, red, green_blue);
            }
            case 3:
                return fmt("    mov ax, 0x1015\n    mov bx, %d\n    int 0x10\n    call log\n",
                           r.pick({0, 1, 7, 15, 16, 63, 64, 200, 255}));
            case 4: {
                auto [first, count] =
                    std::array{r.pick({0, 1, 100, 250, 255}), r.pick({0, 1, 2, 10, 100, 256})};
                return fmt(
                    "    mov ax, 0x1012\n    mov bx, %d\n    mov cx, %d\n    mov dx, dactable\n"
                    "    int 0x10\n",
                    first, count);
            }
            default: {
                auto [first, count] =
                    std::array{r.pick({0, 1, 100, 255}), r.pick({0, 1, 3, 100, 256})};
                return fmt(
                    "    mov ax, 0x1017\n    mov bx, %d\n    mov cx, %d\n    mov dx, rbuf\n"
                    "    int 0x10\n    mov ax, [rbuf]\n    mov bx, [rbuf+2]\n    mov cx, [rbuf+4]\n"
                    "    mov dx, [rbuf+6]\n    call log\n",
                    first, count);
            }
            }
        }
    }

    std::string console() {
        switch (r.below(9)) {
        case 0:
        case 1: {
            int ch = tty_char();
            if (ch == 10 || ch == 13)
                return "    mov ah, 2\n    mov dl, 13\n    int 0x21\n    mov dl, 10\n    int "
                       "0x21\n";
            return fmt("    mov ah, 2\n    mov dl, %d\n    int 0x21\n", ch);
        }
        case 2:
            // DOS returns AL = '$' here, DOSBox 0.74 leaves AL alone: AX is not logged.
            return fmt("    mov ah, 9\n    mov dx, dollar%d\n    int 0x21\n    xor ax, ax\n",
                       int(r.below(4)));
        case 3:
            if (r.chance(40)) {
                // DL = 0xFF would be a read.
                int ch = tty_char();
                if (ch == 10) ch = 13;
                if (ch == 0xFF) ch = 0xFE;
                return fmt("    mov ah, 6\n    mov dl, %d\n    int 0x21\n    call log\n", ch);
            }
            {
                // An extended key takes two calls, as in case 4: its scan code would stay
                // pending, and the next read whose key the generator chose would get it.
                std::string s = "    mov ah, 6\n    mov dl, 0xFF\n    int 0x21\n    call log\n";
                bool extended = kb.left() && kb.keys[kb.next++].second == 0;
                return extended ? s + s : s;
            }
        case 4: {
            // A character with echo (1) or without (7, 8); an extended key takes two calls.
            int fn = r.pick({1, 7, 8});
            if (fn == 1 ? !kb.echoes_next() : !kb.left())
                return "    mov ah, 0x0B\n    int 0x21\n    call log\n";
            bool extended = kb.keys[kb.next++].second == 0;
            std::string s = fmt("    mov ah, %d\n    int 0x21\n    call log\n", fn);
            return extended ? s + s : s;
        }
        case 5: {
            // A line that fills the buffer differs: DOS keeps size - 1 characters and the
            // Enter, DOSBox takes one character more and then refuses the Enter (and waits).
            // So the buffer is larger than the line.
            size_t n = kb.line();
            int size = r.chance(10) ? 0 : int(n) + r.pick({0, 1, 5, 100});
            if (size && !n) return "    mov ah, 0x0B\n    int 0x21\n    call log\n";
            if (size) kb.next += n;
            return fmt("    mov byte [lbuf], %d\n    mov ah, 0x0A\n    mov dx, lbuf\n    int 0x21\n"
                       "    mov ax, [lbuf]\n    mov bx, [lbuf+2]\n    mov cx, [lbuf+4]\n"
                       "    mov dx, [lbuf+6]\n    call log\n",
                       size);
        }
        case 6:
            if (r.chance(50)) {
                kb.next = kb.keys.size();
                return r.chance(50)
                           ? "    mov ax, 0x0C00\n    int 0x21\n    call log\n"
                           : "    mov ax, 0x0C06\n    mov dl, 0xFF\n    int 0x21\n    call log\n";
            }
            return "    mov ah, 0x0B\n    int 0x21\n    call log\n";
        default: {
            // The keyboard BIOS: a wait for a key while one is left, else a poll.
            int fn = r.pick({0, 0x10, 1, 0x11, 2});
            if ((fn == 0 || fn == 0x10) && !kb.left()) fn++;
            if (fn == 0 || fn == 0x10) kb.next++;
            return fmt("    mov ah, 0x%02X\n    int 0x16\n    call log\n", fn);
        }
        }
    }

    std::string files() {
        std::string h = r.chance(50) ? "[h1]" : "[h0]";
        int var = h == "[h0]" ? 0 : 1;
        switch (r.below(8)) {
        case 0:
            if (int n = model.fresh(r); n >= 0) {
                model.create_into(var, n);
                return fmt("    mov ah, 0x3C\n    mov cx, %d\n    mov dx, name%d\n    int 0x21\n"
                           "    call log\n    mov %s, ax\n",
                           r.pick({0, 0, 0, 1, 2, 0x20}), n, h.c_str());
            }
            [[fallthrough]];
        case 1: {
            int access = r.pick({0, 1, 2, 2, 0x40, 0x42});
            int n = model.open_into(var, int(r.below(5)));
            return fmt("    mov ax, 0x3D%02X\n    mov dx, name%d\n    int 0x21\n    call log\n"
                       "    mov %s, ax\n",
                       access, n, h.c_str());
        }
        case 2: {
            std::string handle = r.chance(85) ? h : handle_source(true);
            if (handle == "[h0]" || handle == "[h1]") model.close(handle == "[h0]" ? 0 : 1);
            return fmt("    mov ah, 0x3E\n    mov bx, %s\n    int 0x21\n    call log\n",
                       handle.c_str());
        }
        case 3: {
            std::string src = handle_source();
            return guarded(src,
                           fmt("    mov ah, 0x3F\n    mov cx, %d\n    mov dx, rbuf\n    int 0x21\n"
                               "    call log\n    mov cx, ax\n    mov ax, [rbuf]\n    call log\n",
                               r.pick({0, 1, 2, 7, 64, 100, 1000})));
        }
        case 4:
        case 5: {
            int count = r.pick({0, 1, 3, 10, 55, 300});
            std::string body =
                fmt("    mov ah, 0x40\n    mov cx, %d\n    mov dx, %s\n    int 0x21\n"
                    "    call log\n",
                    count, r.chance(20) ? "rbuf" : "wbuf");
            std::string src = handle_source();
            if (src == "[h0]" || src == "[h1]" || r.chance(50)) return guarded(src, body);
            return "    mov bx, " + src + "\n" + body;
        }
        case 6: {
            int offset = r.pick({0, 1, 5, 10, 100, 1000, 65535, 65536 + 10, -1, -5, -100});
            int how = r.pick({0, 1, 2});
            std::string handle = r.chance(90) ? h : handle_source();
            return fmt(
                "    mov ax, 0x42%02X\n    mov bx, %s\n    mov cx, 0x%04X\n    mov dx, 0x%04X\n"
                "    int 0x21\n    call log\n",
                how, handle.c_str(), (offset >> 16) & 0xFFFF, offset & 0xFFFF);
        }
        default:
            model.duplicate(var);
            return guarded(h, fmt("    mov ah, 0x45\n    int 0x21\n    call log\n    mov %s, ax\n",
                                  h.c_str()));
        }
    }

    std::string step() {
        switch (r.below(10)) {
        case 0:
        case 1:
        case 2:
        case 3: return video();
        case 4:
        case 5:
        case 6: return console();
        default: return files();
        }
    }
};

} // namespace

Program generate(uint32_t seed) {
    Rng r(seed);
    Program p;
    p.seed = seed;
    p.kind = seed % 2 ? Kind::Assembly : Kind::Velmor;
    KeyBuffer kb = random_keys(r);
    p.keys = kb.keys;
    uint32_t steps = 1 + r.below(r.chance(20) ? 60 : 20);
    if (p.kind == Kind::Velmor) {
        VelmorGen g{r, kb, false, {}};
        for (uint32_t i = 0; i < steps; i++) p.steps.push_back(g.step());
    } else {
        AssemblyGen g{r, kb, false, {}, 0};
        for (uint32_t i = 0; i < steps; i++) p.steps.push_back(g.step());
    }
    return p;
}

std::string source(const Program &p) {
    std::string s;
    if (p.kind == Kind::Velmor) {
        s = fmt("NB generated program, seed %u\n", p.seed);
        // blk is an array for hget and hput, buf one for reads: arrays are in the image, so
        // an hput of more than the hget filled puts zeros in both machines, where free memory
        // would hold what DOS left there.
        // The handle variables start as no handle: closing handle 0 would stop DOS's console
        // functions in DOSBox but not in the machine.
        s += "*h = 99 ; *g = 99 ; *c = 0 ; *v = 0 ; *lg = 0 ; *k = 0 ;\n";
        s += "*buf * 80 = 0 ; *blk * 64 = 0 ;\n";
        s += "create(lg) = \"LOG.TXT\" ;\n";
        for (const std::string &step : p.steps) s += step + " ;\n";
        return s + "FIN\n";
    }
    s = fmt("; generated program, seed %u\n", p.seed) + kAssemblyPrologue;
    for (size_t i = 0; i < p.steps.size(); i++) s += fmt("; step %zu\n", i + 1) + p.steps[i];
    return s + "    jmp finish\n" + kAssemblyEpilogue;
}

} // namespace differential
