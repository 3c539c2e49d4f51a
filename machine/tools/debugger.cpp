// The debugger's stepping, its stops and what it says; its commands are in
// debugger_commands.cpp.
#include "machine/tools/debugger.h"

#include "common/disassemble.h"
#include "common/hex.h"
#include "machine/core/core.h"
#include "machine/screen/text.h"
#include "machine/tools/debugger_internal.h"
#include "machine/tools/trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace vm {

namespace {

constexpr const char *kPrompt = "(velmor) ";
constexpr int kMostFrames = 64;

// The bytes a VELMOR call leaves before its return address: push bp; mov ax, sp;
// add ax, 2*ARGUMENTS; mov bp, ax; call bx.
constexpr uint8_t kCallSequence[] = {0x55, 0x8B, 0xC4, 0x05, 0, 0, 0x8B, 0xE8, 0xFF, 0xD3};
constexpr int kCallLength = sizeof kCallSequence;

} // namespace

bool StreamCommands::read(const char *prompt, std::string &line) {
    line.clear();
    int ch;
    // No command is long: a line's bytes past this are dropped rather than kept.
    constexpr size_t kLongestLine = 4096;
    while ((ch = std::fgetc(in_)) != EOF && ch != '\n')
        if (line.size() < kLongestLine) line += char(ch);
    if (ch == EOF && line.empty()) return false;
    std::printf("%s%s\n", prompt, shown_text(trim(line)).c_str());
    std::fflush(stdout);
    return true;
}

