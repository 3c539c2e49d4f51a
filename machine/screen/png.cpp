// PNG files of pictures of the screen.
#include "machine/devices/output_file.h"
#include "machine/devices/video.h"
#include "machine/screen/picture.h"

#include <png.h>

#include <cerrno>
#include <cstring>

namespace vm {

namespace {

void append(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), n);
}
void flush(png_structp) {}

} // namespace

bool encode_png(const Picture &picture, std::string &out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, flush);
    // Screens compress well even at the fastest level, and frames come by the thousand.
    png_set_compression_level(png, 1);
    // Choosing a filter per row costs more than all the rest; screens are flat, and "up" alone
    // serves them as well.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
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

bool write_png(const Picture &picture, const std::string &path, std::string *error) {
    std::string data;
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
