// The front ends of velmor-run: the transcript, the terminal and the frame recorder (the
// window has window.h).
#pragma once

#include "machine/core/machine.h"
#include "machine/devices/output.h"
#include "machine/screen/picture.h"
#include "machine/screen/text.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <termios.h>
#include <vector>

namespace vm {

// For pipelines: console output goes to a stream as plain text, CR LF as a newline, encoded
// by host_text. Keys are only those of the typist, so a program waiting for more stops the
// run instead of hanging. Output that blocks is given up at the deadline; a closed pipe ends
// the run.
class TranscriptFrontend : public Frontend {
  public:
    explicit TranscriptFrontend(std::FILE *out, TextEncoding encoding = TextEncoding::Utf8)
        : out_(fileno(out)), encoding_(encoding) {}
    void console(char ch) override;
    // Between slices and when the program polls or waits: what it printed goes out within a
    // slice's time (50 ms at most), whole buffers at a time while it prints fast.
    void poll(Machine &) override { out_.flush(); }
    std::string output_lost() const override { return out_.lost(); }
    void set_deadline(std::chrono::steady_clock::time_point d) { out_.set_deadline(d); }
    void while_blocked(std::function<void()> f) { out_.while_blocked(std::move(f)); }
    void finish() { out_.flush(); } // the last line, unfinished
    // Standard output was closed when velmor-run started: what the program prints ends the run.
    void output_was_closed() { out_.close(); }

  private:
    Output out_;
    TextEncoding encoding_;
};

// Ctrl-C (SIGINT) ends velmor-run at once with a one-line message and status 130, the
// terminal restored first: the handler there is before catch_stop_signals (signals.h) takes
// SIGINT, and after, for a second Ctrl-C while the run stops.
void catch_interrupt();
constexpr int kInterrupted = 130;

// Draws the screen in the terminal, on its alternate screen so that the terminal comes back as
// it was: the text screen with its colours and CP437 glyphs, mode 0x13 scaled to fit with
// half-block characters in 24-bit colour (256 colours unless COLORTERM says truecolor or
// 24bit), at most 25 times a second, again after a resize, and a notice while the terminal is
// too small for the text screen. When the keyboard is a terminal, keys are read from it in raw
// mode. The terminal is restored at exit, on Ctrl-Z (and set up again on fg) and on every
// fatal signal. int 0x15 waits really sleep here.
class TerminalFrontend : public Frontend {
  public:
    // aside: the terminal starts as it is, as after step_aside().
    explicit TerminalFrontend(bool keyboard, bool aside = false);
    ~TerminalFrontend() override;
    // The debugger shares the terminal: at each stop it takes it back, as it was, with the
    // keyboard in its normal mode, and the program's screen is left as it is...
    void step_aside();
    // ...until the program runs on and changes its screen, waits for a key or sleeps: the
    // screen is then drawn in full again, so that a step that does none of these does not
    // flash it.
    void run_on(const Machine &);
    // While the flag is set, a wait for a key ends as Interrupted (the debugger's Ctrl-C).
    void interrupt_waits_on(volatile std::sig_atomic_t *flag) { interrupt_ = flag; }
    void poll(Machine &) override;
    KeyWait wait_key(const Machine &, std::chrono::steady_clock::time_point deadline,
                     std::vector<Key> &keys) override;
    bool takes_keys() const override { return keyboard_ && !eof_; }
    void sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) override;
    void draw(const Machine &, bool force); // redraws what changed, at a bounded rate
    // The final frame; then the terminal as it was, with the final text screen's lines (through
    // the last one that is not blank) printed on it as plain text.
    void finish(const Machine &);

  private:
    // Keys typed within timeout_ms (decode_terminal_keys); an Esc waits briefly for the rest of
    // its sequence.
    std::vector<Key> read_keys(int timeout_ms);
    bool read_bytes(int timeout_ms); // appends to pending_; false if none came
    void draw_text(const Machine &, std::string &out);
    void draw_graphics(const Machine &, std::string &out);
    void come_back(); // after step_aside and run_on: the screen and the keyboard again
    bool keyboard_;
    bool aside_ = false, held_ = false; // stepped aside; and the debugger has the terminal
    ScreenState left_;                  // the screen as it was when the program ran on
    volatile std::sig_atomic_t *interrupt_ = nullptr;
    bool eof_ = false;
    bool true_colour_ = false;
    std::string pending_;           // bytes of an unfinished escape sequence
    int width_ = 80, height_ = 25;  // of the terminal
    std::string layout_;            // what the terminal shows: mode, size, or the notice
    std::vector<std::string> rows_; // text rows as last drawn
    std::vector<uint64_t> cells_;   // half-block cells as last drawn: top << 32 | bottom RGB
    std::string cursor_;            // the cursor as last placed
    std::chrono::steady_clock::time_point last_draw_{};
    const Machine *machine_ = nullptr;
};

