// The keyboard BIOS, int 0x16, over the key buffer.
#include "machine/core/core.h"

namespace vm {

void int16_keyboard(Core &c) {
    auto &q = c.keyboard.queue;
    uint8_t ah = uint8_t(c.get(reg::AH));
    bool extended = ah >= 0x10; // AH=0x10 and 0x11 report every key
    switch (ah) {
    case 0x00:
    case 0x10:
        for (;;) {
            Key k;
            if (!c.wait_key(k)) return;
            if (!extended && is_enhanced(k)) continue; // as the old BIOS, which never saw it
            k = extended ? extended_form(k) : plain_form(k);
            c.set(reg::AX, uint16_t(k.scan << 8 | k.ch));
            return;
        }
    case 0x01:
    case 0x11:
        for (;;) {
            bool any = poll_key(c);
            if (c.stopped) return;
            if (any && !extended && is_enhanced(q.front())) {
                q.pop_front();
                continue;
            }
            // The flags are those the interrupted program sees after the iret.
            c.set_flag(0x0040, !any);
            if (any) {
                Key k = extended ? extended_form(q.front()) : plain_form(q.front());
                c.set(reg::AX, uint16_t(k.scan << 8 | k.ch));
            }
            return;
        }
    case 0x02: c.set(reg::AL, 0); break; // no shift keys held
    case 0x12: c.set(reg::AX, 0); break; // nor any of the enhanced keyboard's
    case 0x03: break;                    // typematic rate: keys repeat as the host has them
    case 0x05: {
        bool full = q.size() >= kBufferKeys;
        if (!full) q.push_back(Key{uint8_t(c.get(reg::CH)), uint8_t(c.get(reg::CL))});
        c.set(reg::AL, full ? 1 : 0);
        break;
    }
    default: c.unsupported(0x16); break;
    }
}

} // namespace vm
