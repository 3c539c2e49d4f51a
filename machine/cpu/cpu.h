// An Intel 8086 in real mode: the complete instruction set as the chip executes it, with the
// encodings its documentation leaves undefined, 1 MiB of memory that wraps at the top, and the
// flags the hardware leaves where they are officially undefined.
//
// Two engines run it. The cached engine (engine.cpp) decodes the frequent forms (without
// prefixes, but for MOV with a segment prefix) once, keeps them by linear address and runs
// them through handlers that pass control from one to the next; the reference interpreter
// (interpreter.cpp) decodes everything else from its bytes each time. On x86-64 hosts the
// translator (translator.cpp) turns the cached code that runs often into the host's own
// machine code, which leaves the same state at every way out. A store the CPU makes drops
// the decodings and translations it covers, so that the next fetch sees it; whoever else
// writes guest memory says so with written() or store8().
//
// Use: make a Cpu with the Host that answers its services and ports, load memory(), set the
// registers, and call run() with a budget of instructions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vm::cpu {

constexpr uint32_t kMemorySize = 1u << 20;
constexpr uint32_t kAddressMask = kMemorySize - 1;

enum Flag : uint16_t {
    CF = 0x0001,
    PF = 0x0004,
    AF = 0x0010,
    ZF = 0x0040,
    SF = 0x0080,
    TF = 0x0100,
    IF = 0x0200,
    DF = 0x0400,
    OF = 0x0800,
};
// Bits 12..15 and 1 of the 8086's flags always read as one; 3 and 5 as zero.
constexpr uint16_t kFlagsFixed = 0xF002;
constexpr uint16_t kFlagsWritable = 0x0FD5;

// Registers in the order of their encoding in instructions.
enum Word : uint8_t { AX, CX, DX, BX, SP, BP, SI, DI };
enum Segment : uint8_t { ES, CS, SS, DS };

// Why the last interrupt was entered: the vector alone does not tell (int 0 is also a
// divide error).
enum class Entry : uint8_t { Instruction, DivideError, SingleStep, Overflow };

class Cpu;
struct Engine;
struct Translator;
struct Translations;

// The machine around the CPU.
class Host {
  public:
    virtual ~Host() = default;
    // The CPU fetched from the service area (see Cpu::set_service_base): vector's service.
    virtual void service(Cpu &, uint8_t vector) = 0;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

class Cpu {
  public:
    explicit Cpu(Host &host);
    ~Cpu();
    Cpu(const Cpu &) = delete;
    Cpu &operator=(const Cpu &) = delete;

    // Registers. Bytes of AX..BX are reached with byte(): 0..7 = AL CL DL BL AH CH DH BH.
    uint16_t word[8]{};
    uint16_t seg[4]{};
    uint16_t ip = 0;
    uint16_t flags = kFlagsFixed;
    uint8_t &byte(unsigned index) {
        return reinterpret_cast<uint8_t *>(word)[(index & 3) * 2 + (index >> 2 & 1)];
    }
    uint8_t byte(unsigned index) const { return const_cast<Cpu *>(this)->byte(index); }
    // Between runs, and whenever the CPU calls the host, flags holds every flag.
    void set_flags(uint16_t value) {
        flags = uint16_t((value & kFlagsWritable) | kFlagsFixed);
        lazy_ = Lazy::None;
    }

    // The 1 MiB the CPU addresses.
    uint8_t *memory() { return reinterpret_cast<uint8_t *>(mem()); }
    const uint8_t *memory() const { return reinterpret_cast<const uint8_t *>(mem()); }

    // Executes up to count instructions; returns how many ran. Each iteration of a repeated
    // string instruction counts as one: between iterations IP stays on the instruction (its
    // prefixes), as when the hardware takes an interrupt there, and repeating() is true.
    // Ends early after hlt (halted() is true) or when the host calls yield().
    uint64_t run(uint64_t count);
    uint64_t instructions = 0; // all that ran, as run() counts them
    uint64_t step() { return run(1); }
    void yield() { end_ = 0; }
    bool halted() const { return halted_; }
    void resume() { halted_ = false; }
    bool repeating() const { return repeating_; }

