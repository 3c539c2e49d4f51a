// Running backwards. The machine is deterministic given its inputs, which the history records,
// so a point of the past is reached by restoring the snapshot before it and running on to it.
// A search for the last point before here where something holds (a breakpoint, a watch's
// change, a statement's start) runs the stretch from the latest snapshot to here and notes
// the last match; with none it tries the stretch before, back to the start of the history.
//
// Points are instruction counts: `when` tells the current one and `goto-point N` goes to any
// one in the history. This names every state of the run after the fact, where checkpoints
// name only the states a person thought of saving beforehand.
#include "machine/core/core.h"
#include "machine/tools/debugger.h"

#include <algorithm>
#include <functional>

namespace vm {

struct Debugger::Search {
    enum Kind { Point, Last } kind = Point;
    uint64_t origin = 0;
    uint64_t target = 0;                 // Point: where it stops
    uint64_t scan_from = 0, scan_to = 0; // Last: the stretch being run
    // Last: whether the point matches (kHere), or a watch changed from the point before to
    // this one (kBefore: a watch run backwards stops before the store that changed it), and
    // what a stop there says. watch_only at the end of a stretch, whose point was seen as a
    // stop already but not as the end of a change.
    static constexpr int kNone = -1, kHere = 0, kBefore = 1;
    std::function<int(Debugger &, bool watch_only, std::string &why)> match;
    bool found = false;
    uint64_t found_at = 0;
    std::string found_why, why;
    uint64_t handled = UINT64_MAX; // the point last handled: restoring and running see it
    long repeat = 1;               // reverse-step N: searches still to make
    std::function<std::unique_ptr<Search>(Debugger &)> again; // the next of them
};

namespace {

constexpr const char *kNoHistory = "no history: the debugger keeps none (--history-memory 0)";

uint64_t mib(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

} // namespace

// Here, where a Search is a complete type.
Debugger::Debugger(Machine &machine, const ProgramMap *map, CommandSource &commands, std::FILE *out)
    : machine_(machine), map_(map), commands_(commands), out_(out) {}
Debugger::~Debugger() = default;

struct ReverseCommands {
    using Search = Debugger::Search;

    static bool ready(Debugger &d) {
        if (!d.history_) return d.error(kNoHistory), false;
        return true;
    }

    // Watches as a search compares them: their bytes or value at each point.
    struct WatchState {
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<uint16_t> values;
        bool have = false;
        uint16_t by_cs = 0, by_ip = 0; // the instruction before this point
    };

    // A change of some watch since the point before, as the forward run reports it.
    static bool watch_change(Debugger &d, WatchState &st, std::string &why) {
        const Core &c = d.machine_.internals();
        bool changed = false;
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<uint16_t> values;
        for (size_t k = 0; k < d.watches_.size(); k++) {
            Debugger::Watch w = d.watches_[k]; // a copy: its seen values stay as they are
            std::vector<uint8_t> now;
            for (uint16_t i = 0; i < w.size; i++) now.push_back(d.peek(uint16_t(w.address + i)));
            uint16_t value = 0;
            if (!w.place) {
                std::string error;
                std::optional<ExpressionValue> v = d.evaluate(*w.expression, error);
                value = v ? v->value : 0;
            }
            bytes.push_back(now);
            values.push_back(value);
            if (!st.have || changed) continue;
            if (w.place ? now == st.bytes[k] : value == st.values[k]) continue;
            if (w.condition) {
                std::string error;
                std::optional<ExpressionValue> v = d.evaluate(*w.condition, error);
                if (v && !v->value) continue;
            }
            std::string from, to;
            if (w.place) {
                w.seen = st.bytes[k];
            } else {
                w.seen_value = st.values[k];
            }
            d.watch_changed(w, from, to);
            bool service = st.by_cs == kServiceSegment;
            std::string by =
                service ? "the service called at " + address_text(c.cpu.entry_cs, c.cpu.entry_ip)
                        : address_text(st.by_cs, st.by_ip);
            uint16_t store = service ? c.cpu.entry_ip : st.by_ip;
            std::string place = d.map_ ? d.map_->place(store) : "";
            why = "watch " + std::to_string(w.id) + ": " + w.name + w.element + " changed from " +
                  from + " to " + to + "\n    by " + by + (place.empty() ? "" : ", " + place) +
                  "\n    going back, stopped before it";
            changed = true;
        }
        st.bytes = bytes;
        st.values = values;
        st.have = true;
        st.by_cs = c.cpu.seg[cpu::CS];
        st.by_ip = c.cpu.ip;
        return changed;
    }

