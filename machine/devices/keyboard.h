// The keys of a PC keyboard, the key buffer that the keyboard BIOS and the DOS console share,
// and the scripted typist that types --keys and piped keys into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// A key as int 0x16 AH=0x10 returns it: AH the scan code, AL the character. The grey cursor
// keys carry the character 0xE0, and combinations the old BIOS functions do not report carry
// 0xF0 (as DOSBox marks them); AH=0 gives 0 for both, or drops the key (see is_enhanced).
struct Key {
    uint8_t scan, ch;
    bool operator==(const Key &) const = default;
};

enum class Modifier { None, Shift, Ctrl, Alt };

// A key without a character of its own, or whose combinations have their own codes: the
// codes of the key alone and with Shift, Ctrl and Alt. One table for --keys names, terminal
// escape sequences and window front ends.
struct SpecialKey {
    const char *name; // as in --keys: "up", "f11", ...
    Key plain, shift, ctrl, alt;
    Key with(Modifier m) const {
        return m == Modifier::Shift  ? shift
               : m == Modifier::Ctrl ? ctrl
               : m == Modifier::Alt  ? alt
                                     : plain;
    }
};
const std::vector<SpecialKey> &special_keys();
const SpecialKey *find_special_key(std::string_view name); // nullptr if none

// The key a PC keyboard gives for an ASCII character (scan code 0 if it has none).
Key key_for_char(uint8_t ch);
// The key for a character typed with Ctrl or Alt: Ctrl+letter gives the control character,
// Alt+letter or digit the scan code alone. {0, 0} if the combination gives nothing.
Key key_with_modifier(uint8_t ch, Modifier m);
// True for keys only int 0x16 AH=0x10 and 0x11 report: AH=0 and AH=1 skip them.
bool is_enhanced(Key k);
// The key as int 0x16 AH=0 returns it (0xE0 and 0xF0 characters become 0).
Key plain_form(Key k);
// The key as int 0x16 AH=0x10 returns it: the grey keys keep 0xE0.
Key extended_form(Key k);

// An item of a key script: a key, or a pause of the typing.
struct ScriptItem {
    Key key;
    uint32_t wait_ms; // a pause when nonzero; the key is then unused
};
// Parses --keys text; see Machine::type_keys for the syntax. With `error`, a brace that names
// nothing ends the parse there, and error says which it is and where ("--keys: {enetr} at
// character 1 is no key name ..."); without, it is typed as the characters it is.
std::vector<ScriptItem> parse_script(const std::string &text, std::string *error = nullptr);
// The keys of --keys text, pauses left out.
std::vector<Key> parse_keys(const std::string &text);

// Decodes bytes read from a terminal in raw mode into keys: characters, and the escape
// sequences of xterm, the Linux console and rxvt for cursor and function keys with their
// modifiers, and Esc before a character for Alt. Complete input is taken from the front of
// pending; an unfinished sequence stays there unless final is set (then a lone Esc is the Esc
// key). Sequences of no key are dropped.
std::vector<Key> decode_terminal_keys(std::string &pending, bool final);

// Where more scripted keys come from as the program needs them (standard input, a pipe).
class KeyStream {
  public:
    virtual ~KeyStream() = default;
    enum class Read { Got, NotYet, End, TimedOut };
    // Appends keys. With wait, blocks until some come, the stream ends or the deadline passes.
    virtual Read read(std::vector<Key> &keys, bool wait,
                      std::chrono::steady_clock::time_point deadline) = 0;
};
// Keys from a file descriptor, one byte a key taken literally (a newline is Enter), read a
// little at a time.
std::unique_ptr<KeyStream> fd_key_stream(int fd);

// Scripted keys are typed into the buffer like a person typing: when the program waits for a
// key, or once it has polled for kTypingPause of virtual time without finding one. Each poll
// that finds nothing costs kPollCost of virtual time.
constexpr uint64_t kPollCost = 100;                 // microseconds
constexpr uint64_t kTypingPause = 10'000;           // microseconds
constexpr uint64_t kPollingWithoutKeys = 1'000'000; // then a run with no keys to come ends

struct Typist {
    std::deque<ScriptItem> script;
    std::unique_ptr<KeyStream> stream; // read when the script is used up; null when none
    bool stream_ended = false;
    uint64_t pause_until = 0;   // virtual time before which no key is typed ({wait MS})
    bool polling = false;       // the program has polled without finding a key since
    uint64_t polling_since = 0; // ... this virtual time
};

// The BIOS buffer's 16 slots hold 15 keys: one stays free to tell a full buffer from an
// empty one.
constexpr size_t kBufferKeys = 15;

struct Keyboard {
    std::deque<Key> queue;   // the BIOS buffer, in the form AH=0x10 returns keys
    int pending_scan = -1;   // DOS char input returns an extended key as 0, then its scan code
    std::string cooked_line; // console line read by handle 0 but not yet handed out
    Typist typist;
};

} // namespace vm
