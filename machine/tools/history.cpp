// Snapshots and the input journal. Memory is kept in 4 KiB pages shared between snapshots
// where they are alike, so a snapshot costs the pages the program changed since the last one.
#include "machine/tools/history.h"

#include "machine/core/core.h"

#include <algorithm>
#include <cstring>

namespace vm {

namespace {

// Lets a run be taken back and run again with the same inputs. attach() puts recorders between the
// core and its front end, key stream and file reads, and what these receive live goes into the
// journal. before_instruction() takes snapshots as the count grows; restore_before() copies one
// back and moves replay_at to its place in the journal. While replay_at is short of the journal's
// end, the recorders answer from it; furthest_ separately mutes output that was already shown. A
// wait or read that does not match the journal calls forget_future(), and the run goes on live.
constexpr uint32_t kPage = 4096, kPages = kMemorySize / kPage;
using Page = std::array<uint8_t, kPage>;

} // namespace

struct MachineSnapshot {
    uint64_t at = 0;
    // The journal's length when the snapshot was taken; restore_before() makes it the replay
    // position.
    size_t journal_at = 0;
    uint16_t word[8], seg[4], ip, flags, entry_cs, entry_ip, last_cs, last_ip;
    cpu::Entry entry;
    // The pages are const and counted by shared_ptr, so neighbours that agree on a page point to
    // one copy, and release() can tell from the count when its memory goes.
    std::array<std::shared_ptr<const Page>, kPages> pages;
    Ports ports;
    Video video;
    std::deque<Key> queue;
    int pending_scan;
    std::string cooked_line;
    std::deque<ScriptItem> script;
    bool stream_ended, polling;
    uint64_t pause_until, polling_since;
    size_t console_size;
    uint64_t virtual_us, file_bytes;
    Files::Table handles;
    // Kept apart from handles because the table points to file objects whose pos moves on as the
    // program runs.
    std::array<int64_t, kMaxHandles> positions{};
};

namespace {

// Between the machine and its front end and key stream: what they give the program is
// written in the journal, and given again from it when the program runs a stretch again.
class RecordingFrontend : public Frontend {
  public:
    RecordingFrontend(Core &c, History &h, Frontend *inner) : c_(c), h_(h), inner_(inner) {}
    Frontend &inner() const { return inner_ ? *inner_ : c_.headless; }
    // True while instructions already run once are run again: restored to 40,000 after reaching
    // 50,000, output and sleeps stay muted until the count is 50,000 again.
    bool again() const { return c_.cpu.instructions < h_.furthest(); }

    void console(char ch) override {
        if (!again()) inner().console(ch);
    }
    void look(Machine &m) override {
        if (!h_.replaying()) inner().look(m);
    }
    void poll(Machine &m) override {
        if (h_.replaying()) {
            // Keys between instructions are given by History::before_instruction.
            InputEvent *e = next(InputEvent::Poll);
            // An event of another kind or count is left in place and the poll finds no keys, as it
            // did the first time: polls that bring no keys are not written down.
            if (e && c_.in_service && e->in_service && e->at == c_.cpu.instructions) {
                for (Key k : e->keys) c_.keyboard.queue.push_back(k);
                h_.replay_at++;
            }
            return;
        }
        size_t before = c_.keyboard.queue.size();
        inner().poll(m);
        if (c_.keyboard.queue.size() > before)
            h_.record({InputEvent::Poll,
                       c_.cpu.instructions,
                       c_.in_service,
                       {c_.keyboard.queue.begin() + long(before), c_.keyboard.queue.end()},
                       0});
    }
    KeyWait wait_key(const Machine &m, std::chrono::steady_clock::time_point deadline,
                     std::vector<Key> &keys) override {
        if (h_.replaying()) {
            if (InputEvent *e = next(InputEvent::Wait)) {
                keys.insert(keys.end(), e->keys.begin(), e->keys.end());
                h_.replay_at++;
                return KeyWait(e->answer);
            }
            h_.forget_future(); // the program no longer does what it did: it goes on live
        }
        KeyWait answer = inner().wait_key(m, deadline, keys);
        // Recorded even when no keys came, because the answer itself steers the program.
        h_.record({InputEvent::Wait, c_.cpu.instructions, true, keys, int(answer)});
        return answer;
    }
    bool takes_keys() const override { return inner().takes_keys(); }
    std::string output_lost() const override { return again() ? "" : inner().output_lost(); }
    void sleep(uint64_t us, std::chrono::steady_clock::time_point deadline) override {
        if (!again()) inner().sleep(us, deadline);
    }

