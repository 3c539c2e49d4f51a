// The debugger's commands, one table; each takes the rest of its line. Addresses are offsets
// in the program's segment unless written SEGMENT:OFFSET.
#include "machine/tools/debugger.h"

#include "common/disassemble.h"
#include "common/hex.h"
#include "machine/core/core.h"
#include "machine/screen/text.h"
#include "machine/tools/debugger_internal.h"
#include "machine/tools/trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace vm {

namespace {

// A number as the commands take it: decimal (with a sign), 0x1F or 1Fh in hexadecimal, 'c'
// for a character. Whole numbers only; false if it is none of these or beyond 32 bits.
bool parse_integer(const std::string &text, long &out) {
    // A working copy, because the sign is cut off before the digits are parsed.
    std::string s = text;
    // Tested before the sign, so '-' in quotes is the character 45 and not a minus. The cast to
    // unsigned char keeps characters above 127 positive: 'A' gives 65, and a byte 0xE9 gives 233
    // rather than a negative number.
    if (s.size() == 3 && s[0] == '\'' && s[2] == '\'') {
        out = (unsigned char)s[1];
        return true;
    }
    // The sign may stand before either base: -0x10 loses its minus, parses as 16 and comes back as
    // -16.
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s = s.substr(1);
    long v;
    // Ten characters, counted after the sign, are enough for 4294967295 and for 0xFFFFFFFF; longer
    // text never reaches parse_number. The last test turns away ten-digit numbers such as
    // 9999999999. out is written only on success, so a caller's default survives a failure.
    if (s.size() > 10 || !parse_number(s, v) || v > 0xFFFFFFFFL) return false;
    out = negative ? -v : v;
    return true;
}

// An address: OFFSET in the program's segment, or SEGMENT:OFFSET, in hexadecimal.
bool parse_address(const std::string &text, uint16_t &segment, uint16_t &offset) {
    // Reads one half of an address. 0x12, 12h and 12 all give 0x12, for the digits are hexadecimal
    // with or without a mark, unlike in parse_integer. out stays as it was on failure.
    auto hexword = [](std::string s, uint16_t &out) {
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
        if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) s.pop_back();
        // At most four digits remain here, so v cannot exceed 0xFFFF and the cast below loses
        // nothing. An empty half, as in ":0123", fails here too.
        if (s.empty() || s.size() > 4) return false;
        unsigned v = 0;
        for (char ch : s) {
            if (!std::isxdigit((unsigned char)ch)) return false;
            // "1F" goes 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
            v = v * 16 +
                unsigned(std::isdigit((unsigned char)ch) ? ch - '0' : std::tolower(ch) - 'a' + 10);
        }
        out = uint16_t(v);
        return true;
    };
    // segment is written even when the parse then fails: to the program's segment at once, and to
    // the typed one if only the offset is bad. A caller that falls back to something else has to
    // set it again, as examine does.
    size_t colon = text.find(':');
    segment = kProgramSegment;
    if (colon == std::string::npos) return hexword(text, offset);
    return hexword(text.substr(0, colon), segment) && hexword(text.substr(colon + 1), offset);
}

// A word read as signed 8.8 fixed point: 0x0180 is 384 / 256 = 1.5, and 0xFF80 is -128 / 256 =
// -0.5. Eight decimals show every value exactly, as the smallest step, 1 / 256, is 0.00390625.
std::string fixed_point(uint16_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.8f", int16_t(v) / 256.0);
    std::string s = buf;
    // The search for a character other than 0 stops at the decimal point at the latest, so zeros
    // of the whole part stay: "100.00000000" becomes "100." and then "100".
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

} // namespace

// A variable, array element or argument a command names.
struct Debugger::Place {
    std::string name;
    uint16_t segment = kProgramSegment, address = 0;
    uint16_t room = 2; // bytes that belong to it from address on
    // When set, value holds the number the name stands for. resolve refuses such a name to a
    // caller that means to write.
    bool constant = false;
    int value = 0;
};

// The commands, as functions of the debugger and the rest of their line. Each returns
// whether the debugger stays at its prompt.
struct DebuggerCommands {
    using Handler = bool (*)(Debugger &, const std::string &format, const std::string &args);
    // One row of the table. alias is "" where there is none, never null within a named row,
    // because the lookup and help both read its first character. A null name marks the end.
    struct Command {
        const char *name, *alias, *usage, *help;
        Handler run;
    };
    static const Command kCommands[];

    // NAME, NAME[INDEX] (a byte offset, as in the program) or #K, argument K of the routine
    // the program is in.
    static bool resolve(Debugger &d, const std::string &text, Debugger::Place &p, bool write) {
        Core &c = d.machine_.internals();
        std::string name = text;
        // -1 means that no index was written, which is not the same as [0]: arguments and
        // constants refuse any index at all, even 0.
        long index = -1;
        size_t bracket = text.find('[');
        if (bracket != std::string::npos) {
            // The closing bracket is tested first; it makes sure the length below cannot go under
            // zero. In "A[3]" the bracket is at 1 and the size is 4, so one character, "3", is
            // taken from position 2.
            if (text.back() != ']' ||
                !parse_integer(text.substr(bracket + 1, text.size() - bracket - 2), index) ||
                index < 0) {
                d.error("an index is a whole number from 0: " + text);
                return false;
            }
            name = text.substr(0, bracket);
        }
        // The name kept is the text as typed, index included, while the lookups below use it
        // without the index.
        p.name = text;
        if (name.size() > 1 && name[0] == '#') {
            long k;
            if (!parse_integer(name.substr(1), k) || k < 0 || k >= kMostArguments || index >= 0) {
                d.error("an argument is #0 to #" + std::to_string(kMostArguments - 1));
                return false;
            }
            // Of the frame that frame, up and down selected: the innermost unless they moved.
            std::vector<Debugger::Frame> frames = d.frames_now();
            // The frames are worked out anew at each call, so the selected number may lie past the
            // end of the list by now; it is checked before it is used as an index.
            if (d.selected_ >= frames.size() || !frames[d.selected_].recognised) {
                d.error("the program is in no VELMOR routine whose frame can be recognised: " +
                        name + " is an argument of one");
                return false;
            }
            // Arguments lie in the stack segment, one word each, going down from the frame's bp:
            // with bp 0x0100, #0 is at 0x0100 and #2 at 0x00FC. room keeps its default of 2.
            p.segment = c.cpu.seg[cpu::SS];
            p.address = uint16_t(frames[d.selected_].bp - 2 * k);
            return true;
        }
        if (!d.map_) {
            d.error("no map: variables are known by name only with --map");
            return false;
        }
        // Variables are looked up before constants, so a variable wins if both have the name.
        if (const MapVariable *v = d.map_->variable(name)) {
            // No index means byte 0. Indexes count bytes, so in a variable of 6 bytes the words
            // start at 0, 2 and 4.
            long at = index < 0 ? 0 : index;
            if (at >= v->size) {
                d.error("index " + std::to_string(at) + " is beyond " + name + ", which has " +
                        std::to_string(v->size) + " bytes");
                return false;
            }
            // room tells the callers whether a whole word fits. In a variable of 5 bytes index 3
            // leaves 2 bytes and index 4 leaves only 1; reading or writing a word there would
            // touch whatever follows the variable.
            p.address = uint16_t(v->address + at);
            p.room = uint16_t(std::min<long>(2, v->size - at));
            return true;
        }
        if (const MapConstant *k = d.map_->constant(name)) {
            // Both uses are refused with the same message: a constant can be neither written nor
            // indexed.
            if (write || index >= 0) {
                d.error(name + " is a constant");
                return false;
            }
            p.constant = true;
            p.value = k->value;
            p.address = k->address;
            return true;
        }
        d.error("no variable " + name + " in the map");
        return false;
    }

