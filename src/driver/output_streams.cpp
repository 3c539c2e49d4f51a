#include "driver/output_streams.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr long kProcMagic = 0x9fa0; // PROC_SUPER_MAGIC

// The directory part of a path, "." for a bare name.
std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor of this process that `path` names, when it is an entry of /proc/PID/fd with
// our PID (reached as /dev/fd, /proc/self/fd, ...); -1 otherwise. *proc: the entry is one of
// procfs, whatever process it belongs to.
int own_descriptor(const std::string &path, bool *proc) {
    std::string dir = directory_of(path);
    struct statfs fs;
    *proc = statfs(dir.c_str(), &fs) == 0 && fs.f_type == kProcMagic;
    if (!*proc) return -1;
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved)) return -1;
    std::string ours = "/proc/" + std::to_string(getpid()) + "/fd";
    if (ours != resolved) return -1;
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(name.c_str());
}

} // namespace

OutputKind output_kind(const std::string &name) {
    OutputKind kind;
    // Through the ordinary links, up to a procfs entry, whose "link" is a descriptor.
    std::string path = name;
    for (int hops = 0; hops < 40; hops++) {
        bool proc = false;
        kind.descriptor = own_descriptor(path, &proc);
        if (proc) {
            kind.stream = true;
            return kind;
        }
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) break;
        std::string next(target, static_cast<std::size_t>(n));
        if (next[0] != '/') next = directory_of(path) + "/" + next;
        path = next;
    }
    struct stat info;
    kind.stream =
        stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    return kind;
}

int open_stream(const std::string &name, const OutputKind &kind) {
    if (kind.descriptor >= 0) return fcntl(kind.descriptor, F_DUPFD_CLOEXEC, 3);
    // Non-blocking, so that a FIFO nobody reads is refused (ENXIO) rather than waited for.
    int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    // Another process's descriptor of a regular file: added to, not written over.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool write_stream(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) { // a descriptor we were given non-blocking
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
