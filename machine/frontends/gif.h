// A run as an animated GIF: the frames of a FrameRecorder written to one file as they come.
#pragma once

#include "machine/frontends/frontends.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vm {

class GifRecording : public FrameSink {
  public:
    // Creates the file; null with "cannot write PATH: reason" in error.
    static std::unique_ptr<GifRecording> create(const std::string &path, std::string &error);
    ~GifRecording() override;
    bool add(const ScreenState &, uint64_t start, uint64_t length, std::string *error) override;
    // Writes the last frame and the end of the file.
    bool finish(std::string *error) override;
    uint64_t bytes() const override { return bytes_; }

  private:
    GifRecording(std::FILE *f, std::string path) : file_(f), path_(std::move(path)) {}
    bool put(const std::string &bytes, std::string *error);
    // Writes the frame that waits, shown from its start to `until` (microseconds).
    bool flush_pending(uint64_t until, std::string *error);
    std::FILE *file_;
    std::string path_;
    uint64_t bytes_ = 0;
    bool has_pending_ = false;
    ScreenState pending_;
    uint64_t pending_start_ = 0;
    uint64_t end_ = 0; // of the last frame added
    // What the file shows so far, at its size: a frame needs only the box where it differs.
    std::vector<uint8_t> shown_;
};

// The LZW-compressed image data of a GIF frame of `pixels`, palette indexes below
// 2^min_code_size, as its minimum code size byte and data sub-blocks.
std::string gif_image_data(const std::vector<uint8_t> &pixels, int min_code_size);

} // namespace vm