    // Fetching an instruction from the 256 bytes at service_base() returns as iret does (popping
    // IP, CS and the flags that the interrupt pushed) and then calls Host::service with the
    // address's offset in the area: the machine points vector n at byte n. The default, beyond
    // the memory, leaves no service area.
    void set_service_base(uint32_t linear) {
        service_base_ = linear;
        fast_fetch_end_ = std::min(linear, kMemorySize) - kWindow;
    }
    uint32_t service_base() const { return service_base_; }

    // Where the instruction that entered the last interrupt starts, and how it entered.
    uint16_t entry_cs = 0, entry_ip = 0;
    Entry entry = Entry::Instruction;
    // Where the last instruction that can fault, halt or repeat starts (hlt's own address
    // after halted()); the cached simple forms leave it alone.
    uint16_t last_cs = 0, last_ip = 0;

    // Hot stretches of cached code are translated into the host's own machine code where the
    // host is one the translator knows (x86-64): a run is the same, instruction for
    // instruction and count for count, whether or not they are. On by default where it can be.
    static bool can_translate();
    void set_translating(bool on);
    bool translating() const { return translating_; }
    // How many translations were made since the CPU was made, whether or not they are live.
    uint64_t translations_made() const;

    // Enters interrupt vector n as the int instruction does.
    void interrupt(uint8_t vector);

    // Guest memory [linear, linear + n) was changed other than by the CPU's own stores (which
    // need no call): the decodings cached for it are dropped.
    void written(uint32_t linear, uint32_t n);
    void store8(uint32_t linear, uint8_t v) {
        linear &= kAddressMask;
        mem()[linear] = Byte(v);
        if (decoded()[linear]) forget(linear);
    }

    uint32_t linear(uint16_t segment, uint16_t offset) const {
        return ((uint32_t(segment) << 4) + offset) & kAddressMask;
    }

