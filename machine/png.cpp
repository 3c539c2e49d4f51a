// PNG pictures of the final frame.
#include "machine/frontends.h"
#include "machine/video.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vm {

namespace {

uint8_t eight_bit(uint8_t six) { return uint8_t(six * 255 / 63); }

bool save(const std::string &path, int w, int h, const std::vector<uint8_t> &rgb,
          std::string *error) {
    auto failed = [&](int err) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(err ? err : EIO);
        return false;
    };
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return failed(errno);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        int err = errno; // libpng gives up when a write to the file fails
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return failed(err);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; y++) png_write_row(png, rgb.data() + size_t(y) * size_t(w) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The last bytes reach the file only now, so a full disk may show only here.
    if (std::fflush(f) != 0) {
        int err = errno;
        std::fclose(f);
        return failed(err);
    }
    return std::fclose(f) == 0 || failed(errno);
}

} // namespace

bool write_png(const Machine &m, const std::string &path, std::string *error) {
    if (m.video_mode() == 0x13) {
        std::vector<uint8_t> rgb(size_t(kFrameWidth) * kFrameHeight * 3);
        for (int y = 0; y < kFrameHeight; y++)
            for (int x = 0; x < kFrameWidth; x++) {
                Rgb c = m.dac(m.pixel(x, y));
                for (int k = 0; k < 3; k++)
                    rgb[size_t((y * kFrameWidth + x) * 3 + k)] = eight_bit(c[k]);
            }
        return save(path, kFrameWidth, kFrameHeight, rgb, error);
    }
    const int w = kTextColumns * 8, h = kTextRows * 16;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int row = 0; row < kTextRows; row++)
        for (int col = 0; col < kTextColumns; col++) {
            uint8_t attr = m.attribute(row, col);
            const uint8_t *bits = glyph(m.character(row, col));
            Rgb fg = text_colour(attr & 15), bg = text_colour((attr >> 4) & 7);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 8; x++) {
                    const Rgb &c = (bits[y / 2] & (0x80 >> x)) ? fg : bg;
                    size_t at = size_t(((row * 16 + y) * w + col * 8 + x) * 3);
                    for (int k = 0; k < 3; k++) rgb[at + size_t(k)] = eight_bit(c[k]);
                }
        }
    return save(path, w, h, rgb, error);
}

} // namespace vm