    // A word or byte in a format of print: /d /u /x /f /c, or none.
    static std::string shown(uint16_t v, char f, bool byte) {
        // For a byte the caller passes its value in the low half of v, with byte set; this picks
        // the signed range and the number of hexadecimal digits.
        switch (f) {
        // The same bits give different numbers by width: 0x00FF is -1 as a byte and 255 as a word.
        case 'd': return std::to_string(byte ? int8_t(v) : int16_t(v));
        case 'u':
        case 'b': return std::to_string(v);
        case 'x': return "0x" + hex(v, byte ? 2 : 4);
        case 'f': return fixed_point(v);
        case 'c': {
            // quoted_text does any escaping. Its double quotes are taken off and single ones put
            // round what is left, which may be longer than one character.
            std::string q = quoted_text(std::string(1, char(v)));
            return "'" + q.substr(1, q.size() - 2) + "'";
        }
        default: {
            // Without a format a word whose top bit is set is shown both ways: 0xFFFF gives "65535
            // (-1)". A byte gets the unsigned number alone.
            std::string text = std::to_string(v);
            if (!byte && v >= 0x8000) text += " (" + std::to_string(int16_t(v)) + ")";
            return text;
        }
        }
    }

    // The zero-terminated text at an address, at most 256 characters.
    static std::string text_at(Debugger &d, uint16_t at) {
        std::string s;
        // The limit ends the loop where no zero byte follows, for instance when the variable holds
        // no address of a text. The address wraps at 0xFFFF to the start of the segment.
        for (uint16_t i = 0; i < 256; i++) {
            uint8_t ch = d.peek(uint16_t(at + i));
            if (!ch) break;
            s += char(ch);
        }
        return quoted_text(s);
    }

    // A variable longer than a word, whole: its words (or bytes, with /b or /c or an odd
    // size), at most kMostElements of them, runs of one value folded as gdb does.
    static std::string array_text(Debugger &d, const ExpressionValue &v, char f) {
        constexpr uint32_t kMostElements = 200, kFoldedRun = 10;
        // An odd size is shown in bytes, since halving it would drop the last one: 5 bytes make 5
        // elements, not 2 words.
        bool bytes = f == 'b' || f == 'c' || v.room % 2;
        // count is the full number of elements. items below may hold fewer, and the difference
        // decides whether "..." is added.
        uint32_t step = bytes ? 1 : 2, count = v.room / step;
        std::vector<uint16_t> items;
        for (uint32_t i = 0; i < std::min(count, kMostElements); i++) {
            uint16_t at = uint16_t(v.address + i * step);
            // Words are stored low byte first: the bytes 34 12 make 0x1234. The address of the
            // second byte wraps within the segment.
            items.push_back(bytes ? d.peek(at)
                                  : uint16_t(d.peek(at) | d.peek(uint16_t(at + 1)) << 8));
        }
        std::string out = "{";
        for (size_t i = 0; i < items.size();) {
            size_t run = 1;
            while (i + run < items.size() && items[i + run] == items[i]) run++;
            if (i) out += ", ";
            // Twelve zeros and a 7 are shown as {0 <repeats 12 times>, 7}. A run shorter than ten
            // is written out one element at a time; the rest of it is measured again on each turn
            // but can only be shorter, so it is never folded halfway.
            if (run >= kFoldedRun) {
                out += shown(items[i], f, bytes) + " <repeats " + std::to_string(run) + " times>";
                i += run;
            } else {
                out += shown(items[i], f, bytes);
                i++;
            }
        }
        if (count > items.size()) out += "...";
        return out + "}";
    }

    // Says the error itself, so print and display only have to return. The empty format is let
    // through before strchr is asked.
    static bool valid_format(Debugger &d, const std::string &format) {
        if (format.size() > 1 || (!format.empty() && !std::strchr("duxfcsb", format[0]))) {
            d.error("print's formats are /d /u /x /f /c /s /b, not /" + format);
            return false;
        }
        return true;
    }

    // The text print shows for an expression, or "" after an error was said.
    static std::string value_text(Debugger &d, const std::string &format, const std::string &expr) {
        std::string error;
        // The value and the place come from one evaluation; the cases below choose between them by
        // format and by the size of the place.
        std::optional<ExpressionValue> v = d.evaluate(expr, error);
        if (!v) return d.error(error), "";
        char f = format.empty() ? 0 : format[0];
        bool byte = f == 'b' || f == 'c';
        // Comes before the array case, so with /s the value is taken as the address of a text
        // whatever the size of the variable.
        if (f == 's') return text_at(d, v->value);
        if (v->variable && v->room > 2) return array_text(d, *v, f);
        // At the last byte of a variable of odd size a word would take in a byte that belongs to
        // something else. /b has no such trouble, and neither has a plain value, which has no
        // place.
        if (!byte && v->place && v->room < 2)
            return d.error(expr + " has one byte left: use print/b"), "";
        // With /b or /c a place is read again as a single byte from its own segment, which may be
        // the stack's. A computed value gives its low byte: 0x1234 becomes 0x34, or 52.
        uint16_t word =
            byte ? (v->place ? d.peek_at(v->segment, v->address) : v->value & 0xFF) : v->value;
        return shown(word, f, byte);
    }