    static std::string address_text(uint16_t segment, uint16_t offset) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X:%04X", segment, offset);
        return buf;
    }

    static bool breakpoint_here(Debugger &d, std::string &why) {
        const Core &c = d.machine_.internals();
        if (c.cpu.seg[cpu::CS] != kProgramSegment || c.cpu.repeating()) return false;
        for (const Debugger::Breakpoint &b : d.breakpoints_) {
            if (std::find(b.addresses.begin(), b.addresses.end(), c.cpu.ip) == b.addresses.end())
                continue;
            if (b.condition) {
                std::string error;
                std::optional<ExpressionValue> v = d.evaluate(*b.condition, error);
                if (v && !v->value) continue;
            }
            why = "breakpoint " + std::to_string(b.id) + ", " + b.what;
            return true;
        }
        return false;
    }

    // A search for the last point before here that match accepts.
    static std::unique_ptr<Search> last(Debugger &d,
                                        std::function<int(Debugger &, bool, std::string &)> match) {
        auto s = std::make_unique<Search>();
        s->kind = Search::Last;
        s->origin = d.history_->now();
        s->scan_to = s->origin;
        s->match = std::move(match);
        return s;
    }

    static bool reverse_continue(Debugger &d, const std::string &, const std::string &) {
        if (!ready(d)) return true;
        auto state = std::make_shared<WatchState>();
        auto s = last(d, [state](Debugger &d, bool watch_only, std::string &why) {
            if (!watch_only && breakpoint_here(d, why)) {
                std::string ignored;
                watch_change(d, *state, ignored); // a later point compares with this one
                return Search::kHere;
            }
            return watch_change(d, *state, why) ? Search::kBefore : Search::kNone;
        });
        return d.start_search(std::move(s));
    }

    // The start of a statement's piece of code: where step stops.
    static bool statement_start(Debugger &d) {
        const Core &c = d.machine_.internals();
        if (!d.map_ || c.cpu.seg[cpu::CS] != kProgramSegment) return false;
        const MapStatement *st = d.map_->statement_at(c.cpu.ip);
        return st && st->address == c.cpu.ip;
    }

    static bool count_of(Debugger &d, const std::string &args, long &count) {
        count = 1;
        if (!args.empty() && (!parse_count(args, count) || count < 1))
            return d.error("a count is a whole number from 1"), false;
        return true;
    }
    static bool parse_count(const std::string &text, long &out) { return parse_number(text, out); }

    static bool reverse_statement(Debugger &d, const std::string &args, bool over) {
        if (!ready(d)) return true;
        long count;
        if (!count_of(d, args, count)) return true;
        if (!d.map_) return reverse_instruction(d, args);
        auto make = [over](Debugger &d) {
            uint16_t sp = d.machine_.internals().cpu.word[cpu::SP];
            return last(d, [over, sp](Debugger &d, bool watch_only, std::string &) {
                if (watch_only || !statement_start(d)) return Search::kNone;
                bool out = !over || d.machine_.internals().cpu.word[cpu::SP] >= sp;
                return out ? Search::kHere : Search::kNone;
            });
        };
        auto s = make(d);
        s->repeat = count;
        s->again = make;
        return d.start_search(std::move(s));
    }
    static bool reverse_step(Debugger &d, const std::string &, const std::string &args) {
        return reverse_statement(d, args, false);
    }
    static bool reverse_next(Debugger &d, const std::string &, const std::string &args) {
        return reverse_statement(d, args, true);
    }

