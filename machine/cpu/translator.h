// The translator: stretches of guest code that run often, turned into x86-64 code that does
// what the cached engine's handlers do, instruction for instruction. Internal to the CPU.
//
// A translation starts at a decoded instruction and follows the code as it runs: straight on,
// through direct jumps and calls, until an instruction it does not take, an indirect jump,
// a return it cannot foresee, or a place it has been (a loop back to its own start runs in
// the host code while the budget lasts). The guest's registers and pending flags stay in the
// Cpu, so that every way out leaves the state as the engine would, and the forms it does
// not write out itself it runs by calling the engine's own bodies. The first instruction's
// handler becomes enter(), which runs the translation when the budget covers its longest
// pass and the segment registers are those it was made for, and else the handler it had.
// A store over any byte a translation covers drops it, as it drops a decoding.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "machine/cpu/cpu.h"

namespace vm::cpu {

// What a translation's code gives back: the IP it left at (with kNotRun when the instruction
// there has still to run, through the interpreter) and what is left of the budget.
struct TranslationExit {
    uint64_t ip;
    int64_t left;
};

struct Translation {
    using Code = TranslationExit (*)(Cpu *, void *memory, int64_t left);
    static constexpr uint64_t kNotRun = 1u << 16;
    // What a way out of one translation reads to go straight on into another: where its
    // code goes on after the way in, the budget its longest pass needs, and the segment
    // registers it was made for (ES, CS, SS and DS, as seg[] holds them).
    struct Entry {
        const uint8_t *body = nullptr;
        int64_t most = INT64_MAX;
        uint64_t segments = 0;
        Translation *owner = nullptr;
    };
    Entry entry;
    Code code = nullptr;
    uint32_t start = 0;                                // linear address of the first instruction
    Cpu::Handler original = nullptr;                   // the first instruction's handler before
    std::vector<std::pair<uint32_t, uint32_t>> covers; // linear [from, to) of its instructions
    std::unique_ptr<Cpu::Op[]> operands;               // of the engine's bodies it calls
    bool live = true;
};

struct Translations {
    Translations();
    ~Translations();
    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

    // Host code lives in one mapping, made executable only once written (never writable and
    // executable at once); when full, every translation is dropped and it is used again.
    static constexpr size_t kArenaSize = 16u << 20;
    uint8_t *arena = nullptr;
    size_t used = 0;
    unsigned fills = 0; // times the arena was found full
    uint64_t made = 0;
    static constexpr unsigned kMostFills = 8;
    // By linear address of their first instruction: a translation, refused, or none. A
    // mapping of its own, so that only the pages of places tried are ever touched.
    static constexpr size_t kStartsSize = kMemorySize * sizeof(Translation::Entry *);
    Translation::Entry **starts = nullptr;
    // How often each place was offered: it is translated the kOffers-th time, so that code
    // that runs once or twice is left to the engine.
    static constexpr uint8_t kOffers = 4;
    uint8_t *offered = nullptr;
    // By 256-byte page: the translations covering a byte of it.
    std::unique_ptr<std::vector<Translation *>[]> by_page;
    std::vector<std::unique_ptr<Translation>> all; // live or dropped since the arena was new
    static Translation::Entry refused; // a place where none can start: no budget is enough
    std::vector<uint32_t> refused_at;
    // How often the translation at a place was dropped by a store over it; at kMostDrops, the
    // place is refused.
    static constexpr unsigned kMostDrops = 4;
    std::unordered_map<uint32_t, unsigned> drops;
};

struct Translator {
    // Tries to translate from the decoded instruction at CS:ip unless that was tried before.
    static void consider(Cpu &c, uint16_t ip);
    // The handler of an instruction that starts a translation.
    static int enter(Cpu &c, const Cpu::Op &op, int left, uint16_t ip);
    // The byte at linear changed: the translations covering it are dropped.
    static void forget(Cpu &c, uint32_t linear);
    // Every translation is dropped; when the decodings were dropped too, their handlers are
    // left as they are.
    static void drop_all(Cpu &c, bool decodings_kept);
    static void drop(Cpu &c, Translation *t, bool decodings_kept);

  private:
    struct Writer;
    template <uint8_t OPCODE> static uint32_t holds_now(Cpu *c);
    template <size_t... I>
    static constexpr std::array<uint32_t (*)(Cpu *), 16> conditions(std::index_sequence<I...>);
};

} // namespace vm::cpu
