// int 0x21: the DOS console functions, termination, and the dispatch to the file functions.
// Console output goes through the BIOS teletype, as DOS's CON device does.
#include "machine/core/core.h"

#include <algorithm>

namespace vm {

namespace {

// Character input for functions 1, 6, 7 and 8: an extended key comes as 0, then its scan code.
// DOS reads the keyboard with int 0x16 AH=0x10, so F11 and F12 arrive too.
bool read_char(Core &c, uint8_t &out) {
    auto &kb = c.keyboard;
    if (kb.pending_scan >= 0) {
        out = uint8_t(kb.pending_scan);
        kb.pending_scan = -1;
        return true;
    }
    Key k;
    if (!c.wait_key(k)) return false;
    k = plain_form(k);
    if (k.ch == 0 && k.scan != 0) kb.pending_scan = k.scan;
    out = k.ch;
    return true;
}

// What DOS writes to the console is drawn in colour 15 in mode 0x13, and so is the echo of
// function 0x0A, which writes what it reads; the console device echoes the keys that function 1
// and handle 0 read in colour 7, as in DOSBox.
constexpr uint8_t kDeviceEcho = 0x07;

// Reads a line with echo and editing (backspace) until Enter, at most max characters. The
// scan code that function 1, 6, 7 or 8 left after the 0 of an extended key is the line's
// first character, as DOS's console hands it out next whoever reads. Typed, if given, gets
// every character where it was typed, also those that a backspace took back later.
bool read_line(Core &c, size_t max, std::string &line, uint8_t echo, std::string *typed = nullptr) {
    for (;;) {
        Key k;
        if (c.keyboard.pending_scan >= 0) {
            k = {0, uint8_t(c.keyboard.pending_scan)};
            c.keyboard.pending_scan = -1;
        } else {
            if (!c.wait_key(k)) return false;
            k = plain_form(k);
        }
        if (k.ch == '\r') return true;
        if (k.ch == 8) {
            if (!line.empty()) {
                line.pop_back();
                for (uint8_t ch : {uint8_t(8), uint8_t(' '), uint8_t(8)}) c.console_out(ch, echo);
            }
        } else if (k.ch != 0 && line.size() < max) {
            line += char(k.ch);
            if (typed) typed->replace(line.size() - 1, 1, 1, char(k.ch));
            c.console_out(k.ch, echo);
        }
    }
}

// Function 0x0A: DS:DX holds the buffer size, then the count read, then the line and CR.
// The characters go into the buffer as they are typed, as in DOSBox: after the CR it holds
// what a backspace took back.
void buffered_input(Core &c) {
    uint32_t buf = c.linear(c.get(reg::DS), c.get(reg::DX));
    uint8_t size = c.read8(buf);
    if (size == 0) return;
    std::string line, typed;
    if (!read_line(c, size - 1, line, 0x0F, &typed)) return;
    c.console_out('\r');
    c.write8(buf + 1, uint8_t(line.size()));
    for (size_t i = 0; i < typed.size(); i++) c.write8(buf + 2 + uint32_t(i), uint8_t(typed[i]));
    c.write8(buf + 2 + uint32_t(line.size()), '\r');
    c.code_written(buf + 1, uint32_t(std::max(typed.size(), line.size() + 1)) + 1);
}

// Functions 1, 6, 7, 8 and 0x0A, which 0x0C may run after flushing the keyboard.
bool console_input(Core &c, uint8_t fn) {
    uint8_t ch = 0;
    switch (fn) {
    case 0x01:
        if (!read_char(c, ch)) return true;
        if (ch) c.console_out(ch, kDeviceEcho);
        c.set(reg::AL, ch);
        return true;
    case 0x06:
        if (c.get(reg::DL) != 0xFF) {
            c.console_out(uint8_t(c.get(reg::DL)));
            c.set(reg::AL, uint8_t(c.get(reg::DL)));
            return true;
        }
        if (c.keyboard.pending_scan < 0 && !poll_key(c)) {
            c.set_flag(0x0040, true);
            c.set(reg::AL, 0);
            return true;
        }
        read_char(c, ch);
        c.set_flag(0x0040, false);
        c.set(reg::AL, ch);
        return true;
    case 0x07:
    case 0x08:
        if (read_char(c, ch)) c.set(reg::AL, ch);
        return true;
    case 0x0A: buffered_input(c); return true;
    }
    return false;
}

} // namespace

void int21_dos(Core &c) {
    uint8_t ah = uint8_t(c.get(reg::AH));
    switch (ah) {
    case 0x01:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x0A: console_input(c, ah); break;
    case 0x02: // AL is the character after the call, in DOS as in DOSBox
        c.console_out(uint8_t(c.get(reg::DL)));
        c.set(reg::AL, uint8_t(c.get(reg::DL)));
        break;
    case 0x09: {
        uint16_t ds = c.get(reg::DS), dx = c.get(reg::DX);
        for (uint16_t i = 0; i < 0xFFFF; i++) {
            uint8_t ch = c.read8(c.linear(ds, uint16_t(dx + i)));
            if (ch == '$') break;
            c.console_out(ch);
        }
        c.set(reg::AL, '$');
        break;
    }
    case 0x0B: c.set(reg::AL, c.keyboard.pending_scan >= 0 || poll_key(c) ? 0xFF : 0x00); break;
    case 0x0C: {
        // The buffer only: scripted keys not yet typed stay with the typist.
        c.keyboard.queue.clear();
        c.keyboard.pending_scan = -1;
        c.keyboard.cooked_line.clear();
        uint8_t fn = uint8_t(c.get(reg::AL));
        if (fn != 0 && !console_input(c, fn)) c.set(reg::AL, 0);
        break;
    }
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F:
    case 0x40:
    case 0x42:
    case 0x45: int21_files(c, ah); break;
    case 0x00: c.stop(Stop::Exited, "", 0); break; // as int 0x20: a .COM's CS is its PSP
    case 0x4C: c.stop(Stop::Exited, "", c.get(reg::AL)); break;
    default: c.unsupported(0x21); break;
    }
}

// Handle 0 reads the console as DOS does: a whole line with echo, handed out CX bytes at a
// time, ending in CR LF.
bool read_console(Core &c, uint16_t count, std::string &out) {
    auto &pending = c.keyboard.cooked_line;
    if (pending.empty()) {
        std::string line;
        if (!read_line(c, 126, line, kDeviceEcho)) return false;
        c.console_out('\r', kDeviceEcho);
        c.console_out('\n', kDeviceEcho);
        pending = line + "\r\n";
    }
    out = pending.substr(0, count);
    pending.erase(0, out.size());
    return true;
}

} // namespace vm
