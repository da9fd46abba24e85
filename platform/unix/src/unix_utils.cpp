// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC visibility push(default)
#include "unix_utils.h"
#pragma GCC visibility pop

namespace {

// Owns a file descriptor. Closing in the destructor keeps errno, so that a
// failure path reports the error that caused it, not the close's.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes now and returns close's result, which can carry a late write
    // error on some file systems.
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Unlinks a temporary file on every path that does not rename it into place.
class TempFile {
public:
    TempFile(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        if (!name_.empty()) {
            const int saved = errno;
            ::unlinkat(dir_fd_, name_.c_str(), 0);
            errno = saved;
        }
    }
    const std::string &name() const noexcept { return name_; }
    void release() noexcept { name_.clear(); }

private:
    int dir_fd_;
    std::string name_;
};

struct DirAndName {
    std::string dir, base;
};

// Splits "a/b/c" into "a/b" and "c", "c" into "." and "c", "/c" into "/" and
// "c". Nothing when there is no usable last component.
std::optional<DirAndName> split_path(const std::string &path) {
    const auto slash = path.rfind('/');
    DirAndName where = slash == std::string::npos
                          ? DirAndName{".", path}
                          : DirAndName{slash == 0 ? "/" : path.substr(0, slash),
                                      path.substr(slash + 1)};
    if (where.base.empty() || where.base == "." || where.base == "..") return std::nullopt;
    return where;
}

// Creates ".#<base>.<random>" in the directory, exclusively, so that an
// existing file or a planted symlink is never written through.
Fd create_temp(int dir_fd, const std::string &base, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != sizeof random) return Fd{};
        char suffix[2 * sizeof random + 1];
        for (size_t i = 0; i < sizeof random; ++i)
            std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
        name = ".#" + base + "." + suffix;
        const int fd = ::openat(dir_fd, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600);
        if (fd >= 0 || errno != EEXIST) return Fd{fd};
    }
    return Fd{}; // errno is EEXIST
}

bool copy_contents(int in, int out) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return false;
            if (put == 0) {
                errno = EIO;
                return false;
            }
            done += put;
        }
    }
}

// rename(2) cannot cross file systems: copy the source next to the
// destination, flush it, and rename the copy over the destination.
int copy_across(const char *source, const char *destination) {
    const auto where = split_path(destination);
    if (!where) {
        errno = EINVAL;
        return -1;
    }
    const std::string &base = where->base;
    // A symlink, device or FIFO is refused rather than copied: rename would
    // have moved the link itself, and opening a FIFO must not block.
    const Fd in(::open(source, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) return -1;
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }

    const Fd dir_fd(::open(where->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return -1;
    std::string temp_name;
    Fd out = create_temp(dir_fd.get(), base, temp_name);
    if (!out) return -1;
    TempFile temp(dir_fd.get(), temp_name);

    // Owner first: chown clears set-id bits, which the chmod then restores.
    if (::geteuid() == 0 && ::fchown(out.get(), st.st_uid, st.st_gid) != 0) return -1;
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return -1;
    if (!copy_contents(in.get(), out.get())) return -1;
    if (::fsync(out.get()) != 0 || out.close() != 0) return -1;
    if (::renameat(dir_fd.get(), temp.name().c_str(), dir_fd.get(), base.c_str()) != 0)
        return -1;
    temp.release();

    // The new contents are in place; make the rename durable, then finish
    // the move. The source stays if either step fails, so nothing is lost.
    if (::fsync(dir_fd.get()) != 0) return -1;
    if (::unlink(source) != 0) return -1;
    return 0;
}

} // namespace

extern "C" int moveFile(const char *source, const char *destination) {
    if (source == nullptr || destination == nullptr || *source == '\0' ||
        *destination == '\0') {
        errno = EINVAL;
        return -1;
    }
    if (::rename(source, destination) == 0) return 0;
    if (errno != EXDEV) return -1;
    return copy_across(source, destination);
}

extern "C" int CheckBufferOverflow(const char *buffer, size_t size) {
    if (buffer == nullptr) return 1;
    return ::strnlen(buffer, size) == size ? 1 : 0;
}