  private:
    // Looks at the next event without consuming it. The caller must have checked replaying(), or
    // the index is past the end.
    InputEvent *next(InputEvent::Kind kind) {
        InputEvent &e = h_.journal[h_.replay_at];
        return e.kind == kind ? &e : nullptr;
    }
    Core &c_;
    History &h_;
    Frontend *inner_;
};

class RecordingStream : public KeyStream {
  public:
    RecordingStream(Core &c, History &h, std::unique_ptr<KeyStream> inner)
        : c_(c), h_(h), inner_(std::move(inner)) {}
    Read read(std::vector<Key> &keys, bool wait,
              std::chrono::steady_clock::time_point deadline) override {
        if (h_.replaying()) {
            InputEvent &e = h_.journal[h_.replay_at];
            if (e.kind == InputEvent::Stream) {
                keys.insert(keys.end(), e.keys.begin(), e.keys.end());
                h_.replay_at++;
                return Read(e.answer);
            }
            h_.forget_future();
        }
        size_t before = keys.size();
        Read answer = inner_->read(keys, wait, deadline);
        h_.record({InputEvent::Stream,
                   c_.cpu.instructions,
                   true,
                   {keys.begin() + long(before), keys.end()},
                   int(answer)});
        return answer;
    }

  private:
    Core &c_;
    History &h_;
    std::unique_ptr<KeyStream> inner_;
};

// False from again() leaves the read to the caller, whose bytes then come in by record(). They are
// marked as in service so that before_instruction() does not take them for keys between
// instructions.
class RecordingReads : public Core::ReadJournal {
  public:
    RecordingReads(Core &c, History &h) : c_(c), h_(h) {}
    bool again(std::vector<uint8_t> &bytes) override {
        if (!h_.replaying()) return false;
        InputEvent &e = h_.journal[h_.replay_at];
        if (e.kind != InputEvent::Read) {
            h_.forget_future(); // the program no longer does what it did: it goes on live
            return false;
        }
        bytes = e.bytes;
        h_.replay_at++;
        return true;
    }
    void record(const uint8_t *bytes, size_t n) override {
        h_.record({InputEvent::Read, c_.cpu.instructions, true, {}, 0, {bytes, bytes + n}});
    }