void Debugger::say(const std::string &line) {
    if (screen_) {
        screen_->step_aside();
    } else {
        // The front end writes the program's output in buffers of its own: it goes first.
        Core &c = machine_.internals();
        if (c.frontend) c.frontend->poll(machine_);
        // What the program printed last may lack its line's end: the debugger starts a line.
        // Going back shortens the transcript and running on lengthens it again: only output
        // beyond the furthest it reached was printed.
        const std::string &printed = machine_.console_output();
        if (printed.size() > printed_ && printed.back() != '\n') std::fputc('\n', out_);
        printed_ = std::max(printed_, printed.size());
    }
    // A line may hold several (a breakpoint with its statements): each is shown alone, its
    // control bytes escaped.
    for (size_t from = 0;;) {
        size_t nl = line.find('\n', from);
        std::string one = shown_text(
            std::string_view(line).substr(from, nl == std::string::npos ? nl : nl - from));
        if (sink_)
            sink_(one);
        else
            std::fputs((one + "\n").c_str(), out_);
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    if (sink_) return;
    std::fflush(out_);
}

void Debugger::error(const std::string &line) { say("error: " + line); }

uint8_t Debugger::peek(uint16_t offset) const { return peek_at(kProgramSegment, offset); }

uint8_t Debugger::peek_at(uint16_t segment, uint16_t offset) const {
    const Core &c = machine_.internals();
    return c.read8(c.linear(segment, offset));
}

uint16_t Debugger::stack_word(uint16_t offset) const {
    uint16_t ss = machine_.internals().cpu.seg[cpu::SS];
    return uint16_t(peek_at(ss, offset) | peek_at(ss, uint16_t(offset + 1)) << 8);
}

std::string Debugger::instruction_at_seg(uint16_t segment, uint16_t ip, unsigned *length) const {
    uint8_t bytes[8];
    for (unsigned i = 0; i < sizeof bytes; i++) bytes[i] = peek_at(segment, uint16_t(ip + i));
    cpu::Disassembly d = cpu::disassemble(bytes, sizeof bytes, ip);
    std::string hexbytes;
    for (unsigned i = 0; i < d.length && i < sizeof bytes; i++)
        hexbytes += (i ? " " : "") + hex(bytes[i], 2);
    if (length) *length = d.length;
    hexbytes.resize(std::max<size_t>(hexbytes.size(), 18), ' ');
    return hexbytes + "  " + d.text;
}

// Where to disassemble from to show the instructions around ip: its statement's start, or
// within a long statement a few instructions before ip, found by decoding from the start.
uint16_t Debugger::lead_in(const MapStatement &s, uint16_t ip) const {
    constexpr size_t kBefore = 3;
    std::vector<uint16_t> starts;
    uint16_t at = s.address;
    while (at < ip && at >= s.address) {
        starts.push_back(at);
        unsigned length;
        instruction_at_seg(kProgramSegment, at, &length);
        at = uint16_t(at + length);
    }
    if (at != ip) return ip; // not on an instruction boundary as decoded from the start
    return starts.size() > kBefore ? starts[starts.size() - kBefore] : s.address;
}

std::string Debugger::where(uint16_t ip) const {
    std::string out = address(kProgramSegment, ip);
    std::string place = map_ ? map_->place(ip) : "";
    return place.empty() ? out + "  " + instruction_at_seg(kProgramSegment, ip, nullptr)
                         : out + "  " + place;
}

void Debugger::show_location() {
    const Core &c = machine_.internals();
    uint16_t cs = c.cpu.seg[cpu::CS], ip = c.cpu.ip;
    if (cs != kProgramSegment) {
        say(address(cs, ip) + "  " + instruction_at_seg(cs, ip, nullptr));
        return;
    }
    say(where(ip));
    // Where the place is named rather than shown as its instruction, a step by instruction
    // shows the instruction too.
    bool named = map_ && !map_->place(ip).empty();
    if (named && (mode_ == Mode::StepInstruction || mode_ == Mode::NextInstruction))
        say("    " + instruction_at_seg(cs, ip, nullptr));
}

void Debugger::snapshot_watches() {
    for (Watch &w : watches_) {
        std::string from, to;
        watch_changed(w, from, to);
    }
}

bool Debugger::resume_allowed() {
    if (!running_) error("the program is not running: it has ended");
    return running_;
}

void Debugger::start_stepping(Mode mode, long count) {
    const Core &c = machine_.internals();
    mode_ = mode;
    count_ = count;
    over_call_ = false;
    const MapStatement *s =
        map_ && c.cpu.seg[cpu::CS] == kProgramSegment ? map_->statement_at(c.cpu.ip) : nullptr;
    had_statement_ = s != nullptr;
    if (s) {
        start_line_ = s->line;
        start_column_ = s->column;
        start_piece_ = s->address;
        start_piece_end_ = uint16_t(s->address + s->size);
    }
    left_piece_ = false;
    if ((mode == Mode::Step || mode == Mode::Next) && !map_) {
        say("no map: stepping by instruction");
        mode_ = mode == Mode::Step ? Mode::StepInstruction : Mode::NextInstruction;
    }
    if (c.cpu.seg[cpu::CS] == kProgramSegment) step_over_call(c.cpu.ip, c.cpu.word[cpu::SP]);
}

// A statement other than the one stepping started in, or the same one run again from the
// start of its piece, as a loop does.
bool Debugger::at_new_statement(uint16_t ip) {
    const MapStatement *s = map_->statement_at(ip);
    if (!s) {
        left_piece_ = true;
        return false;
    }
    if (!had_statement_ || s->line != start_line_ || s->column != start_column_) return true;
    bool inside = ip >= start_piece_ && ip < start_piece_end_;
    if (!inside) left_piece_ = true;
    return inside && left_piece_ && ip == start_piece_;
}

// The return of the VELMOR routine the program is in: where it goes back to and the stack
// slot of that return address.
bool Debugger::current_return(uint16_t &ip, uint16_t &slot) const {
    std::vector<Frame> frames = frames_now();
    if (frames.empty() || !frames[0].recognised) return false;
    ip = frames[0].return_ip;
    slot = frames[0].return_slot;
    return true;
}

// The frames of VELMOR routine calls, innermost first. A call leaves the arguments, then the
// caller's bp, then the return address; bp points at argument #0. The number of arguments
// is read from the call's own code (add ax, 2*ARGUMENTS just before call bx), so a frame is
// only taken when its return address follows that code.
std::vector<Debugger::Frame> Debugger::frames_now() const {
    const Core &c = machine_.internals();
    std::vector<Frame> frames;
    uint16_t ip = c.cpu.ip, bp = c.cpu.word[cpu::BP];
    if (c.cpu.seg[cpu::CS] != kProgramSegment) return frames;
    for (int depth = 0; depth < kMostFrames; depth++) {
        Frame f;
        f.ip = ip;
        f.bp = bp;
        f.routine = map_ ? map_->routine_at(ip) : nullptr;
        bool main_program = map_ && !f.routine;
        if (!main_program && !(f.routine && f.routine->name.rfind("should ", 0) == 0)) {
            for (int n = 0; n < kMostArguments && !f.recognised; n++) {
                uint16_t slot = uint16_t(bp - 2 * n - 2), ret = stack_word(slot);
                bool match = true;
                for (int i = 0; i < kCallLength && match; i++) {
                    uint8_t want = kCallSequence[i];
                    if (i == 4) want = uint8_t(2 * n);
                    if (i == 5) want = 0;
                    match = peek(uint16_t(ret - kCallLength + i)) == want;
                }
                if (!match) continue;
                f.recognised = true;
                f.arguments = n;
                f.return_ip = ret;
                f.return_slot = slot;
                f.caller_bp = stack_word(uint16_t(bp - 2 * n));
            }
        }
        frames.push_back(f);
        if (!f.recognised) break;
        ip = uint16_t(f.return_ip - 2); // the call bx
        bp = f.caller_bp;
    }
    return frames;
}

void Debugger::walk_frames() {
    std::vector<Frame> frames = frames_now();
    if (frames.empty()) {
        say("#0  in a service of the machine");
        return;
    }
    for (size_t i = 0; i < frames.size(); i++) {
        const Frame &f = frames[i];
        say(frame_line(frames, i));
        bool last = i + 1 == frames.size();
        if (last && f.routine && f.routine->name.rfind("should ", 0) == 0)
            say("    a watcher, called after a store: its caller is not on record");
        else if (last && !f.recognised && (f.routine || !map_) && map_)
            say("    its caller's frame is not recognised (bp=" + hex(f.bp, 4) + ")");
    }
}

// "#1  fact (#0=6) at 1000:0195  line 5:38: ..."
std::string Debugger::frame_line(const std::vector<Frame> &frames, size_t i) const {
    const Frame &f = frames[i];
    std::string name = f.routine ? (f.routine->name.empty()
                                        ? "routine from line " + std::to_string(f.routine->line)
                                        : f.routine->name)
                       : map_    ? "main program"
                                 : "?";
    if (f.recognised && f.arguments) {
        name += " (";
        for (int k = 0; k < f.arguments; k++)
            name += (k ? ", #" : "#") + std::to_string(k) + "=" +
                    std::to_string(stack_word(uint16_t(f.bp - 2 * k)));
        name += ")";
    }
    return "#" + std::to_string(i) + "  " + name + " at " + where(f.ip);
}

void Debugger::note_stop(const std::string &why) {
    const Core &c = machine_.internals();
    last_stop_ = {why.substr(0, why.find('\n')), c.cpu.seg[cpu::CS], c.cpu.ip, point()};
}

void Debugger::stop_here(const std::string &why) {
    note_stop(why);
    selected_ = 0;
    if (!why.empty()) say(why);
    if (size_t n = history_ ? history_->dropped() : 0)
        say("history: the oldest " + std::to_string(n) +
            " snapshots were dropped to keep it within " +
            std::to_string(history_->budget() >> 20) + " MiB; it now starts at point " +
            std::to_string(history_->oldest()));
    show_location();
    show_displays();
    mode_ = Mode::Paused;
    over_call_ = false;
    run_to_.clear();
    prompt();
}

void Debugger::prompt() {
    Core &c = machine_.internals();
    std::string line;
    while (!quit_) {
        if (!commands_.read(kPrompt, line)) {
            quit_ = true;
            break;
        }
        line = trim(line);
        if (!line.empty() && line[0] == '#') continue; // a comment, at a terminal too
        if (line.empty()) {
            if (!commands_.interactive() || last_command_.empty()) continue;
            line = last_command_;
        } else {
            last_command_ = line;
        }
        if (!command(line)) break;
    }
    if (break_flag_) *break_flag_ = 0; // a Ctrl-C at the prompt interrupts nothing
    if (screen_ && !quit_) screen_->run_on(machine_);
    if (quit_ && running_ && !c.stopped)
        c.stop(Stop::Ended, "run ended from the debugger at " + c.where());
}

ExpressionScope Debugger::scope() {
    ExpressionScope s{machine_.internals(), map_, std::nullopt};
    return s;
}

std::optional<ExpressionValue> Debugger::evaluate(const std::string &text, std::string &error) {
    std::optional<Expression> e = Expression::parse(text, map_, error);
    if (!e) return std::nullopt;
    return evaluate(*e, error);
}

std::optional<ExpressionValue> Debugger::evaluate(const Expression &e, std::string &error) {
    ExpressionScope s = scope();
    if (e.uses_arguments()) {
        // Of the frame that frame, up and down selected: the innermost unless they moved.
        std::vector<Frame> frames = frames_now();
        if (selected_ < frames.size() && frames[selected_].recognised)
            s.frame_bp = frames[selected_].bp;
    }
    return e.evaluate(s, error);
}

// Whether a watch's place or value is other than it was; from and to say how.
bool Debugger::watch_changed(Watch &w, std::string &from, std::string &to) {
    if (!w.place) {
        std::string error;
        std::optional<ExpressionValue> v = evaluate(*w.expression, error);
        uint16_t now = v ? v->value : w.seen_value;
        if (now == w.seen_value) return false;
        from = std::to_string(w.seen_value);
        to = std::to_string(now);
        w.seen_value = now;
        return true;
    }
    std::vector<uint8_t> now;
    for (uint16_t i = 0; i < w.size; i++) now.push_back(peek(uint16_t(w.address + i)));
    if (now == w.seen) return false;
    // An array: the word that changed first.
    size_t i = 0;
    if (w.size > 2) {
        while (i < now.size() && i < w.seen.size() && now[i] == w.seen[i]) i++;
        i &= ~size_t(1);
    }
    w.element = w.size > 2 ? "[" + std::to_string(i) + "]" : "";
    auto value = [&](const std::vector<uint8_t> &b) {
        if (i >= b.size()) return std::string("?");
        if (b.size() == 1) return std::to_string(b[0]);
        return std::to_string(b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0));
    };
    from = value(w.seen);
    to = value(now);
    w.seen = now;
    return true;
}