    static bool print(Debugger &d, const std::string &format, const std::string &args) {
        if (args.empty()) return d.error("print needs an expression (see help)"), true;
        if (!valid_format(d, format)) return true;
        std::string text = value_text(d, format, args);
        // An empty text means that value_text has already reported an error. A successful one is
        // never empty: even an empty string comes back with its quotes.
        if (!text.empty()) d.say(args + " = " + text);
        return true;
    }

    static bool set(Debugger &d, const std::string &format, const std::string &args) {
        std::string rest = args;
        // "set var A = 1" and "set A = 1" are the same command.
        if (rest.rfind("var ", 0) == 0) rest = trim(rest.substr(4));
        // The first '=' divides the line, so the value may contain further ones but the target may
        // not.
        size_t eq = rest.find('=');
        if (eq == std::string::npos) return d.error("set needs NAME = VALUE"), true;
        std::string target = trim(rest.substr(0, eq)), text = trim(rest.substr(eq + 1));
        // Branches off before the value is parsed, because a quoted text is not evaluated as an
        // expression.
        if (format == "s") return set_text(d, target, text);
        if (!format.empty() && format != "b")
            return d.error("set takes /b for a byte or /s for text, not /" + format), true;
        bool byte = format == "b";
        long v;
        std::string error;
        if (parse_integer(text, v)) { // a number alone is checked against the room it goes to
            // The range takes both signed and unsigned ways of writing a value: -1 and 255 store
            // the same byte, -1 and 65535 the same word. With /b, 300 is refused here.
            if (v < (byte ? -128 : -32768) || v > (byte ? 255 : 65535))
                return d.error(std::string("not a ") + (byte ? "byte" : "word") + " value: " +
                               text + " (a number, 0x1F, 'c' or an 8.8 fraction such as 1.5)"),
                       true;
        } else if (std::optional<ExpressionValue> value = d.evaluate(text, error)) {
            v = value->value;
        } else {
            return d.error(error), true;
        }
        // Asked before the target is evaluated, so that a constant gets its own message and not
        // the general one about values and places.
        if (d.map_ && d.map_->constant(target)) return d.error(target + " is a constant"), true;
        // The target is an expression too, evaluated for its place rather than its value. The new
        // value has been computed by now, so A = A + 1 uses the old A.
        std::optional<ExpressionValue> place = d.evaluate(target, error);
        if (!place) return d.error(error), true;
        if (!place->place)
            return d.error("cannot store to " + target +
                           ": it is a value, not a place (a variable, an element, an argument "
                           "or what a pointer points at)"),
                   true;
        // Storing a word where one byte is left would overwrite the first byte after the variable,
        // so nothing is written at all.
        if (!byte && place->room < 2)
            return d.error(target + " has one byte left: use set/b"), true;
        Core &c = d.machine_.internals();
        // The low byte goes first. For the second the offset is increased before it is made
        // linear, so it wraps within the segment instead of running into the next.
        c.write8(c.linear(place->segment, place->address), uint8_t(v));
        if (!byte)
            c.write8(c.linear(place->segment, uint16_t(place->address + 1)), uint8_t(v >> 8));
        d.snapshot_watches(); // a change made here is no change the program made
        d.state_changed();
        // The target is read back from memory, so what is shown is what was stored, in the width
        // that was used.
        return print(d, byte ? "b" : "", target);
    }

    // set/s NAME = "TEXT": the zero-terminated text at the address the variable holds is
    // overwritten in place, so the new text may be no longer than the one there now.
    static bool set_text(Debugger &d, const std::string &target, const std::string &quoted) {
        // The length is tested because a single quote mark is both the first and the last
        // character of its text.
        if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
            return d.error("set/s needs NAME = \"TEXT\""), true;
        std::string text = quoted.substr(1, quoted.size() - 2);
        Debugger::Place p;
        // The target is a name here, not an expression. Passing true for write turns constants
        // away.
        if (!resolve(d, target, p, true)) return true;
        if (p.room < 2) return d.error(target + " has one byte left: it holds no address"), true;
        // The word the variable holds is the address of the text. The variable itself is not
        // changed, only the bytes it points at.
        uint16_t at = uint16_t(d.peek_at(p.segment, p.address) |
                               d.peek_at(p.segment, uint16_t(p.address + 1)) << 8);
        // Counts the characters before the terminating zero, at most 256. This is all the space
        // known to belong to the text, since nothing records how long it was at first.
        size_t room = 0;
        while (room < 256 && d.peek(uint16_t(at + room))) room++;
        // The new text may be equally long, as the old zero's place is reused. A shorter one moves
        // the zero forward: after "HI" has replaced "HELLO", the next text may have no more than 2
        // characters.
        if (text.size() > room)
            return d.error("the text " + target + " holds has " + std::to_string(room) +
                           " characters: the new one may have no more"),
                   true;
        Core &c = d.machine_.internals();
        // The loop runs one past the last character to write the zero: "HI" stores three bytes.
        for (size_t i = 0; i <= text.size(); i++)
            c.write8(c.linear(kProgramSegment, uint16_t(at + i)),
                     i < text.size() ? uint8_t(text[i]) : 0);
        d.snapshot_watches();
        d.state_changed();
        return print(d, "s", target);
    }

    // "EXPR if CONDITION": the condition parsed, or false after an error was said.
    static bool split_condition(Debugger &d, std::string &text, std::optional<Expression> &cond) {
        // The spaces added at both ends let "if" be found at the very start. "if A" becomes " if A
        // ", which leaves an empty text, and location then takes the current address. A name that
        // merely contains "if" does not match.
        std::string padded = " " + text + " ";
        size_t at = padded.find(" if ");
        if (at == std::string::npos) return true;
        // For "7 if X" the padded text is " 7 if X " and the match is at 2: from 6 on comes the
        // condition "X", and before it the location "7".
        std::string condition = trim(padded.substr(at + 4));
        text = trim(padded.substr(0, at));
        std::string error;
        // The condition is only parsed here, not evaluated. On failure cond is left empty, and
        // that is what the return value reports.
        cond = Expression::parse(condition, d.map_, error);
        if (!cond) d.error("in the condition " + condition + ": " + error);
        return cond.has_value();
    }

