// Expectation files: see expect.h.
#include "machine/tools/expect.h"

#include "common/program_map.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vm {

namespace {

// The C string that starts at `text`'s first double quote and ends the line; false when it is
// malformed.
bool c_string(const std::string &text, std::string &value) {
    // The string has to end the line, so the last character must be its closing quote; `at + 2`
    // keeps one lone quote from serving as both ends.
    std::size_t at = text.find('"');
    if (at == std::string::npos || text.size() < at + 2 || text.back() != '"') return false;
    value.clear();
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (std::size_t i = at + 1; i + 1 < text.size(); i++) {
        char c = text[i];
        if (c == '"') return false; // a quote inside must be \"
        if (c != '\\') {
            value += c;
            continue;
        }
        // Steps to the escaped character and refuses the closing quote as one: in `"a\"` the last
        // quote is escaped, so nothing closes the string.
        if (++i + 1 >= text.size()) return false;
        switch (text[i]) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'x': {
            // Two digits must stand before the closing quote: \x41 gives 4 * 16 + 1 = 65, while
            // `"\x4"` is refused.
            if (i + 3 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return false;
            value += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// A variable's value: a decimal from -32768 to 65535.
bool word_value(const std::string &text, int &value) {
    // std::stoi throws on text that starts with no number and on a number too big for an int. It
    // stops quietly at a later stray character, so `used` must match the whole length: 12x is
    // refused.
    std::size_t used = 0;
    try {
        value = std::stoi(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size() && value >= -32768 && value <= 65535;
}

// Each line keeps its line end, shown as \n by c_escaped, so a last line without one differs from
// the same line with one. Empty text has no lines.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(c_escaped(text.substr(start, end + 1 - start)));
        start = end + 1;
    }
    return lines;
}

} // namespace

// The first word of a line picks its form. A wrong line is reported and skipped, so one pass
// collects the errors of the whole text. A repeated prints, keys or arguments line replaces the
// earlier one, while variables and files add up, duplicates included.
Expectation parse_expectation(const std::string &text, std::vector<std::string> &errors) {
    Expectation e;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        auto wrong = [&](const std::string &what) {
            errors.push_back("line " + std::to_string(number) + ": " + what);
        };
        const std::string &first = w[0];
        // The keywords are tested before the = form, so `keys = 5` is a bad keys line and not a
        // variable called keys.
        if (first == "prints" || first == "keys" || first == "arguments") {
            std::string value;
            // c_string goes first: it succeeds only when the line has a quote, and since the first
            // word has none, w[1] then exists. The second test refuses other words before the
            // string, as in `prints x "a"`.
            if (!c_string(line, value) || w[1][0] != '"') {
                wrong(first + " needs a string in double quotes");
                continue;
            }
            if (first == "prints")
                e.prints = value;
            else if (first == "keys")
                e.keys = value;
            else
                e.arguments = words(value);
        } else if (first == "given" || first == "file") {
            std::string bytes;
            // The name is searched for behind the keyword, since `file le "x"` would otherwise
            // find le inside file. c_string gets only what follows the name, so a quote in the
            // name does not start the bytes.
            if (w.size() < 3 || w[1][0] == '"' ||
                !c_string(line.substr(line.find(w[1], first.size()) + w[1].size()), bytes)) {
                wrong(first + " needs a file name and its bytes in double quotes");
                continue;
            }
            // The files are the program's, in its directory: a name reaches no other.
            if (w[1].find('/') != std::string::npos || w[1] == "." || w[1] == "..") {
                wrong("'" + c_escaped(w[1]) + "' is no file name of the program's directory");
                continue;
            }
            (first == "given" ? e.given : e.files).emplace_back(w[1], bytes);
        } else if (w.size() >= 2 && w[1] == "=") {
            int value = 0;
            if (w.size() != 3 || !word_value(w[2], value)) {
                wrong("the value of " + first + " must be a number from -32768 to 65535");
                continue;
            }
            e.vars.emplace_back(first, value);
        } else {
            wrong("cannot read '" + c_escaped(line) + "'");
        }
    }
    return e;
}

// The reverse of c_string, which reads the result back to the same bytes. The loop takes unsigned
// char because a negative char would be widened and come out of %02X with more than two digits.
std::string c_escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::string line_diff(const std::string &expected, const std::string &actual) {
    if (expected == actual) return "";
    std::vector<std::string> a = lines_of(expected), b = lines_of(actual);
    // The lines both share at the start and the end need no table.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) head++;
    std::size_t tail = 0;
    // The tail may use only lines the head left over, so none counts twice: for a\n against a\na\n
    // the head takes one line, the tail none, and one + line remains.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        tail++;
    std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
    std::string out;
    for (std::size_t i = 0; i < head; i++) out += "  " + a[i] + "\n";
    // The longest common subsequence of the middles, when the table stays small; else the
    // middles whole, the expected lines and then the run's.
    constexpr std::size_t kTable = 4u << 20;
    if (n && m && (n + 1) * (m + 1) <= kTable) {
        std::vector<std::vector<unsigned>> common(n + 1, std::vector<unsigned>(m + 1, 0));
        // common[i][j] is the length of the longest common subsequence of the expected middle from
        // i on and the actual one from j on. Filling from the end has the needed cells ready; the
        // extra row and column of zeros stand for a side that is used up.
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                common[i][j] = a[head + i] == b[head + j]
                                   ? common[i + 1][j + 1] + 1
                                   : std::max(common[i + 1][j], common[i][j + 1]);
        std::size_t i = 0, j = 0;
        // Where the lines differ, the step that keeps the longer subsequence is taken. A tie drops
        // the expected line first, so a changed line shows as - and then +.
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                out += "  " + a[head + i++] + "\n";
                j++;
            } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
                out += "- " + a[head + i++] + "\n";
            } else {
                out += "+ " + b[head + j++] + "\n";
            }
        }
    } else {
        for (std::size_t i = 0; i < n; i++) out += "- " + a[head + i] + "\n";
        for (std::size_t j = 0; j < m; j++) out += "+ " + b[head + j] + "\n";
    }
    for (std::size_t i = a.size() - tail; i < a.size(); i++) out += "  " + a[i] + "\n";
    return out;
}

std::string differences(const Expectation &e, const Machine &machine, const RunResult &result,
                        const std::string &dir, const ProgramMap *map) {
    std::string out;
    if (result.stop != Stop::Exited) out += "the program did not exit: " + result.message + "\n";
    if (std::string diff = line_diff(e.prints, machine.console_output()); !diff.empty())
        out += "prints (- expected, + printed):\n" + diff;
    for (const auto &[name, value] : e.vars) {
        const MapVariable *v = map ? map->variable(name) : nullptr;
        if (!v) {
            out += name + ": " + (map ? "the map names no such variable" : "needs --map") + "\n";
            continue;
        }
        // Both are compared as unsigned words: a fact of -1 becomes 65535, and the message shows
        // it so.
        uint16_t held = machine.word(v->address), wanted = static_cast<uint16_t>(value);
        if (held != wanted)
            out +=
                name + " = " + std::to_string(held) + ", expected " + std::to_string(wanted) + "\n";
    }
    for (const auto &[name, bytes] : e.files) {
        std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
        if (!in) {
            out += "file " + name + ": not there\n";
            continue;
        }
        std::string left((std::istreambuf_iterator<char>(in)), {});
        if (std::string diff = line_diff(bytes, left); !diff.empty())
            out += "file " + name + " (- expected, + left):\n" + diff;
    }
    return out;
}

} // namespace vm
