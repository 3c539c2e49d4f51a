// Pictures of the screen, and PNG files of them.
#include "machine/frontends.h"
#include "machine/video.h"

#include <png.h>

#include <cerrno>
#include <cstring>

namespace vm {

namespace {

// Draws the machine's screen as an RGB picture and stores it as a PNG file. screen_state copies
// what is needed out of the machine, picture paints from that copy alone, encode_png compresses
// the pixels into a string and write_file puts it on disk. Colours stay in the range 0 to 63 until
// eight_bit scales them as they are stored: 63 becomes 255 and 32 becomes 129.
uint8_t eight_bit(uint8_t six) { return uint8_t(six * 255 / 63); }

// A blank picture of the given inner size, filled with the border colour.
Picture framed(int width, int height, int border, Rgb colour) {
    Picture p;
    p.border = border;
    p.width = width + 2 * border;
    p.height = height + 2 * border;
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    for (size_t i = 0; i < p.rgb.size(); i++) p.rgb[i] = eight_bit(colour[i % 3]);
    return p;
}

// Coordinates count from the inner area, and nothing clips them. With a border of 4 and a total
// width of 328, pixel (0, 0) lands at byte (4 * 328 + 4) * 3 = 3948.
void put(Picture &p, int x, int y, Rgb c) {
    size_t at = (size_t(y + p.border) * size_t(p.width) + size_t(x + p.border)) * 3;
    for (int k = 0; k < 3; k++) p.rgb[at + size_t(k)] = eight_bit(c[k]);
}

} // namespace

ScreenState screen_state(const Machine &m) {
    ScreenState s;
    s.mode = m.video_mode();
    s.border = m.border();
    for (int i = 0; i < 256; i++) s.dac[size_t(i)] = m.dac(i);
    // picture makes the same test on the mode and indexes this copy without checking its size, so
    // the two must agree. Every mode but 0x13 counts as text.
    s.memory = s.mode == 0x13 ? m.memory(kFrameBase, size_t(kFrameWidth) * kFrameHeight)
                              : m.memory(kTextBase, size_t(kTextRows) * kTextColumns * 2);
    return s;
}

Picture picture(const Machine &m) { return picture(screen_state(m)); }

Picture picture(const ScreenState &s) {
    if (s.mode == 0x13) {
        // The border register indexes the DAC, as every pixel does.
        Picture p = framed(kFrameWidth, kFrameHeight, 4, s.dac[s.border]);
        for (int y = 0; y < kFrameHeight; y++)
            for (int x = 0; x < kFrameWidth; x++)
                put(p, x, y, s.dac[s.memory[size_t(y * kFrameWidth + x)]]);
        return p;
    }
    // In text mode programs set the border with the 16 text colours.
    Picture p = framed(kTextColumns * 8, kTextRows * 16, 8, text_colour(s.border & 15));
    for (int row = 0; row < kTextRows; row++)
        for (int col = 0; col < kTextColumns; col++) {
            // Each cell is a character byte and then its attribute: row 1, column 2 starts at (80
            // + 2) * 2 = 164.
            size_t cell = size_t(row * kTextColumns + col) * 2;
            uint8_t attr = s.memory[cell + 1];
            const uint8_t *bits = glyph16(s.memory[cell]);
            // Attribute 0x1F gives colour 15 on colour 1. The top bit is masked off, so 0x9F looks
            // the same.
            Rgb fg = text_colour(attr & 15), bg = text_colour((attr >> 4) & 7);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 8; x++)
                    put(p, col * 8 + x, row * 16 + y, (bits[y] & (0x80 >> x)) ? fg : bg);
        }
    return p;
}

namespace {

void append(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), n);
}
// A string needs no flushing, but a null pointer would make libpng fall back on its own flush,
// which expects a FILE.
void flush(png_structp) {}

} // namespace

bool encode_png(const Picture &picture, std::string &out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // An error inside libpng jumps back here and takes the failure path, when out may already hold
    // part of a file. The jump runs no destructors, so keep objects that need one out of the code
    // below.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, flush);
    // Screens compress well even at the fastest level, and frames come by the thousand.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; y++)
        png_write_row(png, picture.rgb.data() + size_t(y) * size_t(picture.width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_file(const std::string &path, const std::string &data, std::string *error) {
    auto failed = [&](int err) {
        // The C library may fail without setting errno, and EIO then stands in for "Success".
        if (error) *error = "cannot write " + path + ": " + std::strerror(err ? err : EIO);
        return false;
    };
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return failed(errno);
    // The last bytes reach the file only at the flush, so a full disk may show only there.
    if (std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fflush(f) != 0) {
        // Saved first, because fclose may change errno.
        int err = errno;
        std::fclose(f);
        return failed(err);
    }
    return std::fclose(f) == 0 || failed(errno);
}

bool write_png(const Picture &picture, const std::string &path, std::string *error) {
    std::string data;
    // Encoding comes before the file is opened, so a failure here leaves an existing file
    // untouched.
    if (!encode_png(picture, data)) {
        if (error) *error = "cannot encode " + path;
        return false;
    }
    return write_file(path, data, error);
}

bool write_png(const Machine &m, const std::string &path, std::string *error) {
    return write_png(picture(m), path, error);
}

} // namespace vm
