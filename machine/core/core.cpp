// The run loop and the machine's side of the CPU: the services behind the interrupt vectors,
// registers by name, stops. The program runs in slices of instructions; time, keys and the
// display are looked at between slices and after each service.
#include "machine/core/core.h"
#include "common/hex.h"
#include "machine/devices/pacing.h"
#include "machine/devices/stop_request.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace vm {

namespace {

// The CPU runs in chunks short enough that the clock is read often even in a sanitizer build;
// the front end is polled every kSliceTime, and looks at the screen at the end of each whole
// chunk (a multiple of kChunk instructions), wherever the slices fall.
constexpr uint64_t kChunk = 1u << 16;
constexpr auto kSliceTime = std::chrono::milliseconds(20);
constexpr uint8_t kIret = 0xCF;

std::string hex2(unsigned v) { return "0x" + hex(v & 0xFF, 2); }

// Sleeps as the pace asks, never past the wall-clock limit.
void pace(Core &c, Pacer &pacer, uint64_t instructions) {
    if (!pacer.active()) return;
    auto now = std::chrono::steady_clock::now();
    auto wait = pacer.delay(instructions, now);
    if (wait > std::chrono::steady_clock::duration::zero() && now < c.deadline)
        std::this_thread::sleep_for(std::min(wait, c.deadline - now));
}

} // namespace

Core::Core(std::string dir) : files(std::move(dir)) {
    cpu.set_service_base(kServiceBase);
    cpu.set_translating(true); // the CPU knows whether the host allows it
}

void install_interrupt_table(Core &c) {
    for (unsigned n = 0; n < 256; n++) {
        c.write16(n * 4, uint16_t(kServiceOffset + n));
        c.write16(n * 4 + 2, kServiceSegment);
        // What a program that reads the service sees: the iret it behaves as.
        c.write8(kServiceBase + n, kIret);
    }
}

// A vector's service is reached with the interrupted program's registers, as if the service
// had run and returned with iret; what it sets is what the program sees.
void Core::service(cpu::Cpu &, uint8_t vector) {
    switch (cpu.entry) {
    case cpu::Entry::DivideError:
        if (vector != 0) break;
        // Registers show the division, which the 8086 pushes the end of.
        cpu.seg[cpu::CS] = cpu.entry_cs;
        cpu.ip = cpu.entry_ip;
        in_service = true; // the division is where the run stopped
        stop(Stop::CpuFault, "divide error at " + address(cpu.entry_cs, cpu.entry_ip));
        in_service = false;
        return;
    case cpu::Entry::SingleStep:
    case cpu::Entry::Overflow:
        // As in a PC's BIOS, these vectors lead to an iret when no program takes them.
        if (vector == 1 || vector == 4) return;
        break;
    case cpu::Entry::Instruction: break;
    }
    in_service = true;
    if (trace) trace->service_entered(*owner, vector);
    switch (vector) {
    case 0x10: int10_video(*this); break;
    case 0x15: int15_system(*this); break;
    case 0x16: int16_keyboard(*this); break;
    case 0x20: stop(Stop::Exited, "", 0); break;
    case 0x21: int21_dos(*this); break;
    default: unsupported(vector); break;
    }
    if (trace) trace->service_left(*owner);
    in_service = false;
    if (!stopped && std::chrono::steady_clock::now() >= slice_deadline) cpu.yield();
    // The debugger sees the instruction the service returns to before it runs.
    if (observer) cpu.yield();
}

uint16_t Core::get(int r) const {
    if (r >= reg::AL) return cpu.byte(unsigned(r - reg::AL));
    if (r >= reg::ES && r <= reg::DS) return cpu.seg[r - reg::ES];
    if (r == reg::IP) return cpu.ip;
    if (r == reg::FLAGS) return cpu.flags;
    return cpu.word[r & 7];
}

void Core::set(int r, uint16_t value) {
    if (r >= reg::AL)
        cpu.byte(unsigned(r - reg::AL)) = uint8_t(value);
    else if (r >= reg::ES && r <= reg::DS)
        cpu.seg[r - reg::ES] = value;
    else if (r == reg::IP)
        cpu.ip = value;
    else if (r == reg::FLAGS)
        cpu.set_flags(value);
    else
        cpu.word[r & 7] = value;
}

Regs Core::read_regs() const {
    return Regs{get(reg::AX), get(reg::BX), get(reg::CX), get(reg::DX),   get(reg::SI),
                get(reg::DI), get(reg::BP), get(reg::SP), get(reg::IP),   get(reg::CS),
                get(reg::DS), get(reg::ES), get(reg::SS), get(reg::FLAGS)};
}

void Core::set_flag(uint16_t mask, bool on) {
    cpu.set_flags(on ? uint16_t(cpu.flags | mask) : uint16_t(cpu.flags & ~mask));
}