// A breakpoint or watch that was reached stops when its condition holds and it has no
// crossings left to ignore; a condition that cannot be evaluated stops, and says why.
template <typename Stopper> bool Debugger::stops(Stopper &s, std::string &why) {
    if (s.condition) {
        std::string error;
        std::optional<ExpressionValue> v = evaluate(*s.condition, error);
        if (!v) {
            why = "error in the condition " + s.condition->text() + ": " + error;
            s.hits++;
            return true;
        }
        if (!v->value) return false;
    }
    s.hits++;
    if (s.ignore > 0) {
        s.ignore--;
        return false;
    }
    return true;
}

void Debugger::before_instruction(Machine &) {
    Core &c = machine_.internals();
    uint16_t cs = c.cpu.seg[cpu::CS], ip = c.cpu.ip, sp = c.cpu.word[cpu::SP];
    if (!started_) {
        started_ = true;
        if (history_budget_) {
            history_ = std::make_unique<History>(c, history_budget_, history_interval_);
            history_->attach();
        }
        say("program loaded; " + std::string(map_ ? "map read" : "no map: addresses only") +
            "; stopped before its first instruction");
        stop_here("");
        return;
    }
    if (history_) history_->before_instruction();
    if (search_) {
        std::string why;
        if (break_flag_ && *break_flag_) {
            // Somewhere in the past, on the way: the search ends where it is.
            end_search();
            return stop_here("interrupted while going back");
        }
        if (search_step() && arrive(why)) stop_here(why);
        return;
    }
    if (break_flag_ && *break_flag_) return stop_here("interrupted");
    uint16_t by_cs = previous_cs_, by_ip = previous_ip_;
    previous_cs_ = cs;
    previous_ip_ = ip;
    for (Watch &w : watches_) {
        std::string from, to, why;
        if (!watch_changed(w, from, to) || !stops(w, why)) continue;
        // A service stores for the int that called it.
        bool service = by_cs == kServiceSegment;
        std::string by = service
                             ? "the service called at " + address(c.cpu.entry_cs, c.cpu.entry_ip)
                             : address(by_cs, by_ip);
        uint16_t store = service ? c.cpu.entry_ip : by_ip;
        std::string place = map_ ? map_->place(store) : "";
        say("watch " + std::to_string(w.id) + ": " + w.name + w.element + " changed from " + from +
            " to " + to);
        say("    by " + by + (place.empty() ? "" : ", " + place));
        stop_here(why);
        return;
    }
    if (cs != kProgramSegment || c.cpu.repeating()) return;
    for (size_t i = 0; i < breakpoints_.size(); i++) {
        Breakpoint &b = breakpoints_[i];
        std::string why;
        if (std::find(b.addresses.begin(), b.addresses.end(), ip) == b.addresses.end() ||
            !stops(b, why))
            continue;
        std::string said = (b.temporary ? "temporary breakpoint " : "breakpoint ") +
                           std::to_string(b.id) + ", " + b.what;
        if (b.temporary) breakpoints_.erase(breakpoints_.begin() + long(i));
        if (!why.empty()) said += "\n" + why;
        stop_here(said);
        return;
    }
    if (std::find(run_to_.begin(), run_to_.end(), ip) != run_to_.end()) return stop_here("");
    if (over_call_) {
        if (ip != return_ip_ || sp < return_sp_) return;
        over_call_ = false;
        if (mode_ == Mode::Finish || !run_to_.empty()) {
            std::string yielded =
                sp == return_sp_ ? ", yielding " + std::to_string(stack_word(sp)) : "";
            stop_here("returned to " + address(cs, ip) + yielded);
            return;
        }
        // The call counts as one instruction for nexti, and is inside the statement for next.
    }
    bool done = false;
    switch (mode_) {
    case Mode::Paused:
    case Mode::Continue:
    case Mode::Finish: return;
    case Mode::StepInstruction:
    case Mode::NextInstruction: done = --count_ == 0; break;
    case Mode::Until:
        // A statement at a lower address is the loop going round again: until runs on.
        if (at_new_statement(ip) && ip > start_piece_) done = true;
        break;
    case Mode::Step:
    case Mode::Next:
        if (at_new_statement(ip)) {
            if (--count_ == 0)
                done = true;
            else
                start_stepping(mode_, count_);
        }
        break;
    }
    if (done) return stop_here("");
    step_over_call(ip, sp);
}

