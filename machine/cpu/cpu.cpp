// The CPU's state around its two engines: memory, the pending flags, interrupts, and the
// decodings that stores over code drop.
#include <cstring>
#include <new>

#include "machine/cpu/translator.h"

namespace vm::cpu {

Cpu::Cpu(Host &host)
    : host_(host), block_(static_cast<Byte *>(std::calloc(2 * kMemorySize, 1))),
      pages_(new std::unique_ptr<Op[]>[kMemorySize >> kPageBits]) {
    static_assert(kPageOps >= (1u << kPageBits) + kMaxDecoded);
    if (!block_) throw std::bad_alloc();
    translating_ = can_translate();
}

void Cpu::interrupt(uint8_t vector) {
    push(flags);
    flags &= uint16_t(~(IF | TF));
    push(seg[CS]);
    push(ip);
    ip = read16(0, uint16_t(vector * 4));
    seg[CS] = read16(0, uint16_t(vector * 4 + 2));
}

void Cpu::fault(Entry why, uint8_t vector) {
    entry = why;
    entry_cs = last_cs;
    entry_ip = last_ip;
    interrupt(vector);
}

void Cpu::written(uint32_t at, uint32_t n) {
    if (n >= kMemorySize) {
        Translator::drop_all(*this, false);
        for (uint32_t p = 0; p < kMemorySize >> kPageBits; p++) pages_[p].reset();
        if (any_decoded_) std::memset(decoded(), 0, kMemorySize);
        any_decoded_ = false;
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t a = (at + i) & kAddressMask;
        if (decoded()[a]) forget(a);
    }
}

int Cpu::undecoded(Cpu &c, const Op &, int left, uint16_t ip) {
    c.ip = ip;
    c.next_ = nullptr;
    return left;
}

// Drops the decodings that cover the byte at linear: those starting up to an instruction's
// length before it.
void Cpu::forget(uint32_t at) {
    if (translations_) Translator::forget(*this, at);
    decoded()[at] = 0;
    for (uint32_t back = 0; back < kMaxDecoded && back <= at; back++) {
        uint32_t start = at - back;
        std::unique_ptr<Op[]> &page = pages_[start >> kPageBits];
        if (!page) continue;
        Op &op = page[start & ((1u << kPageBits) - 1)];
        if (op.ready() && start + op.len > at) { // its length stays: see Engine::go
            op.fn = &undecoded;
            op.kind = op.form = 0;
        }
    }
}

} // namespace vm::cpu