  private:
    // An instruction decoded once and kept by its linear address, with the handler that runs
    // it. Frequent forms without prefixes (and MOV with a segment prefix) get a handler of their
    // own; the rest run through execute().
    struct Op;
    // A handler runs its instruction at IP ip (Cpu::ip is not kept up to date meanwhile) and,
    // while left (at least 1, counting its own) allows, the cached instructions after it; it
    // stores IP and returns what is left of the budget, with the instruction to run next in
    // next_ when it knows it, or nullptr.
    using Handler = int (*)(Cpu &, const Op &, int left, uint16_t ip);
    // The handler of a place not decoded (or no longer): runs nothing, so that the run loop
    // looks the instruction up.
    static int undecoded(Cpu &, const Op &, int left, uint16_t ip);
    struct Op {
        Handler fn = &undecoded;
        bool ready() const { return fn != &undecoded; }
        uint16_t imm = 0, disp = 0;
        uint8_t len = 0;
        uint8_t place = 0;           // the address's place in its page
        uint8_t reg = 0, rm = 0;     // destination and source registers, or reg field
        uint8_t base = 8, index = 8; // of a memory operand; 8 = none
        uint8_t segment = 3;         // of a memory operand
        uint8_t kind = 0;            // 1 + its place among the seconds of pairs, or 0
        uint8_t form = 0; // what it is in a loop over registers (Engine::register_loop), or 0
    };
    static constexpr unsigned kPageBits = 8;
    // The decoded instructions of a page, and after them places for the longest one's length
    // that are never decoded, so that the place after any instruction is in the array.
    static constexpr unsigned kPageOps = (1u << kPageBits) + 6;
    // The cached arithmetic forms leave their flags to be computed when something reads them:
    // the kind of operation, its operands and its result, kept so that the flags the jumps
    // test come out the same way whatever the kind. They are words: a byte operation's are
    // moved up 8 bits, so that the sign is always bit 15, the carry (or borrow) bit 16 and a
    // zero result zero in bits 0..15. A subtraction keeps its second operand inverted
    // (a - b is a + ~b + 1), so that its overflow has an addition's form; a logical
    // operation keeps its result as both operands (no overflow); INC and DEC, which leave
    // the carry alone, keep it in bit 16 and are an addition and a subtraction of 1.
    enum class Lazy : uint8_t { None, Add8, Add16, Sub8, Sub16, Logic8, Logic16 };
    Lazy lazy_ = Lazy::None;
    uint32_t lazy_a_ = 0, lazy_b_ = 0, lazy_r_ = 0;
    void materialize() {
        if (lazy_ != Lazy::None) compute_flags();
    }
    // The flags with CF, ZF, SF and OF of the pending result, enough for the conditions of
    // jumps other than on parity, without computing (or settling) the rest.
    [[gnu::always_inline]] uint16_t condition_flags() const {
        if (lazy_ == Lazy::None) return flags;
        uint32_t r = lazy_r_, of = ((lazy_a_ ^ r) & (lazy_b_ ^ r)) >> 15 & 1;
        return uint16_t((flags & ~(CF | ZF | SF | OF)) | (r >> 16 & 1) |
                        ((r & 0xFFFF) == 0 ? ZF : 0) | (r >> 8 & SF) | of << 11);
    }
    // Whether the condition of the jump OPCODE (70..7F, other than on parity) holds, taken
    // from the pending result alone when there is one.
    template <uint8_t OPCODE> [[gnu::always_inline]] bool holds() const {
        return holds<OPCODE>(lazy_, flags, lazy_a_, lazy_b_, lazy_r_);
    }
    // The same of a pending result kept elsewhere.
    template <uint8_t OPCODE>
    [[gnu::always_inline]] static bool holds(Lazy kind, uint16_t flags, uint32_t a, uint32_t b,
                                             uint32_t r) {
        static_assert((OPCODE & 0xE) != 0xA, "parity needs the flags computed");
        if (kind == Lazy::None) return condition(OPCODE, flags);
        uint32_t v;
        auto overflow = [&] { return ((a ^ r) & (b ^ r)) >> 15 & 1; };
        uint32_t carry = r >> 16 & 1, zero = (r & 0xFFFF) == 0, sign = r >> 15 & 1;
        switch (OPCODE >> 1 & 7) {
        case 0: v = overflow(); break;
        case 1: v = carry; break;
        case 2: v = zero; break;
        case 3: v = carry | zero; break;
        case 4: v = sign; break;
        case 6: v = sign ^ overflow(); break;
        default: v = zero | (sign ^ overflow()); break;
        }
        return (v ^ OPCODE) & 1;
    }
    // CF as it stands, pending or not.
    [[gnu::always_inline]] uint32_t carry() const {
        return lazy_ == Lazy::None ? flags & CF : lazy_r_ >> 16 & 1;
    }
    void compute_flags();
    friend struct Engine;
    friend struct Translator;
    friend struct Translations;
    friend struct Translation;
    struct Interpreter;
    friend struct Interpreter;
    void decode(uint32_t at, Op &op);
    void forget(uint32_t linear);
    void forget_word(uint32_t linear) {
        if (decoded()[linear]) forget(linear);
        if (decoded()[linear + 1]) forget(linear + 1);
    }
    uint16_t word_or_zero(unsigned index) const { return index < 8 ? word[index] : 0; }