void Debugger::step_over_call(uint16_t ip, uint16_t sp) {
    if (over_call_ ||
        (mode_ != Mode::Next && mode_ != Mode::Until && mode_ != Mode::NextInstruction))
        return;
    uint8_t op = peek(ip), kind = (peek(uint16_t(ip + 1)) >> 3) & 7;
    if (op != 0xE8 && op != 0x9A && !(op == 0xFF && (kind == 2 || kind == 3))) return;
    unsigned length;
    instruction_at_seg(kProgramSegment, ip, &length);
    over_call_ = true;
    return_ip_ = uint16_t(ip + length);
    return_sp_ = uint16_t(sp - 2); // a yield leaves its result where the return address was
}

void Debugger::finished(RunResult &r) {
    for (;;) {
        running_ = false;
        exited_ = r.stop == Stop::Exited; // a machine stop leaves the stack to look at
        if (quit_) return;
        std::string said;
        if (r.stop == Stop::Exited) {
            said = "program exited with code " + std::to_string(r.exit_code);
        } else {
            std::string place = map_ && r.cs == kProgramSegment ? map_->place(r.ip) : "";
            said = "program stopped: " + r.message + (place.empty() ? "" : ", " + place);
        }
        note_stop(said);
        say(said);
        say_dropped();
        mode_ = Mode::Paused;
        prompt();
        // A command went back (running_ again): the program runs on from the point the
        // history restored.
        if (quit_ || !running_) return;
        r = machine_.run(machine_.internals().limits);
    }
}

// Snapshots dropped to keep the history within its memory, once for each stop.
void Debugger::say_dropped() {
    if (size_t n = history_ ? history_->dropped() : 0)
        say("history: the oldest " + std::to_string(n) +
            " snapshots were dropped to keep it within " +
            std::to_string(history_->budget() >> 20) + " MiB; it now starts at point " +
            std::to_string(history_->oldest()));
}

void Debugger::state_changed() {
    if (history_) history_->changed();
}

} // namespace vm
