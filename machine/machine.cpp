// The CPU and the run loop. The program runs in large slices without per-instruction hooks:
// a block hook adds each translated block's instruction count (cached per address) and ends
// the slice; time, keys and the display are looked at only between slices.
#include "machine/core.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vm {

namespace {

// A slice ends after this many instructions or after kSliceTime, whichever comes first.
// Machine::run sets both limits, emulate() runs the CPU, and the block and interrupt hooks end the
// slice by uc_emu_stop. Services run inside the interrupt hook and end the whole run through
// Core::stop, which records the result. Between slices the run loop looks at the limits, flushes
// translations and polls the front end.
constexpr uint64_t kSlice = 16'000'000;
constexpr auto kSliceTime = std::chrono::milliseconds(50);
// Unicorn 2.0 crashes when its translation buffer fills during a run, which code that keeps
// rewriting itself makes happen within seconds; flushing between slices, after this much time
// of running, keeps it from filling.
constexpr auto kFlushTime = std::chrono::seconds(1);

// Ends the slice if its time is up.
void check_slice_time(Core &c) {
    // The flag tells Machine::run that this stop was asked for; without it the run loop would take
    // the early end for a CPU that halted by itself.
    if (std::chrono::steady_clock::now() < c.slice_deadline) return;
    c.slice_timed_out = true;
    uc_emu_stop(c.uc);
}

// Unicorn 2.0.1 aborts the process when it meets a few encodings it cannot translate (a far
// call or jump through a register, LOCK before CMP or CMPS); any DOS program can contain them.
// The abort is turned back into a return from emulate(), and that engine is never used again.
sigjmp_buf *emulator_abort;

void on_emulator_abort(int) {
    // With no emulation under way the handler just returns, and abort() then ends the process as
    // usual.
    if (emulator_abort) siglongjmp(*emulator_abort, 1);
}

// Runs the CPU from pc; false when the emulator aborted.
bool emulate(uc_engine *uc, uint32_t pc, uc_err &err) {
    sigjmp_buf here;
    struct sigaction act {
    }, previous{};
    act.sa_handler = on_emulator_abort;
    sigemptyset(&act.sa_mask);
    sigaction(SIGABRT, &act, &previous);
    // It changes between sigsetjmp and siglongjmp, so it must be volatile for its value to be
    // defined after the jump.
    volatile bool returned = false;
    // The 1 saves the signal mask too. SIGABRT is blocked while its handler runs, and the jump out
    // of it must unblock it again.
    if (sigsetjmp(here, 1) == 0) {
        emulator_abort = &here;
        // The end address lies beyond what real mode can reach, and the zeros set no timeout or
        // instruction count, so ending the slice is left to the hooks.
        err = uc_emu_start(uc, pc, 0xFFFFFFFF, 0, 0);
        returned = true;
    }
    // The jump buffer dies with this call, so the pointer to it must not outlive it.
    emulator_abort = nullptr;
    sigaction(SIGABRT, &previous, nullptr);
    return returned;
}

std::string hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *data) {
    auto &c = *static_cast<Core *>(data);
    // An entry holds the block's size in the high 16 bits and its instruction count in the low: 12
    // bytes with 5 instructions are 0x000C0005. Zero means not seen yet, and another size at the
    // same address makes the count be asked for anew.
    uint32_t &entry = c.block_counts[address & 0xFFFFF];
    if (entry == 0 || entry >> 16 != (size & 0xFFFF)) {
        uc_tb tb{};
        uint32_t count = 1;
        // If the engine gives no count, the block counts as one instruction, so that the total
        // still grows and the limits still take hold.
        if (uc_ctl_request_cache(uc, address, &tb) == UC_ERR_OK && tb.icount > 0) count = tb.icount;
        entry = (size & 0xFFFF) << 16 | (count & 0xFFFF);
    }
    c.instructions += entry & 0xFFFF;
    // Blocks are counted whole, so the total can pass slice_end by part of a block. The clock is
    // read only at each 1024th block, to keep this hook cheap.
    if (c.instructions >= c.slice_end)
        uc_emu_stop(uc);
    else if ((++c.blocks & 1023) == 0)
        check_slice_time(c);
}