    static bool reverse_instruction(Debugger &d, const std::string &args) {
        long count;
        if (!count_of(d, args, count)) return true;
        uint64_t now = d.history_->now();
        return go_to(d, now > uint64_t(count) ? now - uint64_t(count) : 0);
    }
    static bool reverse_stepi(Debugger &d, const std::string &, const std::string &args) {
        if (!ready(d)) return true;
        return reverse_instruction(d, args);
    }

    static bool reverse_finish(Debugger &d, const std::string &, const std::string &) {
        if (!ready(d)) return true;
        uint16_t ret, slot;
        if (d.exited_ || !d.current_return(ret, slot))
            return d.error("reverse-finish: the program is in no VELMOR routine whose frame can "
                           "be recognised"),
                   true;
        // The push bp that starts the call's own code (kCallLength bytes before the return
        // address), with the stack as it was then: the caller's frame is whole there.
        uint16_t call = uint16_t(ret - 10), sp = uint16_t(slot + 4);
        std::vector<Debugger::Frame> frames = d.frames_now();
        std::string name = frames.empty() || !frames[0].routine || frames[0].routine->name.empty()
                               ? "routine"
                               : frames[0].routine->name;
        auto s = last(d, [call, sp, name](Debugger &d, bool watch_only, std::string &why) {
            const Core &c = d.machine_.internals();
            if (watch_only || c.cpu.seg[cpu::CS] != kProgramSegment || c.cpu.ip != call ||
                c.cpu.word[cpu::SP] != sp)
                return Search::kNone;
            why = "run back to the call of " + name;
            return Search::kHere;
        });
        return d.start_search(std::move(s));
    }

    static bool go_to(Debugger &d, uint64_t point) {
        auto s = std::make_unique<Search>();
        s->kind = Search::Point;
        s->origin = d.history_->now();
        s->target = point;
        return d.start_search(std::move(s));
    }

    static bool goto_point(Debugger &d, const std::string &, const std::string &args) {
        if (!ready(d)) return true;
        long n;
        if (args.empty() || !parse_number(args, n) || n < 0)
            return d.error("goto-point N, N an instruction count that when shows"), true;
        uint64_t point = uint64_t(n);
        if (point > d.history_->furthest())
            return d.error("the program has run " + std::to_string(d.history_->furthest()) +
                           " instructions: point " + args + " is not yet in its history"),
                   true;
        if (point < d.history_->oldest())
            return d.error("point " + args + " is before the history, which starts at " +
                           std::to_string(d.history_->oldest()) + oldest_note(d)),
                   true;
        if (point == d.history_->now()) return d.say("at point " + args + " already"), true;
        return go_to(d, point);
    }

    static std::string oldest_note(Debugger &d) {
        const std::string &why = d.history_->oldest_reason();
        return why.empty() ? "" : ": " + why;
    }

