// velmor-run --record: the run as an animated GIF, read back with giflib and compared with the
// frames --frames writes of the same run.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

#include "../png_read.h"

namespace fs = std::filesystem;

namespace {

const fs::path source_dir = VELMOR_SOURCE_DIR;

struct Frame {
    int delay; // hundredths of a second
    std::vector<uint8_t> rgb;
};

// The frames of a GIF as 8-bit RGB, each with its delay; empty when giflib cannot read it.
std::vector<Frame> read_gif(const fs::path &path, int &width, int &height) {
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    std::vector<Frame> frames;
    if (!gif) return frames;
    if (DGifSlurp(gif) == GIF_OK) {
        width = gif->SWidth;
        height = gif->SHeight;
        for (int i = 0; i < gif->ImageCount; i++) {
            const SavedImage &image = gif->SavedImages[i];
            GraphicsControlBlock control{};
            DGifSavedExtensionToGCB(gif, i, &control);
            const ColorMapObject *colours =
                image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
            // Each frame is drawn over the ones before it (none is disposed of).
            Frame f{control.DelayTime,
                    frames.empty() ? std::vector<uint8_t>(size_t(width) * size_t(height) * 3)
                                   : frames.back().rgb};
            const GifImageDesc &d = image.ImageDesc;
            for (int y = 0; y < d.Height && colours; y++)
                for (int x = 0; x < d.Width; x++) {
                    const GifColorType &c = colours->Colors[image.RasterBits[y * d.Width + x]];
                    uint8_t *out =
                        &f.rgb[(size_t(d.Top + y) * size_t(width) + size_t(d.Left + x)) * 3];
                    out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue;
                }
            frames.push_back(std::move(f));
        }
    }
    DGifCloseFile(gif, &error);
    return frames;
}

// A PNG frame at the GIF's size: mode 0x13's 328 x 208 doubled.
std::vector<uint8_t> at_gif_size(const testpng::Image &png) {
    int scale = png.width == 328 ? 2 : 1;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < png.height * scale; y++)
        for (int x = 0; x < png.width * scale; x++) {
            uint32_t c = png.at(x / scale, y / scale);
            rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    return rgb;
}

std::string run_in(const fs::path &dir, const std::string &command) {
    std::string out;
    EXPECT_EQ(
        support::shell("cd " + support::quoted(dir.string()) + " && " + command + " 2>&1", &out), 0)
        << command << "\n"
        << out;
    return out;
}

// The bouncing ball, from the text screen through mode 0x13 and back: every frame of the GIF
// is a run of equal --frames pictures, lasting as long as they do together.
TEST(Record, TheGifHoldsTheFramesOfTheRun) {
    fs::path dir = temp_dir();
    run_in(dir, std::string(VELMOR_BIN) + " -q " + (source_dir / "examples/bounce.vlm").string() +
                    " bounce.com");
    // Without the wall-clock limit, which a sanitizer build on a loaded machine can reach.
    run_in(dir, std::string(VELMOR_RUN_BIN) +
                    " --timeout 0 --frames frames --record bounce.gif --frame-every 40 bounce.com");
    int width = 0, height = 0;
    std::vector<Frame> gif = read_gif(dir / "bounce.gif", width, height);
    EXPECT_EQ(width, 656);
    EXPECT_EQ(height, 416);
    // The PNG frames, equal neighbours merged, each lasting 4 hundredths a frame.
    std::vector<Frame> expected;
    for (int i = 0;; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", i);
        testpng::Image png;
        if (!testpng::read((dir / "frames" / name).string(), png)) break;
        std::vector<uint8_t> rgb = at_gif_size(png);
        if (!expected.empty() && expected.back().rgb == rgb)
            expected.back().delay += 4;
        else
            expected.push_back({4, std::move(rgb)});
    }
    ASSERT_GT(expected.size(), 50u);
    ASSERT_EQ(gif.size(), expected.size());
    for (size_t i = 0; i < gif.size(); i++) {
        EXPECT_EQ(gif[i].delay, expected[i].delay) << "frame " << i;
        EXPECT_TRUE(gif[i].rgb == expected[i].rgb) << "frame " << i;
    }
}

// A GIF is bounded as --frames are, and names what it needs. A bound stops the frames, not the
// run, whose status stays the program's.
TEST(Record, BoundsAndNames) {
    fs::path dir = temp_dir();
    write_file(dir / "long.vlm", "*i = 0;\nfor i = 1 to 4000 { QWL { PAUSE 1 } }\nFIN\n");
    run_in(dir, std::string(VELMOR_BIN) + " -q long.vlm long.com");
    write_file(dir / "count.vlm",
               "*i = 0;\nfor i = 1 to 400 { print i, EoL; QWL { PAUSE 1 } }\nFIN\n");
    run_in(dir, std::string(VELMOR_BIN) + " -q count.vlm count.com");
    std::string out;
    // A hundred thousand frames, without the wall-clock limit a loaded machine can reach.
    EXPECT_EQ(support::shell("cd " + support::quoted(dir.string()) + " && " + VELMOR_RUN_BIN +
                                 " --timeout 0 --record long.gif --frame-every 1 long.com 2>&1",
                             &out),
              0);
    EXPECT_EQ(out, "velmor-run: --record stopped after 100000 frames\n");
    EXPECT_EQ(support::shell("cd " + support::quoted(dir.string()) + " && " + VELMOR_RUN_BIN +
                                 " --record count.gif --max-frame-bytes 20000 count.com 2>&1 "
                                 ">/dev/null",
                             &out),
              0);
    EXPECT_EQ(out.rfind("velmor-run: --record stopped at frame ", 0), 0u) << out;
    EXPECT_NE(out.find(", and the limit is 20000 (--max-frame-bytes)\n"), std::string::npos) << out;
    EXPECT_LT(fs::file_size(dir / "count.gif"), 40000u);
    EXPECT_EQ(support::shell("cd " + support::quoted(dir.string()) + " && " + VELMOR_RUN_BIN +
                                 " --record long.png long.com 2>&1",
                             &out),
              121);
    EXPECT_EQ(out, "velmor-run: --record writes a GIF: name a FILE.gif, not long.png\n");
    EXPECT_EQ(support::shell("cd " + support::quoted(dir.string()) + " && " + VELMOR_RUN_BIN +
                                 " --record no/such/dir.gif long.com 2>&1",
                             &out),
              121);
    EXPECT_EQ(out, "velmor-run: cannot write no/such/dir.gif: No such file or directory\n");
}

} // namespace