// True if the bytes before IP are the `int n` instruction, so n is a service call and not a
// CPU exception delivered through the same vector.
bool is_int_instruction(const Core &c, uint32_t intno) {
    // IP is already past the instruction here: for `int 0x21` at offset 0x100 it is 0x102, and the
    // bytes CD 21 are at IP-2 and IP-1. The one-byte form of int 3, CC, is looked for separately.
    uint32_t ip = c.linear(c.get(UC_X86_REG_CS), c.get(UC_X86_REG_IP));
    if (c.read8(ip - 2) == 0xCD && c.read8(ip - 1) == intno) return true;
    return intno == 3 && c.read8(ip - 1) == 0xCC;
}

void on_interrupt(uc_engine *, uint32_t intno, void *data) {
    auto &c = *static_cast<Core *>(data);
    // Once the run has been stopped, no further service may change the machine or print.
    if (c.stopped) return;
    if (!is_int_instruction(c, intno)) {
        switch (intno) {
        case 0: c.stop(Stop::CpuFault, "divide error at " + c.where()); return;
        case 6: c.stop(Stop::CpuFault, "invalid opcode at " + c.where()); return;
        default:
            c.stop(Stop::CpuFault, "CPU exception " + hex2(intno) + " at " + c.where());
            return;
        }
    }
    switch (intno) {
    case 0x10: int10_video(c); break;
    case 0x15: int15_system(c); break;
    case 0x16: int16_keyboard(c); break;
    case 0x20: c.stop(Stop::Exited, "", 0); break;
    case 0x21: int21_dos(c); break;
    default: c.unsupported(int(intno)); break;
    }
    // A service, such as a wait for a key, can take long while few blocks run, so the clock is
    // read here as well.
    if (!c.stopped) check_slice_time(c);
}

std::string cpu_error_message(uc_err err, const std::string &where) {
    switch (err) {
    case UC_ERR_INSN_INVALID: return "invalid opcode at " + where;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED: return "access to unmapped memory at " + where;
    default: return std::string("CPU fault (") + uc_strerror(err) + ") at " + where;
    }
}

} // namespace

Core::Core(std::string dir) : files(std::move(dir)), block_counts(new uint32_t[kMemorySize]) {
    // Plain new leaves the array unset, and on_block takes zero for a block not seen yet.
    std::memset(block_counts.get(), 0, kMemorySize * sizeof block_counts[0]);
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK)
        throw std::runtime_error("uc_open failed");
    // Unicorn maps only whole 4096-byte pages, so the memory must be aligned to them. CPU and
    // services share this memory directly, which is why writes to code need code_written.
    mem = static_cast<uint8_t *>(std::aligned_alloc(4096, kMemorySize));
    if (!mem) throw std::bad_alloc();
    std::memset(mem, 0, kMemorySize);
    if (uc_mem_map_ptr(uc, 0, kMemorySize, UC_PROT_ALL, mem) != UC_ERR_OK)
        throw std::runtime_error("cannot map memory");
    uc_hook hook;
    // A begin address above the end address, here 1 and 0, makes Unicorn call the hook for all
    // addresses.
    uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), this, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), this, 1, 0);
}

Core::~Core() {
    // After an abort the engine was left in the middle of a call, so it is not touched again, not
    // even to close it. Otherwise it is closed before the memory it maps is freed.
    if (uc && !engine_failed) uc_close(uc);
    std::free(mem);
}

uint16_t Core::get(int reg) const {
    uint64_t v = 0;
    uc_reg_read(uc, reg, &v);
    return uint16_t(v);
}

void Core::set(int reg, uint16_t value) {
    uint64_t v = 0;
    uc_reg_read(uc, reg, &v); // keep the upper half of 32-bit registers
    // Byte registers take just the low 8 bits of the value. For the others the upper half is kept:
    // with EAX at 0xABCD0001, setting AX to 0x1234 gives 0xABCD1234.
    if (reg == UC_X86_REG_AH || reg == UC_X86_REG_AL || reg == UC_X86_REG_BH ||
        reg == UC_X86_REG_BL || reg == UC_X86_REG_CH || reg == UC_X86_REG_CL ||
        reg == UC_X86_REG_DH || reg == UC_X86_REG_DL)
        v = value & 0xFF;
    else
        v = (v & ~uint64_t(0xFFFF)) | value;
    uc_reg_write(uc, reg, &v);
}

