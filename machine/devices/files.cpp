// DOS files over one host directory (see files.h). Host files are reached only through openat
// on the directory with O_NOFOLLOW, by names that canonical_dos_name accepted, and only when
// they are regular files with no other name, so nothing outside the directory can be touched.
#include "machine/devices/files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace vm {

HostFileCalls &host_file_calls() {
    static HostFileCalls calls;
    return calls;
}

namespace {

// pread and pwrite of all n bytes (pread stops early at the end of the file). -1 on failure.
ssize_t read_all(int fd, uint8_t *out, size_t n, int64_t pos) {
    size_t done = 0;
    while (done < n) {
        host_file_calls().reads++;
        ssize_t got = ::pread(fd, out + done, n - done, off_t(pos + int64_t(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

bool write_all(int fd, const uint8_t *data, size_t n, int64_t pos) {
    size_t done = 0;
    while (done < n) {
        host_file_calls().writes++;
        ssize_t put = ::pwrite(fd, data + done, n - done, off_t(pos + int64_t(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// What the sandbox opens: a regular file with no other name, which could be outside the run
// directory (a hard link shares the file, so writing through one name writes the other).
bool plain_file(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// Where the kernel says the descriptor fd is (its /proc/self/fd link), or "" when it cannot.
std::string where_open(int fd) {
    char path[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    return n > 0 && size_t(n) < sizeof path ? std::string(path, size_t(n)) : "";
}

// Whether the file just opened as fd, seen to have one name, has that name from the entry it
// was opened by. The look-up of an entry and the reading of a link count are not one step, so
// an entry renamed over just then can let through an outside file whose count has already
// dropped to one, its other name in the directory gone. The entry a descriptor was opened by
// is deleted for good once renamed over, so if it is still in its place after the count was
// read, it was the one name then. Without /proc, the entry is looked at once more.
bool opened_by_its_one_name(int dirfd, int fd, const std::string &host, const struct stat &st) {
    std::string dir = where_open(dirfd), file = where_open(fd);
    if (!dir.empty() && !file.empty()) return file == (dir.back() == '/' ? dir : dir + "/") + host;
    struct stat now {};
    return ::fstatat(dirfd, host.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && plain_file(now) &&
           now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// The host files open in this process, for a handler that must write their pending bytes
// with the process about to end. Past the last slot a file is not listed (tests may run many
// machines); a run has at most kMaxHandles.
std::atomic<HostFile *> g_open_files[4 * kMaxHandles];

} // namespace

HostFile::HostFile(std::string name, dev_t dev, ino_t ino, int64_t size)
    : name_(std::move(name)), dev_(dev), ino_(ino), size_(size) {
    window_.reserve(kWindow); // never moved once bytes are pending: see flush_all_in_emergency
    for (auto &slot : g_open_files) {
        HostFile *none = nullptr;
        if (slot.compare_exchange_strong(none, this)) break;
    }
}

HostFile::~HostFile() {
    for (auto &slot : g_open_files) {
        HostFile *self = this;
        if (slot.compare_exchange_strong(self, nullptr)) break;
    }
    flush();
    for (int fd : fds_) ::close(fd);
}

void HostFile::flush_all_in_emergency() {
    for (auto &slot : g_open_files) {
        HostFile *f = slot.load();
        if (!f || f->write_fd_ < 0 || f->dirty_from_ >= f->dirty_to_) continue;
        size_t from = f->dirty_from_, to = std::min(f->dirty_to_, f->window_.size());
        const uint8_t *data = f->window_.data();
        while (from < to) {
            ssize_t put = ::pwrite(f->write_fd_, data + from, to - from, off_t(f->start_ + from));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            from += size_t(put);
        }
        f->dirty_from_ = f->dirty_to_ = 0;
    }
}

void HostFile::add_fd(int fd, bool can_read, bool can_write) {
    // One descriptor for reading and one for writing serve every handle: a program that
    // opens and closes a file again and again while it is open must not pile them up.
    if (!(can_read && read_fd_ < 0) && !(can_write && write_fd_ < 0)) {
        ::close(fd);
        return;
    }
    fds_.push_back(fd);
    if (can_read && read_fd_ < 0) read_fd_ = fd;
    if (can_write && write_fd_ < 0) write_fd_ = fd;
}

HostFile::Status HostFile::failed(Status s) {
    error_ = errno ? errno : EIO;
    return s;
}

HostFile::Status HostFile::flush() {
    if (dirty_from_ >= dirty_to_) return Ok;
    size_t from = dirty_from_, to = dirty_to_;
    dirty_from_ = dirty_to_ = 0; // reported once; the run stops on a failure
    if (!write_all(write_fd_, window_.data() + from, to - from, start_ + int64_t(from)))
        return failed(WriteFailed);
    return Ok;
}

HostFile::Status HostFile::read(int64_t pos, uint8_t *out, size_t n, size_t *got) {
    *got = 0;
    if (pos >= size_ || n == 0) return Ok;
    n = size_t(std::min<int64_t>(int64_t(n), size_ - pos));
    if (pos < start_ || pos + int64_t(n) > start_ + int64_t(length_)) {
        // The host must hold every byte written before it is asked for some.
        if (flush() != Ok) return WriteFailed;
        if (n >= kWindow) {
            ssize_t r = read_all(read_fd_, out, n, pos);
            if (r < 0) return failed(ReadFailed);
            *got = size_t(r);
            return Ok;
        }
        window_.resize(kWindow);
        ssize_t r = read_all(read_fd_, window_.data(), kWindow, pos);
        if (r < 0) {
            length_ = 0;
            return failed(ReadFailed);
        }
        start_ = pos;
        length_ = size_t(r);
        n = std::min(n, length_); // the host file may have shrunk under us
    }
    std::memcpy(out, window_.data() + (pos - start_), n);
    *got = n;
    return Ok;
}

HostFile::Status HostFile::write(int64_t pos, const uint8_t *data, size_t n) {
    if (n == 0) return Ok;
    window_.resize(kWindow);
    int64_t end = pos + int64_t(n);
    bool joins =
        pos >= start_ && pos <= start_ + int64_t(length_) && end <= start_ + int64_t(kWindow);
    if (!joins) {
        if (flush() != Ok) return WriteFailed;
        if (n >= kWindow) {
            length_ = 0; // the window may hold bytes this write replaces
            if (!write_all(write_fd_, data, n, pos)) return failed(WriteFailed);
            size_ = std::max(size_, end);
            return Ok;
        }
        start_ = pos;
        length_ = 0;
    }
    size_t at = size_t(pos - start_);
    std::memcpy(window_.data() + at, data, n);
    auto now = std::chrono::steady_clock::now();
    if (dirty_from_ >= dirty_to_) { // the first pending byte
        dirty_from_ = at;
        dirty_since_ = now;
    }
    dirty_from_ = std::min(dirty_from_, at);
    dirty_to_ = std::max(dirty_to_, at + n);
    length_ = std::max(length_, at + n);
    size_ = std::max(size_, end);
    return now - dirty_since_ > kMaxPending ? flush() : Ok;
}

HostFile::Status HostFile::truncate(int64_t size) {
    if (flush() != Ok) return WriteFailed;
    host_file_calls().writes++;
    if (::ftruncate(write_fd_, off_t(size)) != 0) return failed(WriteFailed);
    size_ = size;
    if (start_ + int64_t(length_) > size) length_ = size > start_ ? size_t(size - start_) : 0;
    return Ok;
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

std::shared_ptr<HostFile> Files::shared_host(dev_t dev, ino_t ino) const {
    for (const auto &h : handles_)
        if (h && h->host && h->host->is(dev, ino)) return h->host;
    return nullptr;
}

// Only a regular file with one name is opened, and it is looked at before it is opened: a
// FIFO or a device may block or act when opened. What was opened is checked again, as the
// entry may have been swapped in between.
uint16_t Files::open_host(const std::string &raw, bool create, uint8_t access, uint16_t *handle) {
    std::string name;
    if (uint16_t err = canonical_dos_name(raw, &name)) return err;
    if (dirfd_ < 0) return kPathNotFound;
    int slot = free_slot();
    if (slot < 0) return kTooManyOpenFiles;
    std::string host = find_host_name(name);
    struct stat seen {};
    if (!host.empty() && ::fstatat(dirfd_, host.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? kFileNotFound : kAccessDenied;
    bool is_new = host.empty();
    if (is_new) {
        if (!create) return kFileNotFound;
        if (new_files_ >= kMaxNewFiles) return kAccessDenied;
        host = name; // DOS, and DOSBox on a host directory, create names in upper case
    } else if (!plain_file(seen)) {
        return kAccessDenied;
    }
    // Never O_TRUNC: a file is truncated only once it has passed the checks.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    flags |= create ? O_RDWR : access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    if (is_new) flags |= O_CREAT | O_EXCL;
    host_file_calls().opens++;
    int fd = ::openat(dirfd_, host.c_str(), flags, 0644);
    if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !plain_file(st) ||
        (!is_new && (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)) ||
        !opened_by_its_one_name(dirfd_, fd, host, st)) {
        ::close(fd);
        return kAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (is_new) new_files_++;
    auto f = std::make_shared<OpenFile>();
    f->can_read = create || access != 1;
    f->can_write = create || access != 0;
    f->host = shared_host(st.st_dev, st.st_ino);
    if (!f->host) f->host = std::make_shared<HostFile>(host, st.st_dev, st.st_ino, st.st_size);
    f->host->add_fd(fd, f->can_read, f->can_write);
    if (create && !is_new && f->host->truncate(0) != HostFile::Ok) return kAccessDenied;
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

bool Files::flush(std::string *error, std::chrono::steady_clock::time_point since) {
    bool ok = true;
    for (const auto &h : handles_) {
        if (!h || !h->host || !h->host->pending_since(since) || h->host->flush() == HostFile::Ok)
            continue;
        if (ok && error)
            *error = "cannot write " + h->host->name() + ": " + std::strerror(h->host->error());
        ok = false;
    }
    return ok;
}

uint16_t Files::dup(uint16_t handle, uint16_t *copy) {
    if (!get(handle)) return kInvalidHandle;
    int slot = free_slot();
    if (slot < 0) return kTooManyOpenFiles;
    handles_[slot] = handles_[handle];
    *copy = uint16_t(slot);
    return 0;
}

} // namespace vm