uint64_t Core::clock_us() const {
    // Paced by --speed, instructions take the time they take at that pace, so that a program
    // timing itself by the retrace or the timer sees the machine it was written for.
    if (valid_pace(limits.instructions_per_second))
        return virtual_us +
               uint64_t(double(cpu.instructions) * 1e6 / limits.instructions_per_second);
    return virtual_us + cpu.instructions / kInstructionsPerMicrosecond;
}

std::string Core::read_asciiz(uint16_t seg, uint16_t off, size_t max) const {
    std::string s;
    for (size_t i = 0; i < max; i++) {
        uint8_t ch = read8(linear(seg, uint16_t(off + i)));
        if (ch == 0) break;
        s += char(ch);
    }
    return s;
}

void Core::stop_at_time_limit(const std::string &place) {
    char seconds[32]; // "2", "0.25": as the option was given, not "2.000000"
    std::snprintf(seconds, sizeof seconds, "%g", limits.max_seconds);
    stop(Stop::TimeLimit, std::string("wall-clock limit of ") + seconds + " s reached at " + place);
}

void Core::stop(Stop why, std::string message, int exit_code) {
    if (stopped) return;
    // A wait that a request to stop cut short ends the run for that reason.
    if (int asked = stop_requested(); asked && why != Stop::Exited) {
        why = Stop::Requested;
        message = stop_reason(asked);
        exit_code = asked;
    }
    stopped = true;
    final_regs = read_regs();
    result.stop = why;
    result.exit_code = exit_code;
    result.message = std::move(message);
    bool at_entry = in_service, at_hlt = !in_service && cpu.halted();
    result.cs = at_entry ? cpu.entry_cs : at_hlt ? cpu.last_cs : cpu.seg[cpu::CS];
    result.ip = at_entry ? cpu.entry_ip : at_hlt ? cpu.last_ip : cpu.ip;
    cpu.yield();
}

std::string Core::where() const { return address(cpu.seg[cpu::CS], cpu.ip); }

std::string Core::int_site() const { return address(cpu.entry_cs, cpu.entry_ip); }

void Core::unsupported(int intno) {
    stop(Stop::Unsupported, "unsupported service int " + hex2(intno) + " AH=" + hex2(get(reg::AH)) +
                                " at " + int_site());
}

void Core::console_out(uint8_t ch, uint8_t colour) { teletype(*this, ch, colour); }

int exit_status(const RunResult &r) {
    switch (r.stop) {
    case Stop::Exited: return r.exit_code & 0xFF;
    case Stop::OutputClosed: return 120;
    case Stop::WriteLimit: return 122;
    case Stop::KeysExhausted: return 123;
    case Stop::TimeLimit: return 124;
    case Stop::InstructionLimit: return 125;
    case Stop::Unsupported: return 126;
    case Stop::CpuFault: return 127;
    case Stop::Ended: return 130; // as when interrupted
    case Stop::Requested: return stop_status(r.exit_code);
    }
    return 127;
}

Machine::Machine(std::string dir) : core_(std::make_unique<Core>(std::move(dir))) {
    core_->owner = this;
}

Machine::~Machine() = default;

bool Machine::load_com(const std::vector<uint8_t> &image, std::string *error) {
    if (image.size() > 0xFF00) {
        if (error)
            *error = "program too large for a .COM (" + std::to_string(image.size()) +
                     " bytes, at most 65280)";
        return false;
    }
    load_program(*core_, image);
    return true;
}

namespace {

// The slow path, for the debugger and the instruction trace: one instruction at a time, each
// seen before it runs. The slice still ends by time, as services end it on the fast path.
void run_observed(Core &c, uint64_t count) {
    for (uint64_t i = 0; i < count && !c.stopped; i++) {
        if (c.observer) c.observer->before_instruction(*c.owner);
        if (c.stopped) break;
        if (c.trace && c.trace->sees_instructions()) c.trace->before_instruction(*c.owner);
        c.cpu.run(1);
        if (c.cpu.halted()) break;
        if ((i & 0xFFF) == 0xFFF && std::chrono::steady_clock::now() >= c.slice_deadline) break;
    }
}

} // namespace

