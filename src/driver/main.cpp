// velmor SOURCE [OUTPUT]: compiles one VELMOR source into a DOS .COM program.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"

namespace {

// Reads a whole file; false when it cannot be opened or read (a directory, for one).
bool read_file(const std::string &path, std::string &text, struct stat &info) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = fstat(fileno(f), &info) == 0 && !S_ISDIR(info.st_mode);
    char buffer[65536];
    std::size_t n;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool same_file(const std::string &path, const struct stat &source) {
    struct stat out;
    return stat(path.c_str(), &out) == 0 && out.st_dev == source.st_dev &&
           out.st_ino == source.st_ino;
}

bool write_image(FILE *f, const std::vector<uint8_t> &image) {
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fflush(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
    std::printf("VELMOR2 to 8086 compiler (c) 2026 the VELMOR developers\n");
    std::fflush(stdout);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmor SOURCE [OUTPUT]\n");
        return 1;
    }
    std::string source_name = argv[1];
    std::string output_name = argc >= 3 ? argv[2] : "out.com";

    std::string text;
    struct stat source_info;
    if (!read_file(source_name, text, source_info)) {
        text.clear();
        // A source found in the project directory is always compiled to NAME.com here.
        output_name = source_name + ".com";
        if (!read_file("prj/" + source_name + ".vlm", text, source_info)) {
            std::fprintf(stderr, "Failure: could not open input file '%s'\n", source_name.c_str());
            return 1;
        }
    }
    if (same_file(output_name, source_info)) {
        std::fprintf(stderr, "Failure: output file '%s' is the source file\n", output_name.c_str());
        return 1;
    }
    FILE *out = std::fopen(output_name.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "Failure: could not open output file '%s'\n", output_name.c_str());
        return 1;
    }

    Compilation result = compile_source(text);
    std::fputs(result.diagnostics.c_str(), stderr);
    int status = 0;
    if (!result.ok) {
        std::fprintf(stderr, "Failure: could not compile '%s'\n", source_name.c_str());
    } else if (!write_image(out, result.image)) {
        std::fprintf(stderr, "Failure: could not write output file '%s'\n", output_name.c_str());
        status = 1;
    } else {
        std::printf("Success, %zu bytes written to '%s'\n", result.image.size(),
                    output_name.c_str());
    }
    if (std::fclose(out) != 0 && status == 0 && result.ok) {
        std::fprintf(stderr, "Failure: could not write output file '%s'\n", output_name.c_str());
        status = 1;
    }
    return status;
}