    static bool watch(Debugger &d, const std::string &format, const std::string &args) {
        if (args.empty()) return d.error("watch needs an expression"), true;
        if (!format.empty() && format != "b")
            return d.error("watch takes /b for a byte, not /" + format), true;
        std::string text = args, error;
        // The number is taken from next_id_ but not used up yet: each refusal below returns before
        // next_id_ goes up, so a failed command leaves no gap.
        Debugger::Watch w{d.next_id_, "", {}, true, 0, 2, {}, 0, "", {}, 0, 0};
        if (!split_condition(d, text, w.condition)) return true;
        w.expression = Expression::parse(text, d.map_, error);
        if (!w.expression) return d.error(error), true;
        // Evaluated once now, so that an expression without a value at this moment is refused at
        // once. The result also tells whether a piece of memory or a computed value is watched.
        std::optional<ExpressionValue> v = d.evaluate(text, error);
        if (!v) return d.error(error), true;
        w.name = text;
        w.place = v->place;
        if (v->place) {
            // A watch keeps an offset but no segment, so a place in another segment, such as the
            // argument #0, cannot be described by it.
            if (v->segment != kProgramSegment)
                return d.error("only the program's segment can be watched: the stack is elsewhere"),
                       true;
            w.address = v->address;
            // One byte with /b or where only one is left, otherwise a word.
            w.size = uint16_t(format == "b" || v->room < 2 ? 1 : 2);
            // A variable longer than a word is watched as a whole, up to 4096 bytes, even if /b
            // was given: an array of 100 bytes sets the size to 100.
            if (v->variable && v->room > 2) w.size = uint16_t(std::min<uint32_t>(v->room, 4096));
        }
        // Watches and breakpoints draw on the same counter, so a number names one thing and
        // delete, condition and ignore need not ask which kind is meant.
        d.next_id_++;
        d.watches_.push_back(std::move(w));
        // Taken after the new watch has joined the list, so that it is included. The message reads
        // its value from the stored copy, because w has been moved from.
        d.snapshot_watches();
        const Debugger::Watch &added = d.watches_.back();
        d.say("watch " + std::to_string(added.id) + ": " + added.name +
              (added.place ? " at " + hex(added.address, 4)
                           : ", its value " + std::to_string(added.seen_value)) +
              (added.condition ? " if " + added.condition->text() : ""));
        return true;
    }

    // The addresses a location names and how a breakpoint there is described; false after an
    // error was said.
    static bool location(Debugger &d, const std::string &args, std::vector<uint16_t> &at,
                         std::string &what) {
        // The cases below are tried in order: label, *address, number, then name. A word that
        // reads as a positive number is therefore a source line and never a routine.
        std::vector<std::string> w = words(args);
        long n;
        if (w.empty()) {
            // No location means the instruction the program is about to run.
            at.push_back(d.machine_.internals().cpu.ip);
            what = "address " + hex(at[0], 4);
        } else if (w.size() == 2 && w[0] == "label") {
            if (!d.map_) return d.error("no map: labels are known only with --map"), false;
            if (!parse_integer(w[1], n)) return d.error("a label is a number: " + w[1]), false;
            const MapLabel *l = d.map_->label(int(n));
            if (!l) return d.error("no label " + w[1] + " in the map"), false;
            at.push_back(l->address);
            what = "label " + w[1];
        } else if (w.size() == 1 && w[0][0] == '*') {
            // Breakpoints hold bare offsets, so an address with another segment is refused rather
            // than cut down to its offset. *0123 means 0x0123, also without a mark.
            uint16_t segment, offset;
            if (!parse_address(w[0].substr(1), segment, offset) || segment != kProgramSegment)
                return d.error("an address is *OFFSET in hexadecimal in the program's "
                               "segment, e.g. *0123"),
                       false;
            at.push_back(offset);
            what = "address " + hex(offset, 4);
        } else if (w.size() == 1 && parse_integer(w[0], n) && n > 0) {
            if (!d.map_) return d.error("no map: source lines are known only with --map"), false;
            // One line can hold the starts of several statements. All their addresses go into the
            // one breakpoint, which is why at is a vector.
            at = d.map_->line_addresses(int(n));
            if (at.empty()) return d.error("no statement starts on line " + w[0]), false;
            what = "line " + w[0];
        } else if (w.size() == 1 || (w.size() == 2 && w[0] == "should")) {
            // A watcher is the routine "should VARIABLE".
            std::string name = w.size() == 1 ? w[0] : "should " + w[1];
            // 0 and negative numbers come this far as well, since they are no line numbers, and
            // are looked up as names.
            if (!d.map_) return d.error("no map: routines are known only with --map"), false;
            const MapRoutine *r = d.map_->routine(name);
            if (!r) return d.error("no routine " + name + " in the map"), false;
            at.push_back(r->address);
            what = "routine " + name;
        } else {
            return d.error("break LINE, break ROUTINE, break label NUMBER or break *ADDRESS"),
                   false;
        }
        return true;
    }

    static bool set_breakpoint(Debugger &d, const std::string &args, bool temporary) {
        std::string text = args, what;
        Debugger::Breakpoint b{d.next_id_, {}, "", 0, temporary, {}, 0};
        // The condition is cut off first, so that location sees nothing but the place. Both steps
        // report their own errors and come before next_id_ is used up.
        if (!split_condition(d, text, b.condition)) return true;
        if (!location(d, text, b.addresses, b.what)) return true;
        d.next_id_++;
        d.breakpoints_.push_back(b);
        d.say(breakpoint_line(d, d.breakpoints_.back()));
        return true;
    }
    static bool brk(Debugger &d, const std::string &, const std::string &args) {
        return set_breakpoint(d, args, false);
    }
    static bool tbreak(Debugger &d, const std::string &, const std::string &args) {
        return set_breakpoint(d, args, true);
    }

    // "breakpoint 2 at 1000:0123  line 7:1: ...", the statements of a line below it.
    static std::string breakpoint_line(Debugger &d, const Debugger::Breakpoint &b) {
        // addresses has at least one entry: location returns true only after it has put one there.
        std::string kind = b.temporary ? "temporary breakpoint " : "breakpoint ";
        std::string line = kind + std::to_string(b.id) + " at " + d.where(b.addresses[0]);
        for (size_t i = 1; i < b.addresses.size(); i++)
            line += "\n    and " + d.where(b.addresses[i]);
        if (b.condition) line += "\n    if " + b.condition->text();
        return line;
    }

