// int 0x15: the system services; only the wait, which advances a virtual clock.
#include "machine/core.h"

namespace vm {

void int15_system(Core &c) {
    switch (c.get(UC_X86_REG_AH)) {
    case 0x86: {
        uint64_t us = uint64_t(c.get(UC_X86_REG_CX)) << 16 | c.get(UC_X86_REG_DX);
        c.virtual_us += us;
        c.front().sleep(us);
        c.set_carry(false);
        break;
    }
    default: c.unsupported(0x15); break;
    }
}

} // namespace vm
