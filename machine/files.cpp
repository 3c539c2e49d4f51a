// The DOS handle functions (int 0x21 AH=0x3C..0x45) over one host directory. Host files are
// reached only through openat on the directory with O_NOFOLLOW, by names that
// canonical_dos_name accepted, so nothing outside the directory can be touched.
#include "machine/core.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>

namespace vm {

OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

Files::Files(std::string dir) : dir_(std::move(dir)) {
    dirfd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    reset();
}

Files::~Files() {
    if (dirfd_ >= 0) ::close(dirfd_);
}

void Files::reset() {
    handles_ = {};
    new_files_ = 0;
    auto console = std::make_shared<OpenFile>();
    console->kind = OpenFile::Console;
    for (int i = 0; i < 3; i++) handles_[i] = console;
    // DOS opens AUX and PRN as handles 3 and 4; here they lead nowhere.
    auto null = std::make_shared<OpenFile>();
    null->kind = OpenFile::Null;
    handles_[3] = handles_[4] = null;
}

OpenFile *Files::get(uint16_t handle) const {
    return handle < kMaxHandles ? handles_[handle].get() : nullptr;
}

int Files::free_slot() const {
    for (int i = 0; i < kMaxHandles; i++)
        if (!handles_[i]) return i;
    return -1;
}

// The host entry whose name matches the DOS name without regard to case, preferring an exact
// match; "" if none.
std::string Files::find_host_name(const std::string &dos_name) const {
    int fd = ::dup(dirfd_);
    if (fd < 0) return "";
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return "";
    }
    ::rewinddir(d); // the duplicate shares the offset of earlier scans
    std::string found;
    while (dirent *e = ::readdir(d)) {
        std::string host = e->d_name;
        std::string upper = host;
        for (auto &ch : upper) ch = char(std::toupper(uint8_t(ch)));
        if (upper != dos_name) continue;
        found = host;
        if (host == dos_name) break;
    }
    ::closedir(d);
    return found;
}

uint16_t Files::open_host(const std::string &raw, bool create, uint8_t access, uint16_t *handle) {
    std::string name;
    if (uint16_t err = canonical_dos_name(raw, &name)) return err;
    if (dirfd_ < 0) return kPathNotFound;
    int slot = free_slot();
    if (slot < 0) return kTooManyOpenFiles;
    std::string host = find_host_name(name);
    bool is_new = host.empty();
    if (is_new) {
        if (!create) return kFileNotFound;
        if (new_files_ >= kMaxNewFiles) return kAccessDenied;
        host = name; // DOS, and DOSBox on a host directory, create names in upper case
    }
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    flags |= create        ? (O_RDWR | O_CREAT | O_TRUNC)
             : access == 0 ? O_RDONLY
             : access == 1 ? O_WRONLY
                           : O_RDWR;
    int fd = ::openat(dirfd_, host.c_str(), flags, 0644);
    if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (is_new) new_files_++;
    auto f = std::make_shared<OpenFile>();
    f->fd = fd;
    f->can_read = create || access != 1;
    f->can_write = create || access != 0;
    handles_[slot] = f;
    *handle = uint16_t(slot);
    return 0;
}

uint16_t Files::create(const std::string &dos_name, uint16_t *handle) {
    return open_host(dos_name, true, 2, handle);
}

uint16_t Files::open(const std::string &dos_name, uint8_t access, uint16_t *handle) {
    // The low nibble is the access code; the sharing bits above it are accepted and ignored.
    if ((access & 0x0F) > 2) return kInvalidAccess;
    return open_host(dos_name, false, access & 0x0F, handle);
}

uint16_t Files::close(uint16_t handle) {
    if (!get(handle)) return kInvalidHandle;
    handles_[handle].reset();
    return 0;
}

uint16_t Files::dup(uint16_t handle, uint16_t *copy) {
    if (!get(handle)) return kInvalidHandle;
    int slot = free_slot();
    if (slot < 0) return kTooManyOpenFiles;
    handles_[slot] = handles_[handle];
    *copy = uint16_t(slot);
    return 0;
}

namespace {

// The buffer DS:DX..+CX, clipped to the end of memory.
uint16_t clip_count(uint32_t buf, uint16_t count) {
    return uint16_t(std::min<uint32_t>(count, kMemorySize - buf));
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
    ssize_t n = ::read(f->fd, c.mem + buf, count);
    if (n < 0) return c.dos_error(kAccessDenied);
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
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    struct stat st;
    if (pos < 0 || ::fstat(f->fd, &st) != 0) return c.dos_error(kAccessDenied);
    uint64_t gap = pos > st.st_size ? uint64_t(pos - st.st_size) : 0;
    if (c.limits.max_file_bytes && c.file_bytes + gap + count > c.limits.max_file_bytes) {
        return c.stop(Stop::WriteLimit, "file write limit of " +
                                            std::to_string(c.limits.max_file_bytes) +
                                            " bytes reached at " + c.int_site());
    }
    if (count == 0) {
        // DOS truncates (or extends) the file at the current position.
        if (::ftruncate(f->fd, pos) != 0) return c.dos_error(kAccessDenied);
        c.file_bytes += gap;
        return c.dos_ok();
    }
    ssize_t n = ::write(f->fd, c.mem + buf, count);
    if (n < 0) return c.dos_error(kAccessDenied);
    c.file_bytes += gap + uint64_t(n);
    c.set(reg::AX, uint16_t(n));
    c.dos_ok();
}

void seek_handle(Core &c, OpenFile *f) {
    uint8_t how = uint8_t(c.get(reg::AL));
    if (how > 2) return c.dos_error(kInvalidFunction);
    int32_t offset = int32_t(uint32_t(c.get(reg::CX)) << 16 | c.get(reg::DX));
    off_t pos = 0;
    if (f->kind == OpenFile::Host) {
        static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        off_t base = how == 0 ? 0 : ::lseek(f->fd, 0, whence[how]);
        int64_t target = int64_t(base) + offset;
        // Like DOSBox, whose positions are signed 32-bit numbers, a seek before the start or
        // beyond 2 GiB leaves the position at the end of the file.
        if (base < 0 || target < 0 || target > INT32_MAX) target = ::lseek(f->fd, 0, SEEK_END);
        pos = ::lseek(f->fd, off_t(target), SEEK_SET);
    }
    c.set(reg::AX, uint16_t(pos));
    c.set(reg::DX, uint16_t(uint32_t(pos) >> 16));
    c.dos_ok();
}

} // namespace

void int21_files(Core &c, uint8_t ah) {
    uint16_t handle = c.get(reg::BX);
    uint16_t err = 0, result = 0;
    auto name = [&] { return c.read_asciiz(c.get(reg::DS), c.get(reg::DX)); };
    switch (ah) {
    case 0x3C: err = c.files.create(name(), &result); break;
    case 0x3D: err = c.files.open(name(), uint8_t(c.get(reg::AL)), &result); break;
    case 0x3E: err = c.files.close(handle); break;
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
    if (ah != 0x3E) c.set(reg::AX, result);
    c.dos_ok();
}

} // namespace vm
