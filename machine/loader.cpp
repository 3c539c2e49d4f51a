// Loading a .COM as DOS does: one segment for code, data and stack, a program segment prefix
// at its offset 0, the image at 0x100, and a zero word on the stack so that a final `ret`
// reaches the `int 0x20` at PSP:0.
#include "machine/core.h"

#include <algorithm>
#include <cstring>

namespace vm {

void load_program(Core &c, const std::vector<uint8_t> &image) {
    std::memset(c.mem, 0, kMemorySize);
    install_interrupt_table(c);
    c.code_written(0, kMemorySize);
    c.files.reset();
    c.keyboard.cooked_line.clear();
    c.keyboard.pending_scan = -1;
    c.console_text.clear();
    c.cpu.instructions = 0;
    c.ports = Ports{};
    c.virtual_us = 0;
    c.file_bytes = 0;
    c.stopped = false;
    set_video_mode(c, 3);

    uint32_t psp = c.linear(kProgramSegment, 0);
    c.write8(psp + 0x00, 0xCD); // int 0x20
    c.write8(psp + 0x01, 0x20);
    c.write16(psp + 0x02, 0xA000); // first segment beyond the program's memory
    c.write8(psp + 0x50, 0xCD);    // int 0x21; retf, the far call entry to DOS
    c.write8(psp + 0x51, 0x21);
    c.write8(psp + 0x52, 0xCB);
    c.write8(psp + 0x80, 0); // empty command tail
    c.write8(psp + 0x81, 0x0D);
    std::copy(image.begin(), image.end(), c.mem + psp + 0x100);

    for (int seg : {reg::CS, reg::DS, reg::ES, reg::SS}) c.set(seg, kProgramSegment);
    for (int r : {reg::AX, reg::BX, reg::CX, reg::DX, reg::SI, reg::DI, reg::BP}) c.set(r, 0);
    c.set(reg::SP, 0xFFFE); // the pushed zero word is at 0xFFFE
    c.set(reg::IP, 0x100);
    c.set(reg::FLAGS, 0x0202);
    c.loaded = true;
}

} // namespace vm