    // The reference interpreter: runs the instruction at CS:IP from its bytes (interpreter.cpp).
    void execute();
    [[gnu::always_inline]] void alu_form(uint8_t opcode);
    [[gnu::always_inline]] void jump_if(uint8_t opcode);
    // Whether the condition of the jump opcode (70..7F) holds in the flags f.
    [[gnu::always_inline]] static bool condition(uint8_t opcode, uint16_t f);
    template <bool W> [[gnu::always_inline]] uint32_t alu(unsigned op, uint32_t a, uint32_t b);
    [[gnu::always_inline]] void alu_to_rm(unsigned op, bool wide, uint32_t operand);
    template <bool W> uint32_t shift(unsigned op, uint32_t value, unsigned count);
    template <bool W> void group3(uint32_t value);
    template <bool W>
    [[gnu::always_inline]] void multiply(unsigned kind, uint32_t value, bool negate);
    template <bool W> void string_op(uint8_t opcode);
    template <bool W> [[gnu::always_inline]] void set_szp(uint32_t result);
    template <bool W> [[gnu::always_inline]] uint32_t inc_dec(uint32_t value, bool dec);
    [[gnu::always_inline]] void group_ff(bool wide);
    void fault(Entry why, uint8_t vector);
    void decimal_adjust(uint8_t opcode);
    void ascii_adjust(uint8_t opcode);

    // Instruction bytes come from code_, which holds the bytes from CS:code_ip_ on: guest
    // memory itself, or a copy when the instruction may wrap at the end of its segment or of
    // the 1 MiB.
    void start_fetch(uint32_t at) {
        code_ip_ = ip;
        if (ip <= 0x10000 - kWindow && at <= kMemorySize - kWindow) {
            code_ = mem() + at;
            return;
        }
        start_window();
    }
    void start_window() {
        code_ip_ = ip;
        for (unsigned i = 0; i < kWindow; i++)
            window_[i] = mem()[linear(seg[CS], uint16_t(ip + i))];
        code_ = window_;
    }
    uint8_t fetch8() { return uint8_t(code_[uint16_t(ip++ - code_ip_)]); }
    uint16_t fetch16() {
        uint8_t lo = fetch8();
        return uint16_t(lo | fetch8() << 8);
    }
    [[gnu::always_inline]] uint8_t read8(uint16_t segment, uint16_t offset) const {
        return uint8_t(mem()[linear(segment, offset)]);
    }
    // A word is two bytes apart from where it wraps: at offset 0xFFFF within its segment, at
    // 0xFFFFF at the end of memory.
    static bool word_wraps(uint32_t at, uint16_t offset) {
        return offset == 0xFFFF || at == kAddressMask;
    }
    [[gnu::always_inline]] uint16_t read16(uint16_t segment, uint16_t offset) const {
        uint32_t at = linear(segment, offset);
        if (word_wraps(at, offset)) [[unlikely]]
            return uint16_t(read8(segment, offset) | read8(segment, uint16_t(offset + 1)) << 8);
        // Through a pointer, so that the compiler sees two adjacent bytes: one load.
        const Byte *p = mem() + at;
        return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
    }
    [[gnu::always_inline]] void write8(uint16_t segment, uint16_t offset, uint8_t v) {
        store8(linear(segment, offset), v);
    }
    [[gnu::always_inline]] void write16(uint16_t segment, uint16_t offset, uint16_t v) {
        uint32_t at = linear(segment, offset);
        if (word_wraps(at, offset)) [[unlikely]] {
            write8(segment, offset, uint8_t(v));
            write8(segment, uint16_t(offset + 1), uint8_t(v >> 8));
            return;
        }
        Byte *p = mem() + at;
        p[0] = Byte(v);
        p[1] = Byte(v >> 8);
        uint16_t both; // the marks of the two bytes, read at once
        std::memcpy(&both, decoded() + at, 2);
        if (both) [[unlikely]]
            forget_word(at);
    }
    [[gnu::always_inline]] void push(uint16_t v) {
        word[SP] = uint16_t(word[SP] - 2);
        write16(seg[SS], word[SP], v);
    }
    [[gnu::always_inline]] uint16_t pop() {
        uint16_t v = read16(seg[SS], word[SP]);
        word[SP] = uint16_t(word[SP] + 2);
        return v;
    }