Regs Core::read_regs() const {
    return Regs{get(UC_X86_REG_AX), get(UC_X86_REG_BX),    get(UC_X86_REG_CX), get(UC_X86_REG_DX),
                get(UC_X86_REG_SI), get(UC_X86_REG_DI),    get(UC_X86_REG_BP), get(UC_X86_REG_SP),
                get(UC_X86_REG_IP), get(UC_X86_REG_CS),    get(UC_X86_REG_DS), get(UC_X86_REG_ES),
                get(UC_X86_REG_SS), get(UC_X86_REG_EFLAGS)};
}

void Core::set_flag(uint16_t mask, bool on) {
    uint64_t f = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &f);
    // The mask is widened before it is inverted, so clearing a flag leaves the upper half of
    // EFLAGS alone.
    f = on ? (f | mask) : (f & ~uint64_t(mask));
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &f);
}

void Core::code_written(uint32_t addr, uint32_t n) {
    if (n == 0) return;
    // When all of memory changes, the whole translation cache is flushed instead of a range.
    // Before the first program is loaded nothing has been translated, so there is nothing to
    // flush.
    if (addr == 0 && n >= kMemorySize) {
        if (loaded) uc_ctl(uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
        return;
    }
    // The CPU must not run stale translations of code that was just written over.
    uc_ctl_remove_cache(uc, addr, uint64_t(addr) + n);
}

std::string Core::read_asciiz(uint16_t seg, uint16_t off, size_t max) const {
    std::string s;
    for (size_t i = 0; i < max; i++) {
        // The offset wraps within the segment, so a string that runs past 0xFFFF goes on at 0.
        // Without a zero byte the result ends after max characters.
        uint8_t ch = read8(linear(seg, uint16_t(off + i)));
        if (ch == 0) break;
        s += char(ch);
    }
    return s;
}

void Core::stop(Stop why, std::string message, int exit_code) {
    // The first reason wins; later calls, for example from the run loop after a service has
    // stopped the run, change nothing.
    if (stopped) return;
    stopped = true;
    // Saved at the moment of the stop, before the emulator unwinds; Machine::regs gives these
    // until the next run.
    final_regs = read_regs();
    result.stop = why;
    result.exit_code = exit_code;
    result.message = std::move(message);
    uc_emu_stop(uc);
}

std::string Core::where() const {
    return hex4(get(UC_X86_REG_CS)) + ":" + hex4(get(UC_X86_REG_IP));
}

std::string Core::int_site() const {
    // An `int n` is two bytes long and IP is already past it, so IP 0x0102 is reported as 0x0100.
    return hex4(get(UC_X86_REG_CS)) + ":" + hex4(uint16_t(get(UC_X86_REG_IP) - 2));
}

void Core::unsupported(int intno) {
    stop(Stop::Unsupported, "unsupported service int " + hex2(intno) +
                                " AH=" + hex2(get(UC_X86_REG_AH)) + " at " + int_site());
}

// Takes the next key, waiting in the front end if none is queued. On false the run has been
// stopped and key is not set, so a service must return at once.
bool Core::wait_key(Key &key) {
    if (keyboard.queue.empty()) {
        switch (front().wait_key(*owner, deadline)) {
        case KeyWait::Got: break;
        case KeyWait::Exhausted:
            stop(Stop::KeysExhausted, "waiting for a key, none left to feed, at " + int_site());
            return false;
        case KeyWait::TimedOut:
            stop(Stop::TimeLimit, "wall-clock limit reached at " + int_site());
            return false;
        }
        // The wait can end with the queue still empty; it then starts again with the same
        // deadline, so the time limit still holds.
        if (keyboard.queue.empty()) return wait_key(key);
    }
    key = keyboard.queue.front();
    keyboard.queue.pop_front();
    return true;
}

void Core::console_out(uint8_t ch) { teletype(*this, ch, 0x0F); }

// The codes from 122 up are also open to the program itself: one that exits with 124 looks the
// same here as a time limit.
int exit_status(const RunResult &r) {
    switch (r.stop) {
    case Stop::Exited: return r.exit_code & 0xFF;
    case Stop::WriteLimit: return 122;
    case Stop::KeysExhausted: return 123;
    case Stop::TimeLimit: return 124;
    case Stop::InstructionLimit: return 125;
    case Stop::Unsupported: return 126;
    case Stop::CpuFault: return 127;
    }
    return 127;
}

Machine::Machine(std::string dir) : core_(std::make_unique<Core>(std::move(dir))) {
    // The way back to the Machine, which Core hands to the front end when it polls or waits for a
    // key.
    core_->owner = this;
}

Machine::~Machine() = default;

bool Machine::load_com(const std::vector<uint8_t> &image, std::string *error) {
    // The image starts at 0x100, so 0xFF00 bytes fill the 64 KB segment exactly.
    if (image.size() > 0xFF00) {
        if (error)
            *error = "program too large for a .COM (" + std::to_string(image.size()) +
                     " bytes, at most 65280)";
        return false;
    }
    // The engine cannot be used again after an abort, so loading another program does not help.
    if (core_->engine_failed) {
        if (error) *error = "the emulator failed in an earlier run; use a new machine";
        return false;
    }
    load_program(*core_, image);
    return true;
}

// Runs from the current CS:IP until something calls Core::stop, so a further call goes on from
// where the CPU stands. Limits and the reported instruction count start afresh with each call.
RunResult Machine::run(const Limits &limits) {
    Core &c = *core_;
    c.limits = limits;
    c.stopped = false;
    c.result = RunResult{Stop::Exited, 0, "", 0};
    if (c.engine_failed) {
        c.result = RunResult{Stop::CpuFault, 0, "the emulator failed in an earlier run", 0};
        return c.result;
    }
    auto start = std::chrono::steady_clock::now();
    // Zero or a negative number of seconds means no time limit.
    c.deadline = limits.max_seconds > 0
                     ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(limits.max_seconds))
                     : std::chrono::steady_clock::time_point::max();
    uint64_t first = c.instructions;
    auto since_flush = std::chrono::steady_clock::duration::zero();
    while (!c.stopped) {
        uint64_t slice = kSlice;
        // Zero means no instruction limit. With a limit of 20,000,000 the first slice may run
        // 16,000,000 instructions and the next only what is left, about 4,000,000.
        if (limits.max_instructions) {
            uint64_t done = c.instructions - first;
            if (done >= limits.max_instructions) {
                c.stop(Stop::InstructionLimit, "instruction limit of " +
                                                   std::to_string(limits.max_instructions) +
                                                   " reached at " + c.where());
                break;
            }
            slice = std::min(slice, limits.max_instructions - done);
        }
        c.slice_end = c.instructions + slice;
        auto slice_start = std::chrono::steady_clock::now();
        c.slice_deadline = slice_start + kSliceTime;
        c.slice_timed_out = false;
        uint32_t pc = c.linear(c.get(UC_X86_REG_CS), c.get(UC_X86_REG_IP));
        uc_err err = UC_ERR_OK;
        if (!emulate(c.uc, pc, err)) {
            c.engine_failed = true;
            c.stop(Stop::CpuFault, "code the emulator cannot translate, at or after " + c.where());
            break;
        }
        // A hook has stopped the run and recorded why, so whatever uc_emu_start returned no longer
        // matters.
        if (c.stopped) break;
        if (err != UC_ERR_OK) {
            c.stop(Stop::CpuFault, cpu_error_message(err, c.where()));
            break;
        }
        // Only time spent in slices counts towards the flush, not the polling between them.
        since_flush += std::chrono::steady_clock::now() - slice_start;
        if (since_flush >= kFlushTime) {
            uc_ctl(c.uc, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
            since_flush = {};
        }
        // Neither limit of the slice was reached, and the error and stop cases are already dealt
        // with above.
        if (c.instructions < c.slice_end && !c.slice_timed_out) {
            // The CPU stopped by itself: only hlt does that, and nothing would wake it.
            uint32_t ip = c.linear(c.get(UC_X86_REG_CS), c.get(UC_X86_REG_IP));
            std::string at =
                hex4(c.get(UC_X86_REG_CS)) + ":" + hex4(uint16_t(c.get(UC_X86_REG_IP) - 1));
            // IP is past the one-byte hlt, F4, so both the test and the reported address look one
            // byte back.
            c.stop(Stop::CpuFault, (c.read8(ip - 1) == 0xF4 ? "hlt at " : "CPU stopped at ") + at);
            break;
        }
        // Checked only between slices, so a run can go past its limit by about the length of a
        // slice. Waits for a key get the deadline themselves.
        if (std::chrono::steady_clock::now() >= c.deadline) {
            c.stop(Stop::TimeLimit, "wall-clock limit of " + std::to_string(limits.max_seconds) +
                                        " s reached at " + c.where());
            break;
        }
        c.front().poll(*this);
    }
    c.result.instructions = c.instructions - first;
    // One more poll after the loop lets the front end see the state in which the program ended.
    c.front().poll(*this);
    return c.result;
}

void Machine::set_frontend(Frontend *frontend) { core_->frontend = frontend; }
void Machine::feed_keys(const std::string &text) {
    // Keys are added behind those already queued, so several calls feed one sequence.
    for (Key k : parse_keys(text)) core_->keyboard.queue.push_back(k);
}
void Machine::feed_key(uint8_t scan, uint8_t ch) { core_->keyboard.queue.push_back(Key{scan, ch}); }
size_t Machine::queued_keys() const { return core_->keyboard.queue.size(); }

std::string Machine::screen_text() const {
    std::string out;
    for (int r = 0; r < kTextRows; r++) {
        std::string line;
        for (int col = 0; col < kTextColumns; col++) {
            uint8_t ch = character(r, col);
            line += ch == 0 ? ' ' : char(ch);
        }
        // On a blank line find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
        // is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        // The newline goes before each row but the first, so the text does not end in one of its
        // own.
        if (r) out += '\n';
        out += line;
    }
    return out;
}

const std::string &Machine::console_output() const { return core_->console_text; }
uint8_t Machine::byte(uint16_t offset) const {
    return core_->read8(core_->linear(kProgramSegment, offset));
}
uint16_t Machine::word(uint16_t offset) const {
    // Low byte first: 34 12 in memory gives 0x1234. The second offset wraps, so the word at 0xFFFF
    // takes its high byte from offset 0.
    return byte(offset) | uint16_t(byte(uint16_t(offset + 1)) << 8);
}
std::vector<uint8_t> Machine::memory(uint32_t linear, size_t n) const {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = core_->read8(uint32_t(linear + i));
    return out;
}
uint8_t Machine::pixel(int x, int y) const {
    // Points outside the frame read as 0, the same as a pixel of colour 0.
    if (x < 0 || y < 0 || x >= kFrameWidth || y >= kFrameHeight) return 0;
    return core_->read8(kFrameBase + uint32_t(y * kFrameWidth + x));
}
// The mask keeps the index within the 256 entries: 256 gives entry 0 and -1 gives entry 255.
std::array<uint8_t, 3> Machine::dac(int index) const { return core_->video.dac[index & 0xFF]; }
uint8_t Machine::border() const { return core_->video.border; }
uint8_t Machine::video_mode() const { return core_->video.mode; }
std::pair<int, int> Machine::cursor() const { return {core_->video.row, core_->video.col}; }
int Machine::text_columns() const { return core_->video.columns(); }
uint8_t Machine::character(int row, int col) const {
    // A cell is two bytes, character then attribute: row 0, column 3 has its character at offset 6
    // and its attribute at 7. Row and column are not checked here, so the caller must keep them on
    // the screen.
    return core_->read8(kTextBase + uint32_t((row * kTextColumns + col) * 2));
}
uint8_t Machine::attribute(int row, int col) const {
    return core_->read8(kTextBase + uint32_t((row * kTextColumns + col) * 2 + 1));
}
// After a stop the saved registers are given, since the live ones may have moved on while the
// emulator came to a halt.
Regs Machine::regs() const { return core_->stopped ? core_->final_regs : core_->read_regs(); }
uint64_t Machine::virtual_microseconds() const { return core_->virtual_us; }
uint16_t Machine::segment() const { return kProgramSegment; }

} // namespace vm
