// The keys a PC keyboard gives for characters and names, and the key scripts of --keys.
#include "common/cp437.h"
#include "machine/devices/keyboard.h"

#include <cctype>
#include <cstring>

namespace vm {

namespace {

// Scan codes of the US layout by unshifted and shifted character.
struct ScanRow {
    uint8_t scan;
    // The character tells the two halves of a row apart, not the scan code: 'a' gives 0x1E with
    // 'a' and 'A' gives 0x1E with 'A'.
    char plain, shifted;
};
// Searched from the top for either character. Enter, Esc, Backspace and Tab are left out because
// key_for_char answers for them before it looks here.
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

constexpr uint8_t kGrey = 0xE0; // the character of the grey cursor keys
// A mark, not a character to hand out: is_enhanced looks for it, and plain_form and extended_form
// turn it into 0.
constexpr uint8_t kMarked = 0xF0;

// The codes of the enhanced (101-key) keyboard BIOS, as DOSBox gives them: name, then the key
// alone, with Shift, with Ctrl, with Alt.
std::vector<SpecialKey> make_special_keys() {
    std::vector<SpecialKey> keys = {
        {"up", {0x48, kGrey}, {0x48, kGrey}, {0x8D, kGrey}, {0x98, 0}},
        {"down", {0x50, kGrey}, {0x50, kGrey}, {0x91, kGrey}, {0xA0, 0}},
        {"left", {0x4B, kGrey}, {0x4B, kGrey}, {0x73, kGrey}, {0x9B, 0}},
        {"right", {0x4D, kGrey}, {0x4D, kGrey}, {0x74, kGrey}, {0x9D, 0}},
        {"home", {0x47, kGrey}, {0x47, kGrey}, {0x77, kGrey}, {0x97, 0}},
        {"end", {0x4F, kGrey}, {0x4F, kGrey}, {0x75, kGrey}, {0x9F, 0}},
        {"pgup", {0x49, kGrey}, {0x49, kGrey}, {0x84, kGrey}, {0x99, 0}},
        {"pgdn", {0x51, kGrey}, {0x51, kGrey}, {0x76, kGrey}, {0xA1, 0}},
        {"ins", {0x52, kGrey}, {0x52, kGrey}, {0x92, kGrey}, {0xA2, 0}},
        {"del", {0x53, kGrey}, {0x53, kGrey}, {0x93, kGrey}, {0xA3, 0}},
        {"esc", {0x01, 27}, {0x01, 27}, {0x01, 27}, {0x01, kMarked}},
        {"enter", {0x1C, 13}, {0x1C, 13}, {0x1C, 10}, {0x1C, kMarked}},
        {"tab", {0x0F, 9}, {0x0F, 0}, {0x94, 0}, {0xA5, 0}},
        {"bs", {0x0E, 8}, {0x0E, 8}, {0x0E, 0x7F}, {0x0E, kMarked}},
        {"f11", {0x85, 0}, {0x87, 0}, {0x89, 0}, {0x8B, 0}},
        {"f12", {0x86, 0}, {0x88, 0}, {0x8A, 0}, {0x8C, 0}},
    };
    // Static, since SpecialKey keeps only the pointer to its name.
    static const char *const kF[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"};
    // F1 to F10 have consecutive codes in each of the four blocks, so F3 (i = 2) is 0x3D alone and
    // 0x56 with Shift. F11 and F12 do not continue these blocks and have rows of their own above.
    for (uint8_t i = 0; i < 10; i++)
        keys.push_back({kF[i],
                        {uint8_t(0x3B + i), 0},
                        {uint8_t(0x54 + i), 0},
                        {uint8_t(0x5E + i), 0},
                        {uint8_t(0x68 + i), 0}});
    return keys;
}

const char kEscapes[] = "n\rr\re\x1bt\tb\b\\\\{{"; // pairs: escape letter, character

// A --keys name in braces: a special key with an optional s- c- a- prefix, or c-/a- and a
// character.
bool named_key(std::string name, Key &key) {
    // The table names are lower case, so {Enter} and {C-UP} are found too.
    for (auto &ch : name) ch = char(std::tolower(uint8_t(ch)));
    Modifier m = Modifier::None;
    // More than two characters, so that something is left after the prefix: "a--" is Alt with '-'.
    if (name.size() > 2 && name[1] == '-') {
        const char *p = std::strchr("sca", name[0]);
        if (!p) return false;
        m = name[0] == 's' ? Modifier::Shift : name[0] == 'c' ? Modifier::Ctrl : Modifier::Alt;
        name.erase(0, 2);
    }
    // Special keys come first, as their combinations have listed codes; only a single character
    // goes on to key_with_modifier.
    if (const SpecialKey *k = find_special_key(name)) {
        key = k->with(m);
        return true;
    }
    // A lone character needs Ctrl or Alt here: {a} and {s-a} name nothing, as a script types 'a'
    // or 'A' directly.
    if (name.size() != 1 || m == Modifier::None || m == Modifier::Shift) return false;
    key = key_with_modifier(uint8_t(name[0]), m);
    return key.scan != 0;
}

// "wait" with a space after it, in any case: the start of "{wait MS}".
bool is_wait(const std::string &name) {
    if (name.size() < 5 || name[4] != ' ') return false;
    std::string word = name.substr(0, 4);
    for (auto &ch : word) ch = char(std::tolower(uint8_t(ch)));
    return word == "wait";
}

// "{wait MS}": MS in decimal, 1 to a day.
bool named_wait(const std::string &name, uint32_t &ms) {
    if (name.size() < 6 || !is_wait(name)) return false;
    uint64_t v = 0;
    for (size_t i = 5; i < name.size(); i++) {
        // Testing v before it grows keeps it below 864,000,010 however many digits follow, so it
        // cannot overflow. A value that passes the limit with its last digit is caught after the
        // loop.
        if (!std::isdigit(uint8_t(name[i])) || v > 86'400'000) return false;
        v = v * 10 + uint64_t(name[i] - '0');
    }
    // Zero must be refused, because a ScriptItem with wait_ms 0 counts as a key.
    if (v == 0 || v > 86'400'000) return false;
    ms = uint32_t(v);
    return true;
}

// Why the brace at `at` of `text` names nothing, for the message of --keys.
std::string brace_error(const std::string &text, size_t at, size_t close) {
    std::string where = " at character " + std::to_string(at + 1);
    if (close == std::string::npos)
        return "--keys: the brace" + where + " is not closed (\\{ types a brace)";
    std::string brace = text.substr(at, close - at + 1);
    // The text passed still ends in the closing brace, which does no harm as is_wait looks only at
    // the first five characters. "{wait x}" gets this message, but "{wait}" has no space and is
    // reported as no key name.
    if (is_wait(brace.substr(1)))
        return "--keys: " + brace + where + " needs milliseconds from 1 to 86400000";
    return "--keys: " + brace + where + " is no key name (see --help; \\{ types a brace)";
}

} // namespace

const std::vector<SpecialKey> &special_keys() {
    // Built at the first call and not changed afterwards, so the pointers that find_special_key
    // returns stay valid.
    static const std::vector<SpecialKey> keys = make_special_keys();
    return keys;
}

const SpecialKey *find_special_key(std::string_view name) {
    for (const SpecialKey &k : special_keys())
        if (name == k.name) return &k;
    return nullptr;
}

Key key_for_char(uint8_t ch) {
    // These control characters have keys of their own and must be taken before the Ctrl+letter
    // rule below, which would make 13 Ctrl+M and 9 Ctrl+I.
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
    // Character 3 looks up 'c' and gives {0x2E, 3}. The inner call ends in the table, which has
    // every letter.
    if (ch >= 1 && ch <= 26) return {key_for_char(uint8_t('a' + ch - 1)).scan, ch}; // Ctrl+letter
    return {0, ch};
}

Key key_with_modifier(uint8_t ch, Modifier m) {
    uint8_t scan = key_for_char(ch).scan;
    if (m == Modifier::Ctrl) {
        // Ctrl+@ .. Ctrl+_ and Ctrl+letter give the control characters 0..31.
        uint8_t up = uint8_t(std::toupper(ch));
        // Only the character itself counts, not its key: '^' gives 30, while '6' from the same key
        // gives nothing.
        if (up < '@' || up > '_' || scan == 0) return {0, 0};
        return {scan, uint8_t(up & 0x1F)};
    }
    if (m == Modifier::Alt) {
        if (std::isalpha(ch)) return {scan, 0};
        // Alt+1 is 0x78 and Alt+9 is 0x80; 0 follows 9, as on the keyboard's top row.
        if (ch >= '1' && ch <= '9') return {uint8_t(0x78 + ch - '1'), 0};
        if (ch == '0') return {0x81, 0};
        if (ch == '-') return {0x82, 0};
        if (ch == '=') return {0x83, 0};
        return {0, 0};
    }
    return key_for_char(ch);
}

// Scan code 0 is excluded because a character typed by its code alone, as parse_script makes from
// text beyond ASCII, may really be 0xF0.
bool is_enhanced(Key k) { return k.scan > 0x84 || (k.scan != 0 && k.ch == kMarked); }

Key plain_form(Key k) {
    // {0x48, 0xE0}, the up key, becomes {0x48, 0}, while {0, 0xE0} is a real character and stays.
    if (k.scan != 0 && (k.ch == kGrey || k.ch == kMarked)) k.ch = 0;
    return k;
}

Key extended_form(Key k) {
    if (k.scan != 0 && k.ch == kMarked) k.ch = 0;
    return k;
}

// The error string is written only on a failure, so a caller can tell by passing it in empty.
std::vector<ScriptItem> parse_script(const std::string &text, std::string *error) {
    std::vector<ScriptItem> items;
    auto key = [&](Key k) { items.push_back({k, 0}); };
    for (size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        if (ch == '\\' && i + 1 < text.size()) {
            const char *e = std::strchr(kEscapes, text[i + 1]);
            // An even offset is an escape letter, an odd one the character it stands for. An
            // unknown escape such as \q falls through, and both its characters are typed.
            if (e && (e - kEscapes) % 2 == 0) {
                key(key_for_char(uint8_t(e[1])));
                i++;
                continue;
            }
        }
        if (ch == '{') {
            // In "{wait 5{enter}" the next '{' at index 7 comes before the '}' at 13, so the first
            // brace counts as unclosed and {enter} can still be read by itself.
            size_t close = text.find('}', i);
            // A brace before the close leaves this one unclosed: "{wait 5{enter}".
            if (close != std::string::npos && text.find('{', i + 1) < close)
                close = std::string::npos;
            if (close != std::string::npos) {
                std::string name = text.substr(i + 1, close - i - 1);
                Key k{};
                uint32_t ms = 0;
                if (named_wait(name, ms)) {
                    items.push_back({Key{}, ms});
                    // The loop's own increment then steps past the closing brace.
                    i = close;
                    continue;
                }
                if (named_key(name, k)) {
                    key(k);
                    i = close;
                    continue;
                }
            }
            if (error) {
                *error = brace_error(text, i, close);
                // The items before the bad brace are still returned. Without error, only the '{'
                // is typed below and the text after it is parsed as usual.
                return items;
            }
        }
        bool partial;
        if (size_t n = utf8_length(std::string_view(text).substr(i), &partial)) {
            // Text beyond ASCII is typed as the terminal's keyboard types it.
            if (int code = cp437_code(std::string_view(text).substr(i, n)); code > 0)
                key(Key{0, uint8_t(code)});
            // The whole sequence is skipped even if it has no code, in which case nothing is typed
            // for it.
            i += n - 1;
            continue;
        }
        key(key_for_char(uint8_t(ch)));
    }
    return items;
}

std::vector<Key> parse_keys(const std::string &text) {
    std::vector<Key> keys;
    // No error string is passed, so a brace that names nothing comes out as its characters.
    for (const ScriptItem &item : parse_script(text))
        if (!item.wait_ms) keys.push_back(item.key);
    return keys;
}

} // namespace vm