    static bool when(Debugger &d, const std::string &, const std::string &) {
        if (!ready(d)) return true;
        const History &h = *d.history_;
        d.say("point " + std::to_string(h.now()) + " (instructions run)");
        d.say("history from point " + std::to_string(h.oldest()) + " to " +
              std::to_string(h.furthest()) + oldest_note(d) + "; " + std::to_string(h.snapshots()) +
              " snapshots in " + std::to_string(mib(h.bytes())) + " of " +
              std::to_string(mib(h.budget())) + " MiB" +
              (h.journal_bytes()
                   ? ", and " + std::to_string(h.journal_bytes()) + " bytes read from files"
                   : ""));
        return true;
    }
};

bool Debugger::start_search(std::unique_ptr<Search> s) {
    search_ = std::move(s);
    if (!begin_search()) return false;
    std::string why;
    if (!arrive(why)) return false;
    note_stop(why);
    selected_ = 0;
    if (!why.empty()) say(why);
    show_location();
    show_displays();
    return true;
}

// Goes to where the search starts; true if it is there already.
bool Debugger::begin_search() {
    Search &k = *search_;
    uint64_t oldest = history_->oldest();
    if (k.kind == Search::Point && k.target < oldest) {
        k.target = oldest;
        k.why = "no more history: it starts at point " + std::to_string(oldest) +
                ReverseCommands::oldest_note(*this);
    }
    mode_ = Mode::Paused;
    over_call_ = false;
    run_to_.clear();
    if (k.kind == Search::Point && k.target > history_->now()) {
        // Forward: the program runs on to it, its inputs coming from the journal.
        if (!running_) {
            search_.reset();
            error("the program is not running: it has ended");
            return true;
        }
        return false;
    }
    uint64_t from = k.kind == Search::Point ? k.target : k.origin - (k.origin > 0);
    uint64_t at = history_->restore_before(from);
    running_ = true; // after the end too: the program can run on from the past
    exited_ = false;
    history_->before_instruction();
    if (k.kind == Search::Last) k.scan_from = at;
    return search_step();
}

void Debugger::end_search() {
    search_.reset();
    snapshot_watches();
}

// One point of the search, before its instruction runs; true when the search is there.
bool Debugger::search_step() {
    Search &k = *search_;
    uint64_t at = history_->now();
    if (at == k.handled) return false;
    k.handled = at;
    const Core &c = machine_.internals();
    if (k.kind == Search::Point) {
        if (at < k.target) {
            previous_cs_ = c.cpu.seg[cpu::CS];
            previous_ip_ = c.cpu.ip;
            return false;
        }
        return true;
    }
    std::string why;
    auto note = [&](uint64_t point) {
        if (k.found && point < k.found_at) return;
        k.found = true;
        k.found_at = point;
        k.found_why = why;
    };
    if (at >= k.scan_to) {
        // The end of the stretch: its point was seen as a stop already, not as a change.
        if (k.match(*this, true, why) == Search::kBefore) note(at - 1);
        uint64_t previous = 0, oldest = history_->oldest();
        if (k.found) {
            k.kind = Search::Point;
            k.target = k.found_at;
            k.why = k.found_why;
        } else if (k.scan_from <= oldest || !history_->previous_snapshot(k.scan_from, previous) ||
                   previous < oldest) {
            k.kind = Search::Point;
            k.target = oldest;
            k.why = "no more history: it starts at point " + std::to_string(oldest) +
                    ReverseCommands::oldest_note(*this);
            k.repeat = 1;
        } else {
            k.scan_to = k.scan_from;
            k.scan_from = history_->restore_before(previous);
            history_->before_instruction();
            k.handled = UINT64_MAX;
            return search_step();
        }
        history_->restore_before(k.target);
        history_->before_instruction();
        k.handled = UINT64_MAX;
        return search_step();
    }
    int match = k.match(*this, false, why);
    if (match == Search::kHere && at < k.origin) note(at);
    if (match == Search::kBefore && at > k.scan_from) note(at - 1);
    return false;
}

// The search is where it went: the state there is the run's now. False when it goes on to
// the next of its repeats, which has to run.
bool Debugger::arrive(std::string &why) {
    std::unique_ptr<Search> done = std::move(search_);
    snapshot_watches(); // what a watch sees from here on is what changes from here
    if (done->again && --done->repeat > 0) {
        std::unique_ptr<Search> next = done->again(*this);
        next->repeat = done->repeat;
        next->again = done->again;
        search_ = std::move(next);
        if (!begin_search()) return false;
        return arrive(why);
    }
    why = done->why;
    return true;
}

bool Debugger::reverse_command(Debugger &d, int which, const std::string &args) {
    using R = ReverseCommands;
    switch (which) {
    case 0: return R::reverse_step(d, "", args);
    case 1: return R::reverse_next(d, "", args);
    case 2: return R::reverse_stepi(d, "", args);
    case 3: return R::reverse_continue(d, "", args);
    case 4: return R::reverse_finish(d, "", args);
    case 5: return R::goto_point(d, "", args);
    default: return R::when(d, "", args);
    }
}

} // namespace vm
