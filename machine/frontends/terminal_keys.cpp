// Keys from the bytes a terminal sends in raw mode. Cursor and function keys come as escape
// sequences: CSI (Esc [) or SS3 (Esc O) and a final letter, or CSI, a number and '~'; xterm
// adds ";M" for the modifiers (M - 1 is a bit set: 1 Shift, 2 Alt, 4 Ctrl), rxvt ends
// shifted keys in '$' and controlled ones in '^'. Esc before a character is Alt with it.
#include "common/cp437.h"
#include "machine/devices/keyboard.h"
#include "machine/screen/text.h"

#include <cstdlib>

namespace vm {

namespace {

constexpr char kEsc = '\x1b';

// Final letters of CSI and SS3 sequences (rxvt's lower-case arrows: CSI Shift, SS3 Ctrl).
struct LetterKey {
    char final;
    const char *name;
    Modifier csi, ss3;
};
const LetterKey kLetterKeys[] = {
    {'A', "up", Modifier::None, Modifier::None},     {'B', "down", Modifier::None, Modifier::None},
    {'C', "right", Modifier::None, Modifier::None},  {'D', "left", Modifier::None, Modifier::None},
    {'H', "home", Modifier::None, Modifier::None},   {'F', "end", Modifier::None, Modifier::None},
    {'P', "f1", Modifier::None, Modifier::None},     {'Q', "f2", Modifier::None, Modifier::None},
    {'R', "f3", Modifier::None, Modifier::None},     {'S', "f4", Modifier::None, Modifier::None},
    {'Z', "tab", Modifier::Shift, Modifier::Shift}, // CSI Z: Shift+Tab
    {'a', "up", Modifier::Shift, Modifier::Ctrl},    {'b', "down", Modifier::Shift, Modifier::Ctrl},
    {'c', "right", Modifier::Shift, Modifier::Ctrl}, {'d', "left", Modifier::Shift, Modifier::Ctrl},
};

// The numbers of CSI n ~.
struct NumberKey {
    int number;
    const char *name;
};
const NumberKey kNumberKeys[] = {
    {1, "home"}, {2, "ins"}, {3, "del"}, {4, "end"},  {5, "pgup"}, {6, "pgdn"}, {7, "home"},
    {8, "end"},  {11, "f1"}, {12, "f2"}, {13, "f3"},  {14, "f4"},  {15, "f5"},  {17, "f6"},
    {18, "f7"},  {19, "f8"}, {20, "f9"}, {21, "f10"}, {23, "f11"}, {24, "f12"},
};

// xterm's modifier parameter; a key takes one modifier, Ctrl before Alt before Shift.
Modifier xterm_modifier(int m) {
    int bits = m > 1 ? m - 1 : 0;
    return bits & 4   ? Modifier::Ctrl
           : bits & 2 ? Modifier::Alt
           : bits & 1 ? Modifier::Shift
                      : Modifier::None;
}

bool special(const char *name, Modifier m, Key &key) {
    const SpecialKey *k = find_special_key(name);
    if (!k) return false;
    key = k->with(m);
    return true;
}

// A complete CSI sequence: its parameter bytes and its final byte.
bool csi_key(const std::string &params, char final, Key &key) {
    int first = std::atoi(params.c_str());
    size_t semi = params.find(';');
    int mod = semi == std::string::npos ? 1 : std::atoi(params.c_str() + semi + 1);
    Modifier m = xterm_modifier(mod);
    if (final == '~' || final == '$' || final == '^') {
        if (final == '$') m = Modifier::Shift;
        if (final == '^') m = Modifier::Ctrl;
        for (const NumberKey &k : kNumberKeys)
            if (k.number == first) return special(k.name, m, key);
        return false;
    }
    for (const LetterKey &k : kLetterKeys)
        if (k.final == final) return special(k.name, m == Modifier::None ? k.csi : m, key);
    return false;
}

} // namespace

std::vector<Key> decode_terminal_keys(std::string &pending, bool final) {
    std::vector<Key> keys;
    size_t i = 0;
    while (i < pending.size()) {
        char ch = pending[i];
        bool partial = false;
        if (size_t n = utf8_length(std::string_view(pending).substr(i), &partial)) {
            // A character beyond ASCII, typed on a UTF-8 terminal: its code page 437 code,
            // as DOS would have it; one that DOS has no code for is no key.
            if (int code = cp437_code(std::string_view(pending).substr(i, n)); code > 0)
                keys.push_back(Key{0, uint8_t(code)});
            i += n;
            continue;
        }
        if (partial && !final) break;
        if (ch != kEsc) {
            keys.push_back(key_for_char(uint8_t(ch)));
            i++;
            continue;
        }
        if (i + 1 >= pending.size()) {
            if (!final) break;
            keys.push_back(key_for_char(27));
            i++;
            continue;
        }
        char next = pending[i + 1];
        Key key{};
        if (next == '[' && i + 2 < pending.size() && pending[i + 2] == '[') {
            // The Linux console's F1..F5: Esc [ [ A..E.
            if (i + 3 >= pending.size()) {
                if (!final) break;
                i = pending.size();
                continue;
            }
            char f = pending[i + 3];
            if (f >= 'A' && f <= 'E')
                special((std::string("f") + char('1' + f - 'A')).c_str(), Modifier::None, key);
            if (key.scan) keys.push_back(key);
            i += 4;
            continue;
        }
        if (next == '[') {
            // Parameter bytes 0x30..0x3F, intermediates 0x20..0x2F, then the final byte; rxvt's
            // '$' is taken as a final.
            size_t j = i + 2;
            while (j < pending.size() && pending[j] >= 0x30 && pending[j] <= 0x3F) j++;
            while (j < pending.size() && pending[j] >= 0x20 && pending[j] <= 0x2F &&
                   pending[j] != '$')
                j++;
            if (j >= pending.size()) {
                if (!final) break;
                i = pending.size(); // an unfinished sequence stands for no key
                continue;
            }
            if (csi_key(pending.substr(i + 2, j - i - 2), pending[j], key)) keys.push_back(key);
            i = j + 1;
            continue;
        }
        if (next == 'O') {
            if (i + 2 >= pending.size()) {
                if (!final) break;
                keys.push_back(key_with_modifier('o', Modifier::Alt));
                i += 2;
                continue;
            }
            // SS3 with an optional modifier digit (some terminals send Esc O 2 P).
            size_t j = i + 2;
            Modifier m = Modifier::None;
            if (pending[j] >= '1' && pending[j] <= '9' && j + 1 < pending.size()) {
                m = xterm_modifier(pending[j] - '0');
                j++;
            }
            char f = pending[j];
            for (const LetterKey &k : kLetterKeys)
                if (k.final == f) special(k.name, m == Modifier::None ? k.ss3 : m, key);
            if (key.scan) keys.push_back(key);
            i = j + 1;
            continue;
        }
        // Esc and a character: Alt with that key, or Esc then the character when the
        // combination gives no key.
        key = key_with_modifier(uint8_t(next), Modifier::Alt);
        if (next == kEsc || key.scan == 0) {
            keys.push_back(key_for_char(27));
            i++;
            continue;
        }
        keys.push_back(key);
        i += 2;
    }
    pending.erase(0, i);
    return keys;
}

} // namespace vm