// The virtual time that frames follow, in microseconds: the waits the program asked for
// (int 0x15 AH=0x86) plus 1 ms for every 10,000 instructions, so that a program that never
// waits still moves on.
uint64_t frame_clock(const Machine &);

// Where a FrameRecorder puts its frames: PNG files in a directory (PngFrames), an animated GIF
// (GifRecording), or any other recording of the screen over time.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // The screen shown from `start` for `length` microseconds of frame_clock. False: no more
    // frames, for the reason in *error (a failure), or, with *error left empty, because the next
    // frame would take the sink past the recorder's byte limit.
    virtual bool add(const ScreenState &, uint64_t start, uint64_t length, std::string *error) = 0;
    // Writes what waits; a recording stopped by a bound still ends whole.
    virtual bool finish(std::string *error) = 0;
    virtual uint64_t bytes() const = 0; // what the frames hold so far
};

// DIR/frame-000000.png, frame-000001.png, ...: a frame that shows the screen of the one before
// is a hard link to its file, which costs no bytes (a copy where the directory takes no links),
// so that the numbering still says when each frame was taken. A frame that would take the files
// past byte_limit (0 = none) is not written.
class PngFrames : public FrameSink {
  public:
    explicit PngFrames(std::string dir, uint64_t byte_limit = 0)
        : dir_(std::move(dir)), byte_limit_(byte_limit) {}
    bool add(const ScreenState &, uint64_t start, uint64_t length, std::string *error) override;
    bool finish(std::string *) override { return true; }
    uint64_t bytes() const override { return bytes_; }

  private:
    std::string dir_;
    uint64_t byte_limit_, bytes_ = 0, index_ = 0;
    std::string last_name_; // the file of the frame before
    ScreenState last_;      // its screen
    // A screen that comes back is encoded once.
    ScreenState encoded_;
    std::string png_;
};

// Wraps a front end and takes the screen as frames for a sink, one every `every` microseconds
// of frame_clock, each showing the screen of that moment, and a last one when finish() is
// called. The frames stop, the run going on, after kMaxFrames or once the sink holds
// byte_limit bytes (0 = none); note() then says so, naming the option.
class FrameRecorder : public Frontend {
  public:
    static constexpr uint64_t kMaxFrames = 100000;
    static constexpr uint64_t kDefaultByteLimit = 256u << 20;
    // Into PngFrames in dir.
    FrameRecorder(const Machine &, Frontend &inner, std::string dir, uint64_t every,
                  uint64_t byte_limit = kDefaultByteLimit);
    FrameRecorder(const Machine &, Frontend &inner, FrameSink &sink, uint64_t every,
                  uint64_t byte_limit = kDefaultByteLimit, const char *option = "--record");
    void console(char ch) override { inner_.console(ch); }
    void poll(Machine &m) override { inner_.poll(m); }
    void look(Machine &) override;
    KeyWait wait_key(const Machine &, std::chrono::steady_clock::time_point deadline,
                     std::vector<Key> &keys) override;
    bool takes_keys() const override { return inner_.takes_keys(); }
    std::string output_lost() const override { return inner_.output_lost(); }
    void sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) override;
    // Takes the last frame. False with a message if a frame could not be written; a bound that
    // stopped the frames is no failure (see note()).
    bool finish(std::string *error);
    const std::string &note() const { return note_; }
    uint64_t frames() const { return written_; }

  private:
    void advance(uint64_t now); // takes the frames due before `now`, then looks again
    bool write(const ScreenState &);
    const Machine &machine_;
    Frontend &inner_;
    std::unique_ptr<PngFrames> own_sink_;
    FrameSink &sink_;
    uint64_t every_;
    uint64_t byte_limit_;
    const char *option_;
    uint64_t written_ = 0;
    bool stopped_ = false;
    ScreenState last_; // the screen as it was at the last look
    std::string error_, note_;
};

} // namespace vm
