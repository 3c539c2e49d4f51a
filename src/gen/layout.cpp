/*
 * Reserves the fixed cells at the start of the data area and joins header, data and code into the
 * final image, with words stored low byte first.
 */
#include "gen/layout.h"

#include "gen/areas.h"

uint8_t *sbuffer;
uint8_t *eofflag;
uint8_t *pencolor;

namespace {

void put_word(std::vector<uint8_t> &out, int value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

void allocate_program_cells() {
    sbuffer = stalloc(16);
    eofflag = stalloc(2);
    pencolor = stalloc(2);
}

std::vector<uint8_t> program_image() {
    int data_length = static_cast<int>(data_cursor - data_area);
    int code_length = static_cast<int>(code_cursor - code_area);
    // The jmp is counted from the end of its 3 bytes: the nop and the word follow it.
    int displacement = data_length + 3;
    std::vector<uint8_t> image;
    image.reserve(static_cast<std::size_t>(HEADER_SIZE + data_length + code_length));
    image.push_back(0xE9);
    put_word(image, displacement);
    image.push_back(0x90);
    // With 20 data and 50 code bytes the displacement is 23: code starts at 0x103 + 23 = 0x11A,
    // and this word is 0x14C, the origin plus 76 image bytes.
    put_word(image, LOAD_ORIGIN + 3 + displacement + code_length);
    image.insert(image.end(), data_area, data_cursor);
    image.insert(image.end(), code_area, code_cursor);
    return image;
}