    static bool remove(Debugger &d, const std::string &, const std::string &args) {
        // Numbering does not start again after this, so a new breakpoint never gets the number of
        // a deleted one.
        if (args.empty()) {
            d.breakpoints_.clear();
            d.watches_.clear();
            d.say("all breakpoints and watches deleted");
            return true;
        }
        for (const std::string &w : words(args)) {
            long id;
            // Numbers are handled as they are read: in "delete 1 x 2" breakpoint 1 is gone before
            // x is refused, and 2 stays.
            if (!parse_integer(w, id)) return d.error("delete takes numbers: " + w), true;
            // The sizes before and after the two erasures show which list held the number, or that
            // neither did.
            size_t breaks = d.breakpoints_.size(), watches = d.watches_.size();
            std::erase_if(d.breakpoints_, [&](const auto &b) { return b.id == id; });
            std::erase_if(d.watches_, [&](const auto &b) { return b.id == id; });
            if (breaks != d.breakpoints_.size())
                d.say("breakpoint " + w + " deleted");
            else if (watches != d.watches_.size())
                d.say("watch " + w + " deleted");
            else
                d.error("no breakpoint or watch " + w);
        }
        return true;
    }

    // condition N [EXPR] and ignore N COUNT change a breakpoint or watch.
    template <typename Change>
    static bool change_stopper(Debugger &d, const std::string &id_text, Change change) {
        // change is called with a Breakpoint or a Watch, whichever has the number, so its
        // parameter has to be generic and may use only the fields both have. It also gets the name
        // for its message.
        long id;
        if (!parse_integer(id_text, id))
            return d.error("a breakpoint is a number: " + id_text), true;
        for (auto &b : d.breakpoints_)
            if (b.id == id) return change(b, "breakpoint " + id_text), true;
        for (auto &w : d.watches_)
            if (w.id == id) return change(w, "watch " + id_text), true;
        return d.error("no breakpoint or watch " + id_text), true;
    }
    static bool condition(Debugger &d, const std::string &, const std::string &args) {
        std::vector<std::string> w = words(args);
        if (w.empty()) return d.error("condition N [EXPR]"), true;
        // Cut from the line itself and not put together from the words, so the expression keeps
        // its spacing. In "condition 2 A = 1" everything after the "2" is taken and trimmed.
        std::string text = trim(args.substr(args.find(w[0]) + w[0].size())), error;
        std::optional<Expression> cond;
        // Parsed before the number is looked up, so a mistake in the expression leaves the old
        // condition in place. Without text cond stays empty, and assigning it removes the
        // condition.
        if (!text.empty() && !(cond = Expression::parse(text, d.map_, error)))
            return d.error("in the condition " + text + ": " + error), true;
        return change_stopper(d, w[0], [&](auto &s, const std::string &name) {
            s.condition = cond;
            d.say(cond ? name + " stops only if " + text : name + " stops unconditionally");
        });
    }
    static bool ignore(Debugger &d, const std::string &, const std::string &args) {
        std::vector<std::string> w = words(args);
        long count;
        if (w.size() != 2 || !parse_integer(w[1], count) || count < 0)
            return d.error("ignore N COUNT, COUNT a whole number from 0"), true;
        return change_stopper(d, w[0], [&](auto &s, const std::string &name) {
            // Replaces what was left of an earlier count instead of adding to it; 0 cancels it.
            s.ignore = count;
            d.say(count ? "will ignore the next " + std::to_string(count) + " crossings of " + name
                        : name + " stops the next time it is reached");
        });
    }

    static bool display(Debugger &d, const std::string &format, const std::string &args) {
        if (args.empty()) return d.show_displays(), true;
        if (!valid_format(d, format)) return true;
        std::string error;
        // It has to parse but not to have a value yet: an argument such as #0 can be displayed
        // before the program is in a routine, and show_display then prints the error in place of
        // the value.
        std::optional<Expression> e = Expression::parse(args, d.map_, error);
        if (!e) return d.error(error), true;
        // Displays have a counter of their own, so display 1 and breakpoint 1 can both exist.
        d.displays_.push_back({d.next_display_++, format, *e});
        show_display(d, d.displays_.back());
        return true;
    }
    static void show_display(Debugger &d, const Debugger::Display &disp) {
        std::string name =
            (disp.format.empty() ? "" : "/" + disp.format + " ") + disp.expression.text();
        std::string error;
        // Evaluated first only to catch an error, which is then shown on the display's own line in
        // angle brackets. value_text evaluates the expression again for the text.
        if (!d.evaluate(disp.expression.text(), error)) {
            d.say(std::to_string(disp.id) + ": " + name + " = <" + error + ">");
            return;
        }
        d.say(std::to_string(disp.id) + ": " + name + " = " +
              value_text(d, disp.format, disp.expression.text()));
    }
    static bool undisplay(Debugger &d, const std::string &, const std::string &args) {
        if (args.empty()) {
            d.displays_.clear();
            return d.say("all displays deleted"), true;
        }
        for (const std::string &w : words(args)) {
            long id;
            size_t before = d.displays_.size();
            // A word that is no number erases nothing, so it gets the same message as an unknown
            // number, and the words after it are still handled.
            if (parse_integer(w, id))
                std::erase_if(d.displays_, [&](const auto &x) { return x.id == id; });
            if (before == d.displays_.size())
                d.error("no display " + w);
            else
                d.say("display " + w + " deleted");
        }
        return true;
    }

    static bool info(Debugger &d, const std::string &, const std::string &args) {
        static const char *const kTopics[] = {"breakpoints", "watchpoints", "registers",
                                              "variables", "display"};
        std::string topic;
        // Any beginning of a topic will do: "reg" finds registers. The five topics start with
        // different letters, so at most one can match.
        for (const char *t : kTopics)
            if (!args.empty() && std::string(t).rfind(args, 0) == 0) topic = t;
        // Watches are listed together with breakpoints. "watches" has to be named because it is
        // not the beginning of "watchpoints".
        if (args == "break" || args == "watch" || args == "watches" || topic == "watchpoints")
            topic = "breakpoints";
        if (topic == "breakpoints") {
            if (d.breakpoints_.empty() && d.watches_.empty()) d.say("no breakpoints or watches");
            for (const auto &b : d.breakpoints_) {
                std::string hits = b.hits ? "  (hit " + std::to_string(b.hits) + ")" : "";
                d.say(std::to_string(b.id) + "  " + (b.temporary ? "tbreak" : "breakpoint") + "  " +
                      b.what + "  " + d.where(b.addresses[0]) + hits);
                for (size_t i = 1; i < b.addresses.size(); i++)
                    d.say("       and " + d.where(b.addresses[i]));
                if (b.condition) d.say("       if " + b.condition->text());
                if (b.ignore) d.say("       ignores the next " + std::to_string(b.ignore));
            }
            for (const auto &w : d.watches_) {
                d.say(std::to_string(w.id) + "  watch  " + w.name +
                      (w.place ? " at " + hex(w.address, 4) : "") +
                      (w.hits ? "  (hit " + std::to_string(w.hits) + ")" : ""));
                if (w.condition) d.say("       if " + w.condition->text());
                if (w.ignore) d.say("       ignores the next " + std::to_string(w.ignore));
            }
            return true;
        }
        if (topic == "registers") return registers(d, "", "");
        if (topic == "display") {
            if (d.displays_.empty()) return d.say("no displays"), true;
            for (const auto &x : d.displays_)
                d.say(std::to_string(x.id) + ": " + (x.format.empty() ? "" : "/" + x.format + " ") +
                      x.expression.text());
            return true;
        }
        if (topic == "variables") {
            if (!d.map_) return d.error("no map: variables are known only with --map"), true;
            // A variable of a single byte is printed with /b, since value_text refuses to read a
            // word from it. Longer ones come out as a word or as an array.
            for (const MapVariable &v : d.map_->variables) print(d, v.size < 2 ? "b" : "", v.name);
            return true;
        }
        return d.error("info breakpoints, info display, info registers or info variables"), true;
    }

