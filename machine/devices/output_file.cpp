/*
 * Writes host output through non-blocking descriptors, so that waiting for a slow reader happens
 * in write_output's poll loop, where a time limit and a stop request can end it. write_file opens,
 * writes and closes in one call; open_output_stream puts the same open and write steps behind a
 * stdio stream. Failures travel as errno up to the callers that turn them into text with
 * output_error. A FIFO opened by reserve_output waits in g_reserved until write_file is called
 * with the same path string.
 */
#include "machine/devices/output_file.h"
#include "machine/devices/stop_request.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

std::string output_error(const std::string &path, int err) {
    std::string reason = err == ENXIO       ? "a FIFO that no process reads"
                         : err == ETIMEDOUT ? "its reader took nothing for 2 s"
                                            : std::strerror(err ? err : EIO);
    return "cannot write " + path + ": " + reason;
}

int open_output(const std::string &path) {
    // Non-blocking: opening a FIFO without a reader fails (ENXIO) instead of waiting for one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    // Only a regular file is emptied: truncating a device or a FIFO means nothing.
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
        // close may overwrite errno, which the caller reads as the reason.
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool write_output(int fd, const char *data, size_t size) {
    // The limit is on silence, not on total time: each partial write starts it again, so a slow
    // but steady reader is never cut off.
    auto stalled_at = std::chrono::steady_clock::now() + kOutputStall;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            stalled_at = std::chrono::steady_clock::now() + kOutputStall;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return false;
        auto now = std::chrono::steady_clock::now();
        // Reached only when the descriptor is full, so data that can go out at once is still
        // written after a stop request.
        if (now >= stalled_at || stop_requested()) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        // Adding 1 rounds up the cut-off fraction: with 0.4 ms left the count is 0, and poll waits
        // 1 ms instead of spinning. The cap of 100 ms bounds how long a stop request goes
        // unnoticed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stalled_at - now);
        ::poll(&p, 1, int(std::clamp<int64_t>(left.count() + 1, 1, 100)));
    }
    return true;
}

namespace {
std::map<std::string, int> g_reserved; // FIFOs opened by reserve_output, by path
} // namespace

bool reserve_output(const std::string &path, std::string *error) {
    struct stat st;
    if (g_reserved.count(path) || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return true;
    int fd = open_output(path);
    if (fd < 0) {
        if (error) *error = output_error(path, errno);
        return false;
    }
    // The map owns the descriptor until write_file takes it out.
    g_reserved[path] = fd;
    return true;
}

bool regular_input(const std::string &path, std::string *error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    if (error) *error = "cannot read " + path + ": not a regular file";
    return false;
}

bool names_a_terminal(const std::string &path) {
    struct stat st;
    // Checked before opening, so that a FIFO or regular file is not opened just to be asked.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool tty = fd >= 0 && ::isatty(fd);
    if (fd >= 0) ::close(fd);
    return tty;
}

bool write_file(const std::string &path, const std::string &data, std::string *error) {
    auto reserved = g_reserved.find(path);
    int fd = reserved != g_reserved.end() ? reserved->second : open_output(path);
    // Removed before the descriptor is closed, so a second write to this path opens it afresh
    // instead of using a stale number.
    if (reserved != g_reserved.end()) g_reserved.erase(reserved);
    bool ok = fd >= 0 && write_output(fd, data.data(), data.size());
    int err = errno;
    // A close error counts only if the writing succeeded; otherwise the first cause is the one
    // reported.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok && error) *error = output_error(path, err);
    return ok;
}

namespace {

// The stream's descriptor; once a write failed, later ones fail at once, so that a reader
// that stalled costs kOutputStall once, not at every line.
struct Cookie {
    int fd;
    int failed = 0;
};

ssize_t cookie_write(void *c, const char *data, size_t size) {
    Cookie &cookie = *static_cast<Cookie *>(c);
    if (!cookie.failed && !write_output(cookie.fd, data, size)) cookie.failed = errno;
    if (!cookie.failed) return ssize_t(size);
    errno = cookie.failed;
    return -1;
}

// Runs from fclose, after stdio has flushed its buffer through cookie_write, so the cookie must
// live until here.
int cookie_close(void *c) {
    Cookie *cookie = static_cast<Cookie *>(c);
    int result = ::close(cookie->fd);
    delete cookie;
    return result;
}

} // namespace

std::FILE *open_output_stream(const std::string &path) {
    int fd = open_output(path);
    if (fd < 0) return nullptr;
    cookie_io_functions_t io{};
    io.write = cookie_write;
    io.close = cookie_close;
    std::FILE *f = fopencookie(new Cookie{fd}, "w", io);
    if (!f) ::close(fd);
    return f;
}

} // namespace vm
