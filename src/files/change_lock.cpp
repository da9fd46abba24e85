// SPDX-License-Identifier: Apache-2.0
#include "change_lock.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "diagnostics.hpp"
#include "last_error.hpp"
#include "unique_fd.hpp"

namespace snmpusers {
namespace {

struct ThreadLock {
    int depth = 0;
    UniqueFd fd;
};

thread_local ThreadLock this_thread;
thread_local std::chrono::milliseconds wait_bound{lock_wait_bound};

// The exclusive holder's pid, as it wrote it into the lock file; 0 when the
// file holds none (a shared holder writes nothing).
long holder_pid(int fd) {
    char text[24] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

// The holder's pid in the lock file, for a waiter's line: one write of a
// fixed width at the start, so the file never needs truncating. The file is
// 0600 and the library's user's, so no one else reads or forges it.
void write_holder_pid(int fd) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%-10ld\n", static_cast<long>(::getpid()));
    if (length > 0) {
        (void)!::pwrite(fd, text, static_cast<size_t>(length), 0);
    }
}

void say_waiting(const char* operation, int fd) {
    const long pid = holder_pid(fd);
    if (pid > 0) {
        say_error("%s: waiting for another change, pid %ld\n", operation, pid);
    } else {
        say_error("%s: waiting for another change\n", operation);
    }
}

void pause_for(std::chrono::milliseconds delay) {
    timespec pause{static_cast<time_t>(delay.count() / 1000),
                   static_cast<long>(delay.count() % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Polls with LOCK_NB so that the wait has a bound (a blocking flock has
// none). Pollers are not queued as blocked waiters are, so the pause stays
// below the time of one change: a waiter that slept through a release would
// otherwise lose its turn again and again.
bool wait_for_lock(int fd, LockMode mode, const char* operation_name) {
    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + wait_bound;
    bool said = false;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, operation) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        if (!said && now - start >= lock_wait_notice) {
            say_waiting(operation_name, fd);
            said = true;
        }
        pause_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{4});
    }
}

// A lock file anyone else could hold or swap is no lock: it must be a
// regular file of the library's own user that only that user can open.
bool is_our_lock_file(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0600;
}

// Puts a new lock file in place of the one found: made exclusively under a
// name of its own, then renamed over the path, so that no one can open it
// before it is ours. One line on standard error; the change goes on.
bool replace_lock_file(const char* operation) {
    std::string temporary = std::string(lock_path) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (!fd) {
        return false;
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::rename(temporary.c_str(), lock_path) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    say_error("%s: %s was not a 0600 file of the library's user; replaced it\n", operation, lock_path);
    return true;
}

// Opens the lock file, making it or replacing a bad one; nothing when that
// cannot be done. O_NONBLOCK: a FIFO at the path must not hang the open;
// O_NOCTTY: a terminal there must not become the caller's.
UniqueFd open_lock_file(const char* operation) {
    for (int round = 0; round < 4; ++round) {
        UniqueFd fd(::open(lock_path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd && errno == ENOENT) {
            fd.reset(::open(lock_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd && errno == EEXIST) {
                continue;  // another caller made it first
            }
            return fd;
        }
        struct stat info {};
        if (fd && ::fstat(fd.get(), &info) == 0 && is_our_lock_file(info)) {
            return fd;
        }
        if (!fd && errno != ELOOP && errno != EACCES && errno != ENXIO && errno != EISDIR) {
            return fd;
        }
        fd.reset();
        if (!replace_lock_file(operation)) {
            return fd;
        }
    }
    return UniqueFd();
}

// Whether the locked descriptor is still the file at the path: a caller
// that replaced a bad lock file after we opened it leaves us holding a file
// no one else will ever lock.
bool still_the_lock_file(int fd) {
    struct stat held {}, at_path {};
    return ::fstat(fd, &held) == 0 && ::lstat(lock_path, &at_path) == 0 && held.st_dev == at_path.st_dev &&
           held.st_ino == at_path.st_ino;
}

// The line of a wait that passed its bound: in seconds, as the default
// bound is, or in milliseconds for a shorter one.
void say_still_held(const char* operation) {
    const long long ms = wait_bound.count();
    if (ms % 1000 == 0) {
        say("%s: another change still holds %s after %lld s\n", operation, lock_path, ms / 1000);
    } else {
        say("%s: another change still holds %s after %lld ms\n", operation, lock_path, ms);
    }
}

}  // namespace

void set_lock_wait_bound(std::chrono::milliseconds bound) {
    wait_bound = bound.count() > 0 ? bound : std::chrono::milliseconds{lock_wait_bound};
}

ChangeLock::ChangeLock(LockMode mode, const char* operation) : ChangeLock(mode, operation, Wait::bounded) {}

ChangeLock::ChangeLock(LockMode mode, const char* operation, Wait wait) {
    if (this_thread.depth > 0) {
        ++this_thread.depth;
        held_ = true;
        return;
    }
    UniqueFd fd;
    for (int round = 0;; ++round) {
        fd = open_lock_file(operation);
        if (!fd) {
            if (wait == Wait::no) {
                return;
            }
            say("%s: Could not open %s\n", operation, lock_path);
            set_last_error(SNMPUSERS_ERROR_IO);
            return;
        }
        const bool locked = wait == Wait::no
                                ? ::flock(fd.get(), (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0
                                : wait_for_lock(fd.get(), mode, operation);
        if (!locked) {
            if (wait == Wait::no) {
                return;
            }
            if (errno == EWOULDBLOCK) {
                say_still_held(operation);
                set_last_error(SNMPUSERS_ERROR_BUSY);
            } else {
                say("%s: Could not lock %s\n", operation, lock_path);
                set_last_error(SNMPUSERS_ERROR_IO);
            }
            return;
        }
        if (still_the_lock_file(fd.get()) || round == 3) {
            break;
        }
    }
    if (mode == LockMode::exclusive) {
        write_holder_pid(fd.get());
    }
    this_thread.fd = std::move(fd);
    this_thread.depth = 1;
    held_ = true;
    // The first holder of the lock finishes an apply that a kill left with
    // the agent stopped: no one else holds the lock, so no apply is running.
    if (mode == LockMode::exclusive && first_holder_erase_task != nullptr) {
        first_holder_erase_task();
    }
    if (mode == LockMode::exclusive && first_holder_task != nullptr) {
        first_holder_task();
    }
}

ChangeLock::~ChangeLock() {
    if (!held_) {
        return;
    }
    // Closing, never LOCK_UN: a background child that inherited the
    // descriptor keeps the lock until it closes its copy.
    if (--this_thread.depth == 0) {
        this_thread.fd.reset();
    }
}

void (*first_holder_task)() = nullptr;
void (*first_holder_erase_task)() = nullptr;

int held_lock_descriptor() { return this_thread.depth > 0 ? this_thread.fd.get() : -1; }

}  // namespace snmpusers