    // The ModR/M byte of the current instruction and its memory operand.
    [[gnu::always_inline]] void decode_modrm();
    template <bool W> uint32_t read_rm();
    template <bool W> void write_rm(uint32_t v);
    template <bool W> uint32_t read_reg() { return W ? word[reg_] : byte(reg_); }
    template <bool W> void write_reg(uint32_t v) {
        if (W)
            word[reg_] = uint16_t(v);
        else
            byte(reg_) = uint8_t(v);
    }
    uint16_t data_segment(Segment fallback) const {
        return override_ >= 0 ? seg[override_] : seg[fallback];
    }

    Host &host_;
    // Not a character type, so that the compiler knows a store to guest memory leaves the
    // registers alone and keeps them in host registers across it.
    enum class Byte : uint8_t {};
    // Zeroed by calloc, so that pages never used are never touched.
    struct Free {
        void operator()(void *p) const { std::free(p); }
    };
    // The bytes that some cached handler's decoding depends on (see decoded()), then the 1 MiB:
    // one block, so that a handler finds both from one base address.
    std::unique_ptr<Byte[], Free> block_;
    Byte *mem() const { return block_.get() + kMemorySize; }
    uint8_t *decoded() const { return reinterpret_cast<uint8_t *>(block_.get()); }
    // Prefixes aside, an instruction has at most 6 bytes; the window has room for a few
    // prefixes, and a longer run of them starts a new window.
    static constexpr unsigned kWindow = 16;
    static constexpr unsigned kPrefixRoom = kWindow - 6;
    static constexpr unsigned kMaxDecoded = 6;
    // Decoded instructions by page of linear addresses, made when first run there.
    std::unique_ptr<std::unique_ptr<Op[]>[]> pages_;
    bool any_decoded_ = false;
    const Byte *code_ = nullptr;
    Byte window_[kWindow]{};
    uint16_t code_ip_ = 0;
    uint8_t mod_ = 0, reg_ = 0, rm_ = 0;
    // The last memory operand's segment value and offset. The register forms of LEA, LES,
    // LDS and the far CALL and JMP use it, as the 8086 does.
    uint16_t ea_seg_ = 0, ea_off_ = 0;
    int8_t override_ = -1; // segment override prefix of the current instruction
    uint8_t rep_ = 0;      // 0xF2 or 0xF3 when the instruction has a REP prefix
    bool halted_ = false, repeating_ = false;
    uint32_t service_base_ = kMemorySize;
    // Below this linear address, and with IP well before the end of its segment, an
    // instruction's bytes are read in place and are not the service area.
    uint32_t fast_fetch_end_ = kMemorySize - kWindow;
    uint64_t end_ = 0; // run() stops when instructions reaches it; yield() and hlt zero it
    // Handlers pass control along a stretch of at most kStretch instructions by calls in tail
    // position, jumps in an optimised build (the playground's build makes them WebAssembly's
    // tail calls, see web/tail_calls.py); the count of instructions is exact at stretch_end_
    // minus what is left.
    static constexpr int kStretch = 256;
    static constexpr int kTranslatedStretch = 1 << 16;
    uint64_t stretch_end_ = 0;
    const Op *next_ = nullptr;
    bool translating_ = false;
    std::unique_ptr<Translations> translations_;
    // The decoded instruction at CS:IP when the cached form runs there and it is decoded.
    const Op *cached(uint16_t at_ip) const {
        uint32_t at = linear(seg[CS], at_ip);
        if (at >= fast_fetch_end_ || at_ip > 0x10000 - kWindow) return nullptr;
        const std::unique_ptr<Op[]> &page = pages_[at >> kPageBits];
        if (!page) return nullptr;
        const Op *op = &page[at & ((1u << kPageBits) - 1)];
        return op->ready() ? op : nullptr;
    }
};

} // namespace vm::cpu
