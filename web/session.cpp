/*
 * Runs one emulated program inside a browser page, in slices the page asks for one at a time. Keys
 * gather in the front end's queue until the machine polls or waits for them; waits and sleeps give
 * time back to the browser in short steps, watching a stop flag the page sets. Once a run has
 * ended, its result is kept and later slices return at once. Under the debugger, one interrupt
 * flag is shared by the session, the front end and the debugger. The screen is redrawn into a
 * buffer the session owns.
 */
#include "web/session.h"

#include "machine/core/core.h"
#include "machine/devices/keyboard.h"
#include "machine/frontends/frontends.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace web {

namespace {

// How long a suspended wait gives the browser before it looks again: about a frame.
constexpr int kWaitStepMs = 8;

} // namespace

void PageFrontend::poll(vm::Machine &m) {
    for (vm::Key k : typed) m.feed_key(k.scan, k.ch);
    typed.clear();
}

vm::KeyWait PageFrontend::wait_key(const vm::Machine &,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::vector<vm::Key> &keys) {
    // Set only while suspended below, so the page can see through waiting_for_key() that the
    // program wants a key.
    waiting_for_key = true;
    auto interrupted = [this] { return interrupt && *interrupt; };
    while (typed.empty() && !stop_requested && !interrupted() &&
           std::chrono::steady_clock::now() < deadline)
        emscripten_sleep(kWaitStepMs);
    waiting_for_key = false;
    // Keys win over a stop or an interrupt that came in the same step, so none typed are lost.
    if (!typed.empty()) {
        keys.insert(keys.end(), typed.begin(), typed.end());
        typed.clear();
        return vm::KeyWait::Got;
    }
    // A stop outranks an interrupt. The flag is only read here, not cleared.
    if (interrupted() && !stop_requested) return vm::KeyWait::Interrupted;
    return stop_requested ? vm::KeyWait::Exhausted : vm::KeyWait::TimedOut;
}

// int 0x15 waits take their time, as in a terminal, and end early when the page stops the run.
void PageFrontend::sleep(uint64_t microseconds, std::chrono::steady_clock::time_point deadline) {
    auto end = std::min(deadline,
                        std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds));
    while (!stop_requested) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a millisecond left counts as time up.
        if (left.count() <= 0) break;
        // With 20 ms left the steps are about 8, 8 and 4, so a stop is noticed within roughly one
        // step.
        emscripten_sleep(unsigned(std::min<int64_t>(left.count(), kWaitStepMs)));
    }
}

// The memory the debugger's history of the run may hold, for running backwards: a page shares
// the browser's memory with everything else in it, so a quarter of velmor-run's.
constexpr uint64_t kHistoryBytes = vm::History::kDefaultBudget / 4;

// Outside the program's directory, where no program can open it.
constexpr char kInputFile[] = "/program-input";

Session::Session(const std::string &dir) : machine_(dir) { machine_.set_frontend(&frontend_); }

Session::~Session() {
    // Members are destroyed in reverse order, the debugger before the machine, so the machine must
    // let go of it first.
    machine_.set_observer(nullptr);
    if (input_fd_ >= 0) {
        close(input_fd_);
        unlink(kInputFile);
    }
}

void Session::feed_keys(const std::string &text) {
    std::vector<vm::Key> keys = vm::parse_keys(text);
    frontend_.typed.insert(frontend_.typed.end(), keys.begin(), keys.end());
}

bool Session::set_command_tail(const std::string &tail, std::string &error) {
    if (tail.empty()) return true;
    return machine_.set_command_tail({tail}, &error);
}

void Session::set_input(const std::string &bytes) {
    if (bytes.empty()) return;
    int fd = open(kInputFile, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    // Writing leaves the offset at the end, so it goes back to 0 for the machine to read from the
    // first byte. A short write counts as failure, and the run goes on without input.
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        unlink(kInputFile);
        return;
    }
    input_fd_ = fd;
    machine_.type_from(fd);
}

bool Session::debug(const std::string &map_path, std::string &error) {
    map_ = vm::ProgramMap::load(map_path, error);
    if (!map_) return false;
    commands_ = std::make_unique<PageCommands>(frontend_.stop_requested);
    // The debugger keeps to the map and commands made just above, which are declared before it and
    // so outlive it.
    debugger_ = std::make_unique<vm::Debugger>(machine_, &*map_, *commands_, commands_->out());
    debugger_->set_break_flag(&interrupt_);
    debugger_->set_history_budget(kHistoryBytes);
    frontend_.interrupt = &interrupt_;
    machine_.set_observer(debugger_.get());
    return true;
}

std::pair<int, int> Session::stopped_at() const {
    const vm::Core &c = machine_.internals();
    // The map is looked up by IP alone, so a stop in another segment, such as in a DOS or BIOS
    // routine, must not be matched to a source line.
    if (!map_ || !commands_ || !commands_->idle() || c.cpu.seg[vm::cpu::CS] != machine_.segment())
        return {0, 0};
    const vm::MapStatement *s = map_->statement_at(c.cpu.ip);
    return s ? std::pair{s->line, s->column} : std::pair{0, 0};
}

bool Session::load(const std::vector<uint8_t> &image, std::string &error) {
    return machine_.load_com(image, &error);
}

void Session::fail(const std::string &message) {
    finished_ = true;
    result_ = vm::RunResult{vm::Stop::CpuFault, 0, message, 0};
}

SliceEnd Session::run(uint64_t budget) {
    if (finished_) return SliceEnd::Stopped;
    // A stop asked for between slices ends the run here, without running another instruction.
    if (frontend_.stop_requested) {
        finished_ = stopped_by_page_ = true;
        result_ = vm::RunResult{vm::Stop::Exited, 0, "", instructions()};
        return SliceEnd::Stopped;
    }
    vm::Limits limits;
    // A budget of 0 becomes 1, so each slice can make progress.
    limits.max_instructions = std::max<uint64_t>(1, budget);
    in_slice_ = true;
    vm::RunResult r = machine_.run(limits);
    in_slice_ = false;
    // Using up the budget is no end of the program: nothing is recorded and the next call carries
    // on.
    if (r.stop == vm::Stop::InstructionLimit) return SliceEnd::Ran;
    finished_ = true;
    result_ = r;
    // The total over all slices replaces the count from this last one.
    result_.instructions = instructions();
    stopped_by_page_ = frontend_.stop_requested;
    return SliceEnd::Stopped;
}

bool Session::screen_changed() const {
    return !drawn_any_ || !(vm::screen_state(machine_) == drawn_);
}

const std::vector<uint8_t> &Session::picture() {
    drawn_ = vm::screen_state(machine_);
    drawn_any_ = true;
    vm::Picture p = vm::picture(drawn_);
    width_ = p.width;
    height_ = p.height;
    border_ = p.border;
    rgba_.resize(size_t(width_) * size_t(height_) * 4);
    for (size_t i = 0, n = size_t(width_) * size_t(height_); i < n; i++) {
        // Three bytes a pixel become four: pixel 2 goes from bytes 6-8 to 8-10, with opaque alpha
        // at 11.
        std::copy_n(&p.rgb[i * 3], 3, &rgba_[i * 4]);
        rgba_[i * 4 + 3] = 255;
    }
    return rgba_;
}

} // namespace web
