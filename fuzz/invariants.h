// What every compilation must keep, whatever its source: checked by the fuzzer and by the
// regression tests that replay what it found.
#pragma once

#include <string>

#include "driver/driver.h"

// Empty when the compilation is sound, else what is wrong with it.
inline std::string image_fault(const Compilation &c) {
    if (!c.ok) return c.image.empty() ? "" : "a failed compilation produced an image";
    if (c.image.size() < 6 + 20 || c.image.size() > 32774) return "image size out of bounds";
    unsigned displacement = c.image[1] | c.image[2] << 8;
    unsigned end = c.image[4] | c.image[5] << 8;
    if (c.image[0] != 0xE9 || c.image[3] != 0x90) return "header instructions wrong";
    if (displacement < 23 || displacement > 16387) return "data length out of bounds";
    if (end != 0x100 + c.image.size()) return "end-of-image word does not match the image";
    return "";
}