    static bool registers(Debugger &d, const std::string &, const std::string &) {
        Regs r = d.machine_.internals().read_regs();
        d.say(format_registers(r));
        std::string flags;
        const std::pair<uint16_t, const char *> names[] = {
            {cpu::OF, "OF"}, {cpu::DF, "DF"}, {cpu::IF, "IF"}, {cpu::SF, "SF"},
            {cpu::ZF, "ZF"}, {cpu::AF, "AF"}, {cpu::PF, "PF"}, {cpu::CF, "CF"}};
        // Only the flags that are set are named, in the order of the table, for instance "ZF PF".
        for (const auto &[mask, name] : names)
            if (r.flags & mask) flags += std::string(flags.empty() ? "" : " ") + name;
        d.say("flags: " + (flags.empty() ? std::string("none") : flags));
        return true;
    }

    static bool examine(Debugger &d, const std::string &, const std::string &args) {
        std::vector<std::string> w = words(args);
        if (w.empty() || w.size() > 2) return d.error("x ADDRESS|VARIABLE [COUNT]"), true;
        uint16_t segment = kProgramSegment, offset;
        // An address is tried first, so a name made up of up to four hexadecimal digits is taken
        // as an offset: "A" means 0x000A. Anything else has to resolve as a variable, constant or
        // argument, and then both segment and offset come from it.
        if (!parse_address(w[0], segment, offset)) {
            Debugger::Place p;
            if (!resolve(d, w[0], p, false)) return true;
            segment = p.segment;
            offset = p.address;
        }
        long count = 64;
        if (w.size() == 2 && (!parse_integer(w[1], count) || count < 1 || count > 4096))
            return d.error("a count of bytes is 1 to 4096"), true;
        // Rows of 16 bytes, the last one cut to what is left: a count of 20 gives a row of 16 and
        // one of 4. Offsets wrap at the end of the segment.
        for (long row = 0; row < count; row += 16) {
            std::string line = address(segment, uint16_t(offset + row)) + " ", text;
            for (long i = row; i < row + 16 && i < count; i++) {
                uint8_t b = d.peek_at(segment, uint16_t(offset + i));
                line += " " + hex(b, 2);
                text += b >= 0x20 && b < 0x7F ? char(b) : '.';
            }
            // Each byte takes three columns, 48 in a full row. Padding a short row to the same
            // width keeps its text under that of the rows above; the larger of the two sizes is
            // used so that nothing is cut off.
            line.resize(std::max<size_t>(line.size(), 59), ' ');
            d.say(line + " " + text);
        }
        return true;
    }

    static bool disassemble(Debugger &d, const std::string &, const std::string &args) {
        Core &c = d.machine_.internals();
        std::vector<std::string> w = words(args);
        // Without an address the listing starts at CS:IP. With a bare offset parse_address sets
        // the program's segment, even if CS is elsewhere at the moment.
        uint16_t segment = c.cpu.seg[cpu::CS], ip = c.cpu.ip;
        long count = 10;
        if (!w.empty() && !parse_address(w[0], segment, ip))
            return d.error("disassemble [ADDRESS [COUNT]], the address in hexadecimal"), true;
        if (w.size() > 1 && (!parse_integer(w[1], count) || count < 1 || count > 1000))
            return d.error("a count of instructions is 1 to 1000"), true;
        // Only the default start is moved by lead_in; an address that was typed is used exactly as
        // given.
        if (w.empty() && d.map_ && segment == kProgramSegment)
            if (const MapStatement *s = d.map_->statement_at(ip)) ip = d.lead_in(*s, ip);
        // The statement the last instruction belonged to, so that each heading is printed once and
        // not before every instruction.
        const MapStatement *shown = nullptr;
        for (long i = 0; i < count; i++) {
            if (d.map_ && segment == kProgramSegment) {
                const MapStatement *s = d.map_->statement_at(ip);
                // Two entries of the map with the same line and column count as one statement
                // here. After instructions without a statement shown is null, so the next one gets
                // its heading even if it is the same as before.
                if (s && s != shown &&
                    (!shown || s->line != shown->line || s->column != shown->column))
                    d.say("; " + d.map_->describe(*s));
                shown = s;
            }
            unsigned length;
            // The length comes from the decoder and is what leads to the next instruction, so a
            // start in the middle of one gives a listing that is out of step with the program.
            std::string text = d.instruction_at_seg(segment, ip, &length);
            bool here = segment == c.cpu.seg[cpu::CS] && ip == c.cpu.ip;
            d.say(std::string(here ? "=> " : "   ") + address(segment, ip) + "  " + text);
            ip = uint16_t(ip + length);
        }
        return true;
    }