RunResult Machine::run(const Limits &limits) {
    Core &c = *core_;
    c.limits = limits;
    c.stopped = false;
    c.result = RunResult{Stop::Exited, 0, "", 0};
    auto start = std::chrono::steady_clock::now();
    c.deadline = limits.max_seconds > 0
                     ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(limits.max_seconds))
                     : std::chrono::steady_clock::time_point::max();
    uint64_t first = c.cpu.instructions;
    Pacer pacer(limits.instructions_per_second, start);
    c.cpu.resume();
    c.slice_deadline = start + kSliceTime;
    uint64_t looked_at = c.cpu.instructions;
    while (!c.stopped) {
        if (int asked = stop_requested()) {
            c.stop(Stop::Requested, stop_reason(asked), asked);
            break;
        }
        uint64_t chunk = kChunk - c.cpu.instructions % kChunk;
        first = std::min(first, c.cpu.instructions); // the debugger went back in time
        if (limits.max_instructions) {
            uint64_t done = c.cpu.instructions - first;
            if (done >= limits.max_instructions) {
                c.stop(Stop::InstructionLimit, "instruction limit of " +
                                                   std::to_string(limits.max_instructions) +
                                                   " reached at " + c.where());
                break;
            }
            chunk = std::min(chunk, limits.max_instructions - done);
        }
        if (pacer.active()) chunk = std::min(chunk, pacer.slice());
        if (c.observer || (c.trace && c.trace->sees_instructions()))
            run_observed(c, chunk);
        else
            c.cpu.run(chunk);
        if (c.stopped) break;
        if (c.cpu.instructions % kChunk == 0 && c.cpu.instructions != looked_at) {
            looked_at = c.cpu.instructions;
            c.front().look(*this);
        }
        if (c.cpu.halted()) {
            // No interrupt will come to end the wait: the machine raises none of its own.
            c.stop(Stop::CpuFault, "hlt at " + address(c.cpu.last_cs, c.cpu.last_ip));
            break;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= c.deadline) {
            c.stop_at_time_limit(c.where());
            break;
        }
        if (std::string lost = c.front().output_lost(); !lost.empty()) {
            c.stop(Stop::OutputClosed, lost + " at " + c.where());
            break;
        }
        if (now >= c.slice_deadline) {
            // Bytes pending for a while go out even while the program idles, as if it had
            // written again: should velmor-run be killed, it loses at most the last moment's.
            if (!flush_due_files(c, now)) break;
            c.front().poll(*this);
            c.slice_deadline = std::chrono::steady_clock::now() + kSliceTime;
        }
        pace(c, pacer, c.cpu.instructions - first);
    }
    vm::flush_files(c);
    c.result.instructions = c.cpu.instructions - first;
    c.front().poll(*this);
    c.front().look(*this);
    return c.result;
}

void Machine::set_frontend(Frontend *frontend) { core_->frontend = frontend; }
void Machine::set_trace(Observer *trace) { core_->trace = trace; }
void Machine::set_observer(Observer *observer) { core_->observer = observer; }
void Machine::set_translating(bool on) { core_->cpu.set_translating(on); }
bool Machine::translating() const { return core_->cpu.translating(); }
void Machine::flush_files() { flush_files_now(*core_); }
void Machine::feed_keys(const std::string &text) {
    for (Key k : parse_keys(text)) core_->keyboard.queue.push_back(k);
}
void Machine::feed_key(uint8_t scan, uint8_t ch) { core_->keyboard.queue.push_back(Key{scan, ch}); }
size_t Machine::queued_keys() const { return core_->keyboard.queue.size(); }
uint64_t Machine::instructions() const { return core_->cpu.instructions; }

std::string Machine::screen_text() const {
    std::string out;
    for (int r = 0; r < kTextRows; r++) {
        std::string line;
        for (int col = 0; col < kTextColumns; col++) {
            uint8_t ch = character(r, col);
            line += ch == 0 ? ' ' : char(ch);
        }
        line.erase(line.find_last_not_of(' ') + 1);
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
    return byte(offset) | uint16_t(byte(uint16_t(offset + 1)) << 8);
}
std::vector<uint8_t> Machine::memory(uint32_t linear, size_t n) const {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = core_->read8(uint32_t(linear + i));
    return out;
}
uint8_t Machine::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= kFrameWidth || y >= kFrameHeight) return 0;
    return core_->read8(kFrameBase + uint32_t(y * kFrameWidth + x));
}
std::array<uint8_t, 3> Machine::dac(int index) const { return core_->video.dac[index & 0xFF]; }
uint8_t Machine::border() const { return core_->video.border; }
uint8_t Machine::video_mode() const { return core_->video.mode; }
std::pair<int, int> Machine::cursor() const { return {core_->video.row, core_->video.col}; }
bool Machine::cursor_shown() const { return !(core_->video.cursor_shape & 0x2000); }
int Machine::text_columns() const { return core_->video.columns(); }
uint8_t Machine::character(int row, int col) const {
    return core_->read8(kTextBase + uint32_t((row * kTextColumns + col) * 2));
}
uint8_t Machine::attribute(int row, int col) const {
    return core_->read8(kTextBase + uint32_t((row * kTextColumns + col) * 2 + 1));
}
Regs Machine::regs() const { return core_->stopped ? core_->final_regs : core_->read_regs(); }
uint64_t Machine::virtual_microseconds() const { return core_->virtual_us; }
uint64_t Machine::clock_microseconds() const { return core_->clock_us(); }
uint16_t Machine::segment() const { return kProgramSegment; }

} // namespace vm
