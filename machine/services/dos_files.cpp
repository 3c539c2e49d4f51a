// The DOS handle functions, int 0x21 AH=0x3C..0x45, over the files of files.h.
#include "machine/core/core.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace vm {

namespace {

// The buffer DS:DX..+CX, clipped to the end of memory.
uint16_t clip_count(uint32_t buf, uint16_t count) {
    return uint16_t(std::min<uint32_t>(count, kMemorySize - buf));
}

// The host refused bytes the program wrote, perhaps long after the write that DOS said was
// done: no later call can be told, so the run ends and says so.
void write_failed(Core &c, const HostFile &h) {
    c.stop(Stop::WriteLimit,
           "cannot write " + h.name() + ": " + std::strerror(h.error()) + " at " + c.int_site());
}

void read_handle(Core &c, OpenFile *f) {
    uint32_t buf = c.linear(c.get(reg::DS), c.get(reg::DX));
    uint16_t count = clip_count(buf, c.get(reg::CX));
    if (f->kind == OpenFile::Null) return c.set(reg::AX, 0), c.dos_ok();
    if (f->kind == OpenFile::Console) {
        std::string got;
        if (!read_console(c, count, got)) return;
        for (size_t i = 0; i < got.size(); i++) c.write8(buf + uint32_t(i), uint8_t(got[i]));
        c.code_written(buf, uint32_t(got.size()));
        c.set(reg::AX, uint16_t(got.size()));
        return c.dos_ok();
    }
    if (!f->can_read) return c.dos_error(kAccessDenied);
    size_t n = 0;
    std::vector<uint8_t> again;
    if (c.reads && c.reads->again(again)) {
        n = std::min<size_t>(again.size(), count);
        std::copy_n(again.begin(), n, c.mem + buf);
    } else {
        switch (f->host->read(f->pos, c.mem + buf, count, &n)) {
        case HostFile::Ok: break;
        case HostFile::ReadFailed: return c.dos_error(kAccessDenied);
        case HostFile::WriteFailed: return write_failed(c, *f->host);
        }
        if (c.reads) c.reads->record(c.mem + buf, n);
    }
    f->pos += int64_t(n);
    if (n > 0) c.code_written(buf, uint32_t(n));
    c.set(reg::AX, uint16_t(n));
    c.dos_ok();
}

void write_handle(Core &c, OpenFile *f) {
    uint32_t buf = c.linear(c.get(reg::DS), c.get(reg::DX));
    uint16_t count = clip_count(buf, c.get(reg::CX));
    c.set(reg::AX, count);
    if (f->kind == OpenFile::Null) return c.dos_ok();
    if (f->kind == OpenFile::Console) {
        for (uint16_t i = 0; i < count; i++) c.console_out(c.read8(buf + i));
        return c.dos_ok();
    }
    if (!f->can_write) return c.dos_error(kAccessDenied);
    // Writing (or truncating) past the end also fills the gap before the position, so the cap
    // counts the gap: a seek far beyond the end must not make a huge file out of one byte.
    HostFile &h = *f->host;
    uint64_t gap = f->pos > h.size() ? uint64_t(f->pos - h.size()) : 0;
    if (c.file_bytes + gap + count > c.limits.max_file_bytes) {
        return c.stop(Stop::WriteLimit, "file write limit of " +
                                            std::to_string(c.limits.max_file_bytes) +
                                            " bytes reached at " + c.int_site());
    }
    // DOS truncates (or extends) the file at the current position when asked to write nothing.
    HostFile::Status s = count == 0 ? h.truncate(f->pos) : h.write(f->pos, c.mem + buf, count);
    c.host_writes++;
    c.host_write = "wrote " + h.name() + " at " + c.int_site();
    if (s != HostFile::Ok) return write_failed(c, h);
    c.file_bytes += gap + count;
    f->pos += count;
    c.dos_ok();
}

void seek_handle(Core &c, OpenFile *f) {
    uint8_t how = uint8_t(c.get(reg::AL));
    if (how > 2) return c.dos_error(kInvalidFunction);
    int32_t offset = int32_t(uint32_t(c.get(reg::CX)) << 16 | c.get(reg::DX));
    if (f->kind == OpenFile::Host) {
        int64_t base = how == 0 ? 0 : how == 1 ? f->pos : f->host->size();
        int64_t target = base + offset;
        // Like DOSBox, whose positions are signed 32-bit numbers, a seek before the start or
        // beyond 2 GiB leaves the position at the end of the file.
        f->pos = target < 0 || target > INT32_MAX ? f->host->size() : target;
    }
    c.set(reg::AX, uint16_t(f->pos));
    c.set(reg::DX, uint16_t(uint64_t(f->pos) >> 16));
    c.dos_ok();
}

// Closing the last handle of a file hands its pending bytes to the host, which may refuse.
void close_handle(Core &c, uint16_t handle) {
    OpenFile *f = c.files.get(handle);
    if (f && f->host && f->host->flush() != HostFile::Ok) return write_failed(c, *f->host);
    if (uint16_t err = c.files.close(handle)) return c.dos_error(err);
    c.dos_ok();
}

} // namespace

void int21_files(Core &c, uint8_t ah) {
    uint16_t handle = c.get(reg::BX);
    uint16_t err = 0, result = 0;
    auto name = [&] { return c.read_asciiz(c.get(reg::DS), c.get(reg::DX)); };
    switch (ah) {
    case 0x3C:
        err = c.files.create(name(), &result);
        c.host_writes++;
        c.host_write = "created " + name() + " at " + c.int_site();
        break;
    case 0x3D: err = c.files.open(name(), uint8_t(c.get(reg::AL)), &result); break;
    case 0x3E: return close_handle(c, handle);
    case 0x45: err = c.files.dup(handle, &result); break;
    default: {
        OpenFile *f = c.files.get(handle);
        if (!f) return c.dos_error(kInvalidHandle);
        if (ah == 0x3F) read_handle(c, f);
        if (ah == 0x40) write_handle(c, f);
        if (ah == 0x42) seek_handle(c, f);
        return;
    }
    }
    if (err) return c.dos_error(err);
    c.set(reg::AX, result);
    c.dos_ok();
}

bool flush_files_now(Core &c) {
    std::string error;
    if (c.files.flush(&error)) return true;
    c.stop(Stop::WriteLimit, error + " at " + c.where());
    return false;
}

bool flush_due_files(Core &c, std::chrono::steady_clock::time_point now) {
    std::string error;
    if (c.files.flush(&error, now - HostFile::kMaxPending / 2)) return true;
    c.stop(Stop::WriteLimit, error + " at " + c.where());
    return false;
}

void flush_files(Core &c) {
    std::string error;
    if (c.files.flush(&error)) return;
    // What the program wrote is lost, so the run did not succeed whatever it returned.
    if (c.result.stop == Stop::Exited)
        c.result = RunResult{Stop::WriteLimit, 0, error + " when the run ended", 0};
    else
        c.result.message += "; " + error;
}

} // namespace vm
