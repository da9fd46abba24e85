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

void pause_for(std::chrono::microseconds delay) {
    timespec pause{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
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
bool replace_lock_file(const char* path, const char* operation) {
    std::string temporary = std::string(path) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (!fd) {
        return false;
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::rename(temporary.c_str(), path) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    say_notice("%s: %s was not a 0600 file of the library's user; replaced it\n", operation, path);
    return true;
}

// Opens the lock file, making it or replacing a bad one; nothing when that
// cannot be done. O_NONBLOCK: a FIFO at the path must not hang the open;
// O_NOCTTY: a terminal there must not become the caller's.
UniqueFd open_lock_file(const char* path, const char* operation) {
    for (int round = 0; round < 4; ++round) {
        UniqueFd fd(::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd && errno == ENOENT) {
            fd.reset(::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
        if (!replace_lock_file(path, operation)) {
            return fd;
        }
    }
    return UniqueFd();
}

using Clock = std::chrono::steady_clock;

// Whether another open file description holds a lock on a byte of the
// queue file in [start, start + length) (length 0: to the end of time).
bool queue_lock_held(int fd, off_t start, off_t length) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Takes a short flock with a bound, polling (a blocking flock has none).
bool flock_by(int fd, int operation, Clock::time_point deadline) {
    std::chrono::microseconds pause{100};
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) {
            return false;
        }
        pause_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds{1000});
    }
}

// A waiter's place in the queue (see change_lock.hpp): a write lock on the
// byte of the queue file at its ticket number, from 1. The numbers are the
// file's size, which grows by one for each waiter and goes back to 1 when
// no one waits, so the file holds no data and stays empty on the tmpfs.
// Byte 0 is the first in line's insistence: held once it has waited
// lock_fair_after, and while it is held no one else tries the flock.
class QueueTicket {
public:
    // False when the queue cannot be used: the wait is then unordered.
    bool take(const char* operation, Clock::time_point deadline) {
        arrived_ = Clock::now();
        fd_ = open_lock_file(queue_path, operation);
        if (!fd_ || !flock_by(fd_.get(), LOCK_EX, deadline)) {
            fd_.reset();
            return false;
        }
        struct stat info {};
        const bool numbered = ::fstat(fd_.get(), &info) == 0;
        number_ = numbered && queue_lock_held(fd_.get(), 0, 0) ? std::max<off_t>(info.st_size, 1) : 1;
        const bool placed = numbered && ::ftruncate(fd_.get(), number_ + 1) == 0 && lock_byte(number_);
        ::flock(fd_.get(), LOCK_UN);
        if (!placed) {
            fd_.reset();
        }
        return placed;
    }
    // Whether this waiter may try the flock now: when it is first in line,
    // or when the first in line does not insist yet.
    bool may_try() {
        if (!fd_) {
            return true;
        }
        if (number_ == 1 || !queue_lock_held(fd_.get(), 1, number_ - 1)) {
            if (!insisting_ && Clock::now() - arrived_ >= lock_fair_after) {
                insisting_ = lock_byte(0);
            }
            return true;
        }
        return !queue_lock_held(fd_.get(), 0, 1);
    }
    bool insisting() const { return insisting_; }
    void leave() {
        fd_.reset();
        insisting_ = false;
    }

private:
    bool lock_byte(off_t at) {
        struct flock place {};
        place.l_type = F_WRLCK;
        place.l_whence = SEEK_SET;
        place.l_start = at;
        place.l_len = 1;
        return ::fcntl(fd_.get(), F_OFD_SETLK, &place) == 0;
    }

    UniqueFd fd_;
    off_t number_ = 1;
    Clock::time_point arrived_{};
    bool insisting_ = false;
};

// Whether anyone waits in the queue: a lock that is free then is still not
// to be taken past them.
bool someone_waits() {
    UniqueFd fd(::open(queue_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && queue_lock_held(fd.get(), 0, 0);
}

// Polls with LOCK_NB so that the wait has a bound. Who may try follows the
// queue (QueueTicket::may_try); the pause grows while the wait goes on, and
// starts short again when this waiter begins to insist, so the lock passes
// to it as soon as it is let go.
bool wait_for_lock(int fd, LockMode mode, QueueTicket& ticket, Clock::time_point deadline,
                   const char* operation_name) {
    using std::chrono::microseconds;
    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto start = Clock::now();
    bool said = false;
    microseconds pause{100};
    for (;;) {
        const bool insisted = ticket.insisting();
        if (ticket.may_try()) {
            if (::flock(fd, operation) == 0) {
                return true;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
        }
        if (Clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        if (!said && Clock::now() - start >= lock_wait_notice) {
            say_waiting(operation_name, fd);
            said = true;
        }
        pause = ticket.insisting() && !insisted ? microseconds{100} : std::min(pause * 2, microseconds{2000});
        pause_for(pause);
    }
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
    const auto deadline = Clock::now() + wait_bound;
    // A reader (a listing's shared lock) does not queue: it shares the lock
    // with a holder that reads, so waiting behind a change would only hold
    // it up.
    QueueTicket ticket;
    if (wait == Wait::no) {
        if (someone_waits()) {
            return;
        }
    } else if (mode == LockMode::exclusive) {
        ticket.take(operation, deadline);
    }
    UniqueFd fd;
    for (int round = 0;; ++round) {
        fd = open_lock_file(lock_path, operation);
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
                                : wait_for_lock(fd.get(), mode, ticket, deadline, operation);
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
    ticket.leave();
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
