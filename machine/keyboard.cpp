// The keyboard BIOS, int 0x16, and the keys a PC keyboard gives for characters and names.
#include "machine/core.h"

#include <cctype>
#include <cstring>

namespace vm {

namespace {

// Scan codes of the US layout by unshifted and shifted character.
struct ScanRow {
    uint8_t scan;
    char plain, shifted;
};
const ScanRow kScanTable[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {0x39, ' ', ' '},
};

// The names are lower case because parse_keys lowers the text between the braces before it
// compares. Keys without a character of their own carry 0 there, so a program must go by the scan
// code.
struct NamedKey {
    const char *name;
    Key key;
};
const NamedKey kNamedKeys[] = {
    {"up", {0x48, 0}},   {"down", {0x50, 0}}, {"left", {0x4B, 0}}, {"right", {0x4D, 0}},
    {"home", {0x47, 0}}, {"end", {0x4F, 0}},  {"pgup", {0x49, 0}}, {"pgdn", {0x51, 0}},
    {"ins", {0x52, 0}},  {"del", {0x53, 0}},  {"esc", {0x01, 27}}, {"enter", {0x1C, 13}},
    {"f1", {0x3B, 0}},   {"f2", {0x3C, 0}},   {"f3", {0x3D, 0}},   {"f4", {0x3E, 0}},
    {"f5", {0x3F, 0}},   {"f6", {0x40, 0}},   {"f7", {0x41, 0}},   {"f8", {0x42, 0}},
    {"f9", {0x43, 0}},   {"f10", {0x44, 0}},  {"tab", {0x0F, 9}},  {"bs", {0x0E, 8}},
};

const char kEscapes[] = "n\rr\re\x1bt\tb\b\\\\"; // pairs: escape letter, character

} // namespace

Key key_for_char(uint8_t ch) {
    switch (ch) {
    case '\r':
    case '\n': return {0x1C, 13};
    case 27: return {0x01, 27};
    case 8:
    case 127: return {0x0E, 8};
    case 9: return {0x0F, 9};
    }
    for (const ScanRow &row : kScanTable)
        if (row.plain == char(ch) || row.shifted == char(ch)) return {row.scan, ch};
    // Takes the scan code of the letter but keeps the control code as the character: 3 looks up
    // 'c' and gives {0x2E, 3}. The nested call ends in the table, which holds all the letters.
    if (ch >= 1 && ch <= 26) return {key_for_char(uint8_t('a' + ch - 1)).scan, ch}; // Ctrl+letter
    return {0, ch};
}

std::vector<Key> parse_keys(const std::string &text) {
    std::vector<Key> keys;
    for (size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        // A backslash at the end of the text, or before a letter that is no escape, falls through
        // and is typed as itself.
        if (ch == '\\' && i + 1 < text.size()) {
            const char *e = std::strchr(kEscapes, text[i + 1]);
            // Only even positions hold escape letters. A backslash before a real carriage return
            // finds position 1, a replacement character, and so is no escape.
            if (e && (e - kEscapes) % 2 == 0) {
                keys.push_back(key_for_char(uint8_t(e[1])));
                i++;
                continue;
            }
        }
        if (ch == '{') {
            // "{F1}" gives {0x3B, 0} and moves i to the closing brace. With an unknown name or no
            // closing brace, the '{' is typed as itself and the following text is read as usual.
            size_t close = text.find('}', i);
            bool named = false;
            if (close != std::string::npos) {
                std::string name = text.substr(i + 1, close - i - 1);
                for (auto &c : name) c = char(std::tolower(uint8_t(c)));
                for (const NamedKey &k : kNamedKeys)
                    if (name == k.name) {
                        keys.push_back(k.key);
                        i = close;
                        named = true;
                        break;
                    }
            }
            if (named) continue;
        }
        keys.push_back(key_for_char(uint8_t(ch)));
    }
    return keys;
}

void int16_keyboard(Core &c) {
    auto &q = c.keyboard.queue;
    switch (c.get(reg::AH)) {
    case 0x00:
    case 0x10: {
        Key k;
        // False means that the run has been stopped, so AX stays as it was.
        if (!c.wait_key(k)) return;
        // Scan code in the high byte, character in the low: Enter gives 0x1C0D.
        c.set(reg::AX, uint16_t(k.scan << 8 | k.ch));
        break;
    }
    case 0x01:
    case 0x11:
        // The flags are those the interrupted program sees after the iret.
        if (q.empty()) c.front().poll(*c.owner);
        // Sets the zero flag when no key waits. A waiting key is only shown in AX and stays queued
        // for AH=0.
        c.set_flag(0x0040, q.empty());
        if (!q.empty()) c.set(reg::AX, uint16_t(q.front().scan << 8 | q.front().ch));
        break;
    case 0x02: c.set(reg::AL, 0); break; // no shift keys held
    case 0x05: {
        // The limit of 15 holds for this service only; keys fed through Machine are queued without
        // it.
        bool full = q.size() >= 15;
        if (!full) q.push_back(Key{uint8_t(c.get(reg::CH)), uint8_t(c.get(reg::CL))});
        c.set(reg::AL, full ? 1 : 0);
        break;
    }
    default: c.unsupported(0x16); break;
    }
}

} // namespace vm
