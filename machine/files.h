// DOS file handles over one host directory. DOS names never leave that directory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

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

// What a handle refers to. Duplicated handles share one (and so the file position), as in DOS.
struct OpenFile {
    enum Kind { Console, Null, Host } kind = Host;
    int fd = -1;
    bool can_read = true, can_write = true;
    ~OpenFile();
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

  private:
    uint16_t open_host(const std::string &dos_name, bool create, uint8_t access, uint16_t *handle);
    std::string find_host_name(const std::string &dos_name) const;
    int free_slot() const;
    std::string dir_;
    int dirfd_ = -1;
    int new_files_ = 0; // created by this run
    std::array<std::shared_ptr<OpenFile>, kMaxHandles> handles_;
};

} // namespace vm
