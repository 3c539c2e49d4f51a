// Animated GIF files (GIF89a) of the screen at 656 x 416, mode 0x13 doubled. Each frame is the
// box where the screen changed, with a colour table of its own, which holds every colour
// exactly (a screen has at most 256). A frame that shows what the one before it showed
// lengthens that one instead.
#include "machine/frontends/gif.h"
#include "machine/devices/output_file.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace vm {

namespace {

constexpr int kWidth = 656, kHeight = 416; // the text screen's picture, mode 0x13's doubled
constexpr int kMaxCodes = 4096;

std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }

// Codes of varying width, least significant bit first, cut into sub-blocks of 255 bytes.
class CodeWriter {
  public:
    void put(unsigned code, int width) {
        bits_ |= uint32_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_ += char(bits_ & 0xFF);
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    std::string blocks() {
        if (count_ > 0) bytes_ += char(bits_ & 0xFF);
        std::string out;
        for (size_t at = 0; at < bytes_.size(); at += 255) {
            size_t n = std::min<size_t>(255, bytes_.size() - at);
            out += char(n);
            out.append(bytes_, at, n);
        }
        return out + '\0';
    }

  private:
    uint32_t bits_ = 0;
    int count_ = 0;
    std::string bytes_;
};

} // namespace

std::string gif_image_data(const std::vector<uint8_t> &pixels, int min_code_size) {
    const unsigned clear = 1u << min_code_size, end = clear + 1;
    // The string table as a tree: each code's children by their last index, as linked lists.
    std::vector<int16_t> first_child(kMaxCodes), next_sibling(kMaxCodes);
    std::vector<uint8_t> last(kMaxCodes);
    int width = min_code_size + 1;
    unsigned next = end + 1;
    auto reset = [&] {
        std::fill(first_child.begin(), first_child.end(), -1);
        width = min_code_size + 1;
        next = end + 1;
    };
    CodeWriter out;
    reset();
    out.put(clear, width);
    int prefix = -1;
    for (uint8_t index : pixels) {
        if (prefix < 0) {
            prefix = index;
            continue;
        }
        int child = first_child[size_t(prefix)];
        while (child >= 0 && last[size_t(child)] != index) child = next_sibling[size_t(child)];
        if (child >= 0) {
            prefix = child;
            continue;
        }
        out.put(unsigned(prefix), width);
        last[next] = index;
        next_sibling[next] = first_child[size_t(prefix)];
        first_child[size_t(prefix)] = int16_t(next);
        if (++next > (1u << width) && width < 12) width++;
        if (next == kMaxCodes) {
            out.put(clear, width);
            reset();
        }
        prefix = index;
    }
    if (prefix >= 0) out.put(unsigned(prefix), width);
    out.put(end, width);
    return char(min_code_size) + out.blocks();
}

std::unique_ptr<GifRecording> GifRecording::create(const std::string &path, std::string &error) {
    // Not fopen: a FIFO that no process reads is refused instead of waited for.
    std::FILE *f = open_output_stream(path);
    if (!f) {
        error = output_error(path, errno);
        return nullptr;
    }
    std::unique_ptr<GifRecording> gif(new GifRecording(f, path));
    // The screen's size without a colour table of its own, and the loop forever of the
    // NETSCAPE2.0 extension that every viewer knows.
    std::string head = "GIF89a" + le16(kWidth) + le16(kHeight) + std::string(3, '\0') +
                       "\x21\xFF\x0BNETSCAPE2.0\x03\x01" + std::string(3, '\0');
    if (!gif->put(head, &error)) return nullptr;
    return gif;
}

GifRecording::~GifRecording() {
    if (file_) std::fclose(file_);
}

bool GifRecording::put(const std::string &bytes, std::string *error) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) {
        bytes_ += bytes.size();
        return true;
    }
    if (error) *error = "cannot write " + path_ + ": " + std::strerror(errno ? errno : EIO);
    return false;
}

bool GifRecording::add(const ScreenState &s, uint64_t start, uint64_t length, std::string *error) {
    if (has_pending_ && s == pending_) {
        end_ = start + length;
        return true;
    }
    if (has_pending_ && !flush_pending(start, error)) return false;
    pending_ = s;
    has_pending_ = true;
    pending_start_ = start;
    end_ = start + length;
    return true;
}

bool GifRecording::flush_pending(uint64_t until, std::string *error) {
    has_pending_ = false;
    // Hundredths of a second, counted from the start of the run so that rounding does not
    // add up; a frame shorter than that is not shown at all.
    uint64_t delay = (until + 5000) / 10000 - (pending_start_ + 5000) / 10000;
    if (delay == 0) return true;
    Picture p = picture(pending_);
    int scale = p.width * 2 == kWidth && p.height * 2 == kHeight ? 2 : 1;
    if (p.width * scale != kWidth || p.height * scale != kHeight) {
        if (error)
            *error = "cannot record a picture of " + std::to_string(p.width) + " x " +
                     std::to_string(p.height);
        return false;
    }
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            std::memcpy(&rgb[(size_t(y) * kWidth + size_t(x)) * 3],
                        &p.rgb[(size_t(y / scale) * size_t(p.width) + size_t(x / scale)) * 3], 3);
    // The box where this frame differs from what is shown; the first frame is shown whole, and
    // one that changes nothing (the screen came back) still takes a pixel to carry its time.
    int left = 0, top = 0, right = kWidth - 1, bottom = kHeight - 1;
    if (!shown_.empty()) {
        left = kWidth, top = kHeight, right = 0, bottom = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                size_t at = (size_t(y) * kWidth + size_t(x)) * 3;
                if (std::memcmp(&rgb[at], &shown_[at], 3) == 0) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        if (left > right) left = right = top = bottom = 0;
    }
    int width = right - left + 1, height = bottom - top + 1;
    std::map<uint32_t, uint8_t> colours; // by 0xRRGGBB
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++) {
            const uint8_t *c = &rgb[(size_t(y) * kWidth + size_t(x)) * 3];
            uint32_t colour = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
            auto [at, added] = colours.emplace(colour, uint8_t(colours.size()));
            if (added && colours.size() > 256) {
                if (error) *error = "cannot record a screen of more than 256 colours";
                return false;
            }
            pixels[size_t(y - top) * size_t(width) + size_t(x - left)] = at->second;
        }
    shown_ = std::move(rgb);
    int bits = 1; // the colour table holds 2^bits entries, 2 at least
    while ((1u << bits) < colours.size()) bits++;
    std::string table(size_t(3) << bits, '\0');
    for (const auto &[colour, index] : colours) {
        table[size_t(index) * 3] = char(colour >> 16);
        table[size_t(index) * 3 + 1] = char(colour >> 8 & 0xFF);
        table[size_t(index) * 3 + 2] = char(colour & 0xFF);
    }
    uint64_t shown = std::min<uint64_t>(delay, 0xFFFF);
    // Graphic control: the frame stays in place under the next one, which covers part of it.
    std::string frame = std::string("\x21\xF9\x04\x04", 4) + le16(unsigned(shown)) +
                        std::string(2, '\0') + "\x2C" + le16(unsigned(left)) + le16(unsigned(top)) +
                        le16(unsigned(width)) + le16(unsigned(height)) + char(0x80 | (bits - 1)) +
                        table + gif_image_data(pixels, std::max(2, bits));
    return put(frame, error);
}

bool GifRecording::finish(std::string *error) {
    if (has_pending_ && !flush_pending(std::max(end_, pending_start_ + 10000), error)) return false;
    if (!put("\x3B", error)) return false;
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed && error) *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return closed;
}

} // namespace vm
