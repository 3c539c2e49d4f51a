// The history a debugger goes back in: snapshots of the machine at intervals, and a journal
// of every input the program had since (keys from the front end, the typist's stream, and
// the waits for them), so that running on from a snapshot gives the very same instructions
// again. The machine is deterministic otherwise: time is virtual, files are its own.
//
// Files: what each read of a host file gave is recorded too, so that the program reads the
// same again though another process changed the file meanwhile. A DOS call that changes a
// host file (create, write) is not undone: history starts again after it, so that going
// back never shows the program a file that is not as it was then.
#pragma once

#include "machine/core/core.h"
#include "machine/core/machine.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vm {

struct Core;
struct OpenFile;

// Everything of a machine that instructions and services change, at an instruction's start.
struct MachineSnapshot;

// An input the program had: keys a front end gave it (while it polled, waited, or between
// instructions) or the typist's stream returned, and what the wait answered; or the bytes a
// read of a host file gave.
struct InputEvent {
    enum Kind { Poll, Wait, Stream, Read } kind;
    uint64_t at;     // the instruction count when it came
    bool in_service; // during a service, else between instructions
    std::vector<Key> keys;
    int answer = 0; // a KeyWait or KeyStream::Read
    std::vector<uint8_t> bytes = {};
};

class History {
  public:
    static constexpr uint64_t kDefaultBudget = 256u << 20; // bytes
    static constexpr uint64_t kInterval = 20'000;          // instructions between snapshots

    explicit History(Core &, uint64_t budget = kDefaultBudget, uint64_t interval = kInterval);
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // Puts the recording front end and stream in place. Call once, before the first
    // instruction. They are the history's from then on: the machine may be destroyed before
    // the history or after it, but it runs no more once the history is gone.
    void attach();
    // Before each instruction: takes a snapshot when one is due, gives the program the keys
    // that came between instructions at this point when the point is being run again, and
    // notes host files written since the last call (history then starts here).
    void before_instruction();

    uint64_t now() const; // instructions run
    // The first instruction count history can go back to, and why it is no earlier: "" (the
    // program's start) or what the program wrote on the host there.
    uint64_t oldest() const;
    const std::string &oldest_reason() const { return oldest_reason_; }
    // The furthest the program has run: beyond it, its input and output are new.
    uint64_t furthest() const { return furthest_; }
    // Restores the latest snapshot at or before count (count >= oldest()); the machine then
    // runs on from there, taking its inputs from the journal. Returns the snapshot's count.
    uint64_t restore_before(uint64_t count);
    // The count of the snapshot before the one at count, or none.
    bool previous_snapshot(uint64_t count, uint64_t &previous) const;
    // The state now was changed from outside (the debugger stored into memory): what the
    // journal and the snapshots say about later points is no longer true.
    void forget_future();
    // The debugger changed the state now: the future is forgotten and a snapshot taken, so
    // that running on from here again starts from the changed state.
    void changed();

    // Memory held by the snapshots, and how many were dropped to stay within the budget since
    // the last call of dropped().
    uint64_t bytes() const { return bytes_; }
    uint64_t journal_bytes() const { return journal_bytes_; } // what reads of files gave
    uint64_t budget() const { return budget_; }
    size_t snapshots() const { return snapshots_.size(); }
    size_t dropped();

    // For the recording front end and stream: the journal and where replay stands in it.
    std::vector<InputEvent> journal;
    size_t replay_at = 0;    // events before this were given to the program again or first
    void record(InputEvent); // a new one, as the program has it for the first time
    bool replaying() const { return replay_at < journal.size(); }

  private:
    void take();
    void drop_oldest();
    void drop_newest();
    void release(const MachineSnapshot &);
    Core &core_;
    uint64_t journal_bytes_ = 0;
    uint64_t budget_, interval_, bytes_ = 0, furthest_ = 0, host_writes_seen_ = 0;
    uint64_t barrier_ = 0; // no going back before this count
    std::string oldest_reason_;
    size_t dropped_ = 0;
    std::deque<std::unique_ptr<MachineSnapshot>> snapshots_;
    std::unique_ptr<Frontend> recorder_;
    std::unique_ptr<Core::ReadJournal> reads_;
};

} // namespace vm