    // frame N, up N and down N: select the frame whose arguments #K names.
    static bool select_frame(Debugger &d, const std::string &args, long base, long sign) {
        // The frame wanted is base + sign * n. frame passes base 0, so n is the number itself; up
        // and down pass the selected frame, and without an argument move by one.
        long n = 1;
        if (!args.empty() && (!parse_integer(args, n) || n < 0))
            return d.error("a frame is a number from 0 (see backtrace)"), true;
        if (d.exited_) return d.say("no stack: the program has ended"), true;
        std::vector<Debugger::Frame> frames = d.frames_now();
        // Computed with a sign, so that down from frame 0 gives -1 and is refused instead of
        // turning into a huge index.
        long to = base + sign * n;
        if (frames.empty() || to < 0 || to >= long(frames.size()))
            return d.error("no frame " + std::to_string(to) + ": the frames are #0 to #" +
                           std::to_string(long(frames.size()) - 1)),
                   true;
        // This is the frame resolve uses for #K from now on.
        d.selected_ = size_t(to);
        d.say(d.frame_line(frames, d.selected_));
        return true;
    }
    static bool frame(Debugger &d, const std::string &, const std::string &args) {
        // Without an argument the selected number is passed on as text, since select_frame would
        // otherwise take its default of 1.
        return select_frame(d, args.empty() ? std::to_string(d.selected_) : args, 0, 1);
    }
    static bool up(Debugger &d, const std::string &, const std::string &args) {
        return select_frame(d, args, long(d.selected_), 1);
    }
    static bool down(Debugger &d, const std::string &, const std::string &args) {
        return select_frame(d, args, long(d.selected_), -1);
    }

    static bool backtrace(Debugger &d, const std::string &, const std::string &) {
        if (d.exited_) return d.say("no stack: the program has ended"), true;
        d.walk_frames();
        return true;
    }

    static bool list(Debugger &d, const std::string &, const std::string &args) {
        if (!d.map_ || d.map_->source_lines.empty())
            return d.error("no source: list needs --map and the source it names"), true;
        // 0 stands for no line given; a typed one has to be at least 1.
        long line = 0;
        if (!args.empty()) {
            if (!parse_integer(args, line) || line < 1) return d.error("list [LINE]"), true;
            if (size_t(line) > d.map_->source_lines.size())
                return d.error("the source has " + std::to_string(d.map_->source_lines.size()) +
                               " lines"),
                       true;
        }
        const Core &c = d.machine_.internals();
        const MapStatement *here =
            c.cpu.seg[cpu::CS] == kProgramSegment ? d.map_->statement_at(c.cpu.ip) : nullptr;
        if (!line) line = here ? here->line : 1;
        // Eleven lines, with the one asked for in the middle where possible: 20 gives 15 to 25,
        // while 3 gives 1 to 11. The loop also stops at the end of the source.
        long first = std::max(1L, line - 5), last = first + 10;
        for (long l = first; l <= last && size_t(l) <= d.map_->source_lines.size(); l++) {
            char num[32];
            // The arrow marks where the program is, not the line that was asked for.
            std::snprintf(num, sizeof num, "%s%5ld  ", here && here->line == l ? "=>" : "  ", l);
            d.say(num + d.map_->source_line(int(l)));
        }
        return true;
    }

    static bool screen(Debugger &d, const std::string &, const std::string &) {
        if (d.machine_.video_mode() == 0x13)
            return d.say("the screen is in mode 13h, 320 x 200 graphics: it has no text"), true;
        std::string text = host_screen(d.machine_, TextEncoding::Utf8);
        // On a blank screen nothing is found, and npos + 1 is 0, so the whole text is erased and
        // the test below sees it empty.
        text.erase(text.find_last_not_of(" \n") + 1);
        if (text.empty()) return d.say("the text screen is blank"), true;
        if (d.sink_) return d.say(text), true;
        std::fputs((text + "\n").c_str(), d.out_);
        return true;
    }

    static bool resume(Debugger &d, Debugger::Mode mode, const std::string &args) {
        long count = 1;
        if (!args.empty() && (!parse_integer(args, count) || count < 1))
            return d.error("a count is a whole number from 1"), true;
        // A refusal keeps the prompt. Otherwise start_stepping notes the mode and the count, and
        // the false returned here is what lets the program go on.
        if (!d.resume_allowed()) return true;
        d.start_stepping(mode, count);
        return false;
    }
    static bool cont(Debugger &d, const std::string &, const std::string &a) {
        return resume(d, Debugger::Mode::Continue, a);
    }
    static bool step(Debugger &d, const std::string &, const std::string &a) {
        return resume(d, Debugger::Mode::Step, a);
    }
    static bool next(Debugger &d, const std::string &, const std::string &a) {
        return resume(d, Debugger::Mode::Next, a);
    }
    static bool stepi(Debugger &d, const std::string &, const std::string &a) {
        return resume(d, Debugger::Mode::StepInstruction, a);
    }
    static bool nexti(Debugger &d, const std::string &, const std::string &a) {
        return resume(d, Debugger::Mode::NextInstruction, a);
    }
    // until LOCATION and advance LOCATION: run until the location is reached or the
    // current routine returns. until alone is next that does not go back in a loop.
    static bool run_to(Debugger &d, const std::string &args, bool advance) {
        // Only until has a meaning without a location. With one, the two commands do the same.
        if (args.empty() && advance) return d.error("advance needs a location"), true;
        if (args.empty()) return resume(d, Debugger::Mode::Until, "");
        std::vector<uint16_t> at;
        std::string what;
        if (!location(d, args, at, what)) return true;
        if (!d.resume_allowed()) return true;
        // Called only once the location is known to be good, so a mistyped one changes nothing.
        // The fields for stopping are filled in after it, in the same order as in finish.
        d.start_stepping(Debugger::Mode::Continue, 1);
        d.run_to_ = at;
        uint16_t ip, slot;
        // The return of the current routine is a second place to stop, given by the return address
        // and the stack slot it is in. Where no frame is recognised only the location is set.
        if (d.current_return(ip, slot)) {
            d.over_call_ = true;
            d.return_ip_ = ip;
            d.return_sp_ = slot;
        }
        return false;
    }
    static bool until(Debugger &d, const std::string &, const std::string &a) {
        return run_to(d, a, false);
    }
    static bool advance(Debugger &d, const std::string &, const std::string &a) {
        return run_to(d, a, true);
    }
    static bool finish(Debugger &d, const std::string &, const std::string &) {
        if (!d.resume_allowed()) return true;
        uint16_t ip, sp;
        // Asked before start_stepping, so a refusal leaves the stepping state alone.
        if (!d.current_return(ip, sp))
            return d.error("finish: the program is in no VELMOR routine whose frame can be "
                           "recognised"),
                   true;
        d.start_stepping(Debugger::Mode::Finish, 1);
        d.over_call_ = true;
        d.return_ip_ = ip;
        d.return_sp_ = sp;
        return false;
    }

    // The table holds plain function pointers, which can carry no number of their own. Each WHICH
    // makes a separate function of the Handler type that passes its number on to reverse_command.
    template <int WHICH> static bool rev(Debugger &d, const std::string &, const std::string &a) {
        return Debugger::reverse_command(d, WHICH, a);
    }

