// DOS file handles over one host directory. DOS names never leave that directory.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm {

constexpr int kMaxHandles = 20; // the size of a DOS process's handle table
// New files one run may create: a program that creates files forever must not fill the host
// directory. Past it, create fails with access denied, as in a full DOS directory.
constexpr int kMaxNewFiles = 1000;

// DOS error codes used by the file services.
enum DosError : uint16_t {
    kInvalidFunction = 1,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kInvalidAccess = 0x0C,
};

// The host calls the file layer has made in this process, for tests and benchmarks.
struct HostFileCalls {
    uint64_t opens = 0, reads = 0, writes = 0;
};
HostFileCalls &host_file_calls();

// One host file, shared by every handle that has it open. Its bytes are cached in a window,
// so that a program reading or writing a byte at a time costs no host call per byte, and every
// handle sees the bytes the others wrote. Positions and access are the handles' own.
class HostFile {
  public:
    static constexpr size_t kWindow = 32 * 1024;
    // Pending bytes older than this go to the host at the next write, and those half as old at
    // the run loop's next slice while the program idles: should velmor-run be killed outright,
    // it loses at most the last moment's writes to files that were not closed.
    static constexpr std::chrono::milliseconds kMaxPending{100};
    enum Status { Ok, ReadFailed, WriteFailed }; // the host's errno is in error()

    HostFile(std::string name, dev_t dev, ino_t ino, int64_t size);
    ~HostFile(); // writes what is pending; nothing can be reported any more
    HostFile(const HostFile &) = delete;
    HostFile &operator=(const HostFile &) = delete;

    // Takes a descriptor of this file, opened for reading, writing or both (closes it if the
    // file has one for that already).
    void add_fd(int fd, bool can_read, bool can_write);
    // Up to n bytes at pos, fewer at the end of the file.
    Status read(int64_t pos, uint8_t *out, size_t n, size_t *got);
    // Writes at pos; a position beyond the end leaves a gap of zeros, as the host does.
    Status write(int64_t pos, const uint8_t *data, size_t n);
    Status truncate(int64_t size); // or extends with zeros
    Status flush();                // hands the pending bytes to the host
    // Whether bytes have been pending since before `since`.
    bool pending_since(std::chrono::steady_clock::time_point since) const {
        return dirty_from_ < dirty_to_ && dirty_since_ < since;
    }
    // For a handler of a crash or of a signal that must end the process at once: every host
    // file's pending bytes with nothing but pwrite (async-signal-safe), as far as they are sound.
    static void flush_all_in_emergency();

    int64_t size() const { return size_; }
    const std::string &name() const { return name_; }
    bool is(dev_t dev, ino_t ino) const { return dev == dev_ && ino == ino_; }
    int error() const { return error_; }

  private:
    Status failed(Status s);
    std::string name_;
    dev_t dev_;
    ino_t ino_;
    int64_t size_; // what the program sees, pending bytes included
    std::vector<int> fds_;
    int read_fd_ = -1, write_fd_ = -1;
    // The window holds the file's bytes [start_, start_ + length_); [dirty_from_, dirty_to_)
    // of it are not on the host yet.
    std::vector<uint8_t> window_;
    int64_t start_ = 0;
    size_t length_ = 0, dirty_from_ = 0, dirty_to_ = 0;
    std::chrono::steady_clock::time_point dirty_since_;
    int error_ = 0;
};

// What a handle refers to. Duplicated handles share one (and so the file position), as in DOS.
struct OpenFile {
    enum Kind { Console, Null, Host } kind = Host;
    std::shared_ptr<HostFile> host;
    int64_t pos = 0;
    bool can_read = true, can_write = true;
};

// Checks a DOS file name and gives its canonical upper-case 8.3 form. Returns 0 or the DOS
// error code: names with a path, a drive other than a leading "C:", "." or "..", wildcards or
// characters DOS forbids, or more than 8.3 get kPathNotFound; device names get kAccessDenied.
uint16_t canonical_dos_name(const std::string &raw, std::string *name);

class Files {
  public:
    explicit Files(std::string dir);
    ~Files();
    void reset(); // closes all files; handles 0..2 console, 3..4 null devices as DOS has them
    const std::string &dir() const { return dir_; }

    // Each returns 0 or a DOS error code.
    uint16_t create(const std::string &dos_name, uint16_t *handle);
    uint16_t open(const std::string &dos_name, uint8_t access, uint16_t *handle);
    uint16_t close(uint16_t handle);
    uint16_t dup(uint16_t handle, uint16_t *copy);
    OpenFile *get(uint16_t handle) const;
    // The handle table, as a debugger going back in time saves and puts it back.
    using Table = std::array<std::shared_ptr<OpenFile>, kMaxHandles>;
    const Table &table() const { return handles_; }
    void set_table(const Table &table) { handles_ = table; }
    // Hands every pending byte to the host (those pending since before `since` only, if given).
    // False, with "cannot write NAME: reason", if the host refused some.
    bool flush(std::string *error, std::chrono::steady_clock::time_point since =
                                       std::chrono::steady_clock::time_point::max());

  private:
    uint16_t open_host(const std::string &dos_name, bool create, uint8_t access, uint16_t *handle);
    std::string find_host_name(const std::string &dos_name) const;
    std::shared_ptr<HostFile> shared_host(dev_t dev, ino_t ino) const;
    int free_slot() const;
    std::string dir_;
    int dirfd_ = -1;
    int new_files_ = 0; // created by this run
    Table handles_;
};

} // namespace vm