  private:
    Core &c_;
    History &h_;
};

} // namespace

// An interval of 0 is raised to 1, since otherwise a snapshot would be due again at the very count
// of the last one.
History::History(Core &core, uint64_t budget, uint64_t interval)
    : core_(core), budget_(budget), interval_(std::max<uint64_t>(interval, 1)) {}
// Defined here, where MachineSnapshot is complete, because unique_ptr has to delete it.
History::~History() = default;

uint64_t History::now() const { return core_.cpu.instructions; }

// The old front end is handed to the recorder before the core's pointer is replaced, and the
// stream is moved into its wrapper. host_writes_seen_ starts at the current value so that earlier
// writes do not set a barrier.
void History::attach() {
    recorder_ = std::make_unique<RecordingFrontend>(core_, *this, core_.frontend);
    core_.frontend = recorder_.get();
    Typist &t = core_.keyboard.typist;
    if (t.stream) t.stream = std::make_unique<RecordingStream>(core_, *this, std::move(t.stream));
    reads_ = std::make_unique<RecordingReads>(core_, *this);
    core_.reads = reads_.get();
    host_writes_seen_ = core_.host_writes;
    take();
}

// The size is added before the move empties e, and replay_at goes to the end so that a live event
// is not given again.
void History::record(InputEvent e) {
    journal_bytes_ += e.bytes.size();
    journal.push_back(std::move(e));
    replay_at = journal.size();
}

void History::before_instruction() {
    uint64_t at = now();
    // Keys that came between instructions come at the same point again.
    while (replaying() && !journal[replay_at].in_service && journal[replay_at].at <= at) {
        for (Key k : journal[replay_at].keys) core_.keyboard.queue.push_back(k);
        replay_at++;
    }
    // An event recorded at 500 and still next at 501 shows that the program took another path.
    if (replaying() && journal[replay_at].at < at) forget_future(); // an input was not asked for
    furthest_ = std::max(furthest_, at);
    if (core_.host_writes != host_writes_seen_) {
        // The host file is as the program left it now, not as it was before: history before
        // this point would show the program files that are not as they were.
        host_writes_seen_ = core_.host_writes;
        barrier_ = at;
        oldest_reason_ =
            "the program " + core_.host_write + ", which going back would not undo on the host";
        while (!snapshots_.empty()) drop_oldest();
        take();
        return;
    }
    // The list can be empty when take() declined after a host write, so it is tried again at the
    // next call.
    if (snapshots_.empty() || at >= snapshots_.back()->at + interval_) take();
}

void History::take() {
    const Core &c = core_;
    if (c.cpu.repeating() || c.cpu.halted()) return; // within an instruction: not a start
    auto s = std::make_unique<MachineSnapshot>();
    s->at = now();
    s->journal_at = journal.size();
    std::copy(std::begin(c.cpu.word), std::end(c.cpu.word), s->word);
    std::copy(std::begin(c.cpu.seg), std::end(c.cpu.seg), s->seg);
    s->ip = c.cpu.ip;
    s->flags = c.cpu.flags;
    s->entry_cs = c.cpu.entry_cs;
    s->entry_ip = c.cpu.entry_ip;
    s->last_cs = c.cpu.last_cs;
    s->last_ip = c.cpu.last_ip;
    s->entry = c.cpu.entry;
    const MachineSnapshot *last = snapshots_.empty() ? nullptr : snapshots_.back().get();
    for (uint32_t p = 0; p < kPages; p++) {
        const uint8_t *bytes = c.mem + p * kPage;
        // Compared with the latest snapshot alone. A shared page costs nothing, so a program that
        // changed 3 pages since then adds 3 * 4096 = 12,288 bytes.
        if (last && std::memcmp(last->pages[p]->data(), bytes, kPage) == 0) {
            s->pages[p] = last->pages[p];
            continue;
        }
        auto page = std::make_shared<Page>();
        std::memcpy(page->data(), bytes, kPage);
        s->pages[p] = page;
        bytes_ += kPage;
    }
    s->ports = c.ports;
    s->video = c.video;
    s->queue = c.keyboard.queue;
    s->pending_scan = c.keyboard.pending_scan;
    s->cooked_line = c.keyboard.cooked_line;
    const Typist &t = c.keyboard.typist;
    s->script = t.script;
    s->stream_ended = t.stream_ended;
    s->polling = t.polling;
    s->pause_until = t.pause_until;
    s->polling_since = t.polling_since;
    s->console_size = c.console_text.size();
    s->virtual_us = c.virtual_us;
    s->file_bytes = c.file_bytes;
    s->handles = c.files.table();
    for (int i = 0; i < kMaxHandles; i++)
        if (s->handles[i]) s->positions[i] = s->handles[i]->pos;
    snapshots_.push_back(std::move(s));
    // Dropping a snapshot whose pages are shared frees little, so several may go. The last one
    // stays even over budget, as restore_before() needs one.
    while (bytes_ > budget_ && snapshots_.size() > 1) {
        dropped_++;
        drop_oldest();
    }
}

// Pages only the snapshot holds go with it; shared ones stay with its neighbour.
void History::release(const MachineSnapshot &s) {
    for (const auto &page : s.pages)
        if (page.use_count() == 1) bytes_ -= kPage;
}

// release() has to run first: it reads the use counts while the snapshot still holds its pages. A
// page held by two snapshots has count 2 and is subtracted when the second of them goes.
void History::drop_oldest() {
    release(*snapshots_.front());
    snapshots_.pop_front();
}

void History::drop_newest() {
    release(*snapshots_.back());
    snapshots_.pop_back();
}

// Counts snapshots dropped for the budget, not those lost to host writes or a forgotten future;
// asking resets it.
size_t History::dropped() {
    size_t n = dropped_;
    dropped_ = 0;
    return n;
}

uint64_t History::oldest() const {
    return snapshots_.empty() ? now() : std::max(barrier_, snapshots_.front()->at);
}

// With snapshots at 0, 20,000 and 40,000, a count of 40,000 gives 20,000. previous is left alone
// when none is earlier.
bool History::previous_snapshot(uint64_t count, uint64_t &previous) const {
    for (size_t i = snapshots_.size(); i-- > 0;)
        if (snapshots_[i]->at < count) {
            previous = snapshots_[i]->at;
            return true;
        }
    return false;
}

// Needs at least one snapshot. With snapshots at 0, 20,000 and 40,000, a count of 30,000 restores
// 20,000 and the caller has to run the other 10,000 instructions; a count before the oldest gives
// the oldest.
uint64_t History::restore_before(uint64_t count) {
    size_t i = snapshots_.size();
    while (i > 1 && snapshots_[i - 1]->at > count) i--;
    const MachineSnapshot &s = *snapshots_[i - 1];
    Core &c = core_;
    std::copy(std::begin(s.word), std::end(s.word), c.cpu.word);
    std::copy(std::begin(s.seg), std::end(s.seg), c.cpu.seg);
    c.cpu.ip = s.ip;
    c.cpu.set_flags(s.flags);
    c.cpu.entry_cs = s.entry_cs;
    c.cpu.entry_ip = s.entry_ip;
    c.cpu.last_cs = s.last_cs;
    c.cpu.last_ip = s.last_ip;
    c.cpu.entry = s.entry;
    c.cpu.instructions = s.at;
    c.cpu.resume();
    for (uint32_t p = 0; p < kPages; p++) {
        uint8_t *bytes = c.mem + p * kPage;
        if (std::memcmp(s.pages[p]->data(), bytes, kPage) == 0) continue;
        std::memcpy(bytes, s.pages[p]->data(), kPage);
        c.code_written(p * kPage, kPage); // code decoded from these bytes is stale
    }
    c.ports = s.ports;
    c.video = s.video;
    c.keyboard.queue = s.queue;
    c.keyboard.pending_scan = s.pending_scan;
    c.keyboard.cooked_line = s.cooked_line;
    Typist &t = c.keyboard.typist;
    t.script = s.script;
    t.stream_ended = s.stream_ended;
    t.polling = s.polling;
    t.pause_until = s.pause_until;
    t.polling_since = s.polling_since;
    if (c.console_text.size() > s.console_size) c.console_text.resize(s.console_size);
    c.virtual_us = s.virtual_us;
    c.file_bytes = s.file_bytes;
    c.files.set_table(s.handles);
    for (int i = 0; i < kMaxHandles; i++)
        if (s.handles[i]) s.handles[i]->pos = s.positions[i];
    // furthest_ is left as it is, so output stays muted until the run passes it.
    replay_at = s.journal_at;
    return s.at;
}

// Snapshots at the current count hold the state before the change, so they go too. If the last
// remaining one is at this count it stays, but restore_before() searches from the newest end and
// finds the new one.
void History::changed() {
    forget_future();
    while (snapshots_.size() > 1 && snapshots_.back()->at >= now()) drop_newest();
    take();
}

// Cuts the journal at the replay position and drops snapshots later than now; one at exactly this
// count stays. Lowering furthest_ makes output live again from here.
void History::forget_future() {
    uint64_t at = now();
    for (size_t i = replay_at; i < journal.size(); i++) journal_bytes_ -= journal[i].bytes.size();
    journal.resize(std::min(journal.size(), replay_at));
    while (snapshots_.size() > 1 && snapshots_.back()->at > at) drop_newest();
    furthest_ = at;
}

} // namespace vm