    static bool quit(Debugger &d, const std::string &, const std::string &) {
        // The flag is needed besides the false, because resuming the program returns false as
        // well.
        d.quit_ = true;
        return false;
    }

    static bool help(Debugger &d, const std::string &, const std::string &) {
        for (const Command *c = kCommands; c->name; c++) {
            std::string names = c->name;
            if (*c->alias) names += ", " + std::string(c->alias);
            char line[160];
            // Names and usage are padded to 34 columns; a longer one pushes its help text to the
            // right. A line over 159 characters would be cut off.
            std::snprintf(line, sizeof line, "  %-34s %s", (names + " " + c->usage).c_str(),
                          c->help);
            d.say(line);
        }
        d.say("  formats: /d signed, /u unsigned, /x hexadecimal, /f 8.8 fixed point, /c "
              "character, /s the text at the address it holds, /b a byte");
        return true;
    }
};

// help lists the rows in this order. A new name can make a short form ambiguous: "cont" finds only
// continue, but "con" also begins condition. The row of nulls must stay last, as both loops over
// the table run until they meet it.
const DebuggerCommands::Command DebuggerCommands::kCommands[] = {
    {"break", "b", "LINE|ROUTINE|label N|*ADDR [if EXPR]", "stop there (no argument: here)", brk},
    {"tbreak", "tb", "LOCATION [if EXPR]", "a breakpoint deleted when it stops", tbreak},
    {"watch", "", "[/b] EXPR [if EXPR]", "stop after a store changes it", watch},
    {"delete", "d", "[N...]", "delete breakpoints and watches (all without N)", remove},
    {"condition", "", "N [EXPR]", "stop at N only if EXPR is not 0 (none: always)", condition},
    {"ignore", "", "N COUNT", "let N pass COUNT times", ignore},
    {"display", "disp", "[/FMT] EXPR", "show EXPR at every stop", display},
    {"undisplay", "", "[N...]", "delete displays (all without N)", undisplay},
    {"info", "i", "breakpoints|display|registers|variables", "list them", info},
    {"continue", "c", "", "run until a breakpoint, a watch or the end", cont},
    {"run", "r", "", "the same as continue", cont},
    {"step", "s", "[N]", "run to the next statement, into routines", step},
    {"next", "n", "[N]", "run to the next statement, over routine calls", next},
    {"stepi", "si", "[N]", "run one instruction", stepi},
    {"nexti", "ni", "[N]", "run one instruction, over calls", nexti},
    {"until", "", "[LOCATION]", "next, but not back in a loop; or run to LOCATION", until},
    {"advance", "", "LOCATION", "run to LOCATION or the current routine's return", advance},
    {"finish", "fin", "", "run until the current routine returns", finish},
    {"print", "p", "[/FMT] EXPR", "show a VELMOR expression's value", print},
    {"set", "", "[var] [/b|/s] PLACE = EXPR", "store a value (/s \"text\" a text)", set},
    {"reverse-step", "rs", "[N]", "back to the start of the statement before", rev<0>},
    {"reverse-next", "rn", "[N]", "back a statement, over routine calls", rev<1>},
    {"reverse-stepi", "rsi", "[N]", "back one instruction", rev<2>},
    {"reverse-continue", "rc", "", "back to the last breakpoint or watch's change", rev<3>},
    {"reverse-finish", "", "", "back to the call of the current routine", rev<4>},
    {"goto-point", "", "N", "go to point N of the history (see when)", rev<5>},
    {"when", "", "", "the current point and the history's extent", rev<6>},
    {"registers", "reg", "", "the registers and flags", registers},
    {"x", "", "ADDRESS|VARIABLE [COUNT]", "memory in hexadecimal and text", examine},
    {"disassemble", "u", "[ADDRESS [COUNT]]", "instructions, with their source lines", disassemble},
    {"backtrace", "bt", "", "the VELMOR routines called, innermost first", backtrace},
    {"frame", "f", "[N]", "select frame N of the backtrace, for #K", frame},
    {"up", "", "[N]", "select the frame N calls out (the caller)", up},
    {"down", "", "[N]", "select the frame N calls in", down},
    {"list", "l", "[LINE]", "source lines around the current one", list},
    {"screen", "", "", "the text screen as it is now", screen},
    {"help", "h", "", "this list", help},
    {"quit", "q", "", "end the run and the debugger", quit},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool Debugger::command(const std::string &text) {
    std::string line = trim(text);
    // The slash ends the name too, so "print/x A" and "print /x A" come out alike: name "print",
    // format "x", args "A".
    size_t end = line.find_first_of(" \t/");
    std::string name = line.substr(0, end), format, args;
    if (end != std::string::npos) {
        std::string rest = trim(line.substr(end));
        if (!rest.empty() && rest[0] == '/') {
            size_t space = rest.find_first_of(" \t");
            // In "/x A" the space is at 2, so one character is taken from position 1. Without a
            // space everything after the slash is the format and args stays empty.
            format = rest.substr(1, space == std::string::npos ? space : space - 1);
            rest = space == std::string::npos ? "" : rest.substr(space);
        }
        args = trim(rest);
    }
    using Command = DebuggerCommands::Command;
    // A name or alias as it stands, else the one command the name starts (cont, disp).
    std::vector<const Command *> starting;
    for (const Command *c = DebuggerCommands::kCommands; c->name; c++) {
        // An exact match wins at once, whatever has been gathered in starting: "s" is step
        // although set and screen begin with it too. The order of the rows therefore does not
        // matter to the lookup.
        if (name == c->name || (*c->alias && name == c->alias)) return c->run(*this, format, args);
        // Every name begins with the empty text, so an empty one is kept out and ends as an
        // unknown command instead of an ambiguous one.
        if (!name.empty() && std::string(c->name).rfind(name, 0) == 0) starting.push_back(c);
    }
    if (starting.size() == 1) return starting[0]->run(*this, format, args);
    if (starting.empty()) {
        error("unknown command '" + name + "' (see help)");
    } else {
        std::string names;
        for (const Command *c : starting) names += std::string(names.empty() ? "" : ", ") + c->name;
        error("ambiguous command '" + name + "': " + names);
    }
    return true;
}

// Goes through them in the order they were made. One whose expression has no value at the moment
// does not keep the others from being shown.
void Debugger::show_displays() {
    for (const Display &d : displays_) DebuggerCommands::show_display(*this, d);
}

} // namespace vm
