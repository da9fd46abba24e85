// SPDX-License-Identifier: Apache-2.0
#include "change_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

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
bool wait_for_lock(int fd, LockMode mode) {
    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + lock_wait_bound;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, operation) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        pause_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{4});
    }
}

}  // namespace

ChangeLock::ChangeLock(LockMode mode, const char* operation) {
    if (this_thread.depth > 0) {
        ++this_thread.depth;
        held_ = true;
        return;
    }
    UniqueFd fd(::open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        say("%s: Could not open %s\n", operation, lock_path);
        set_last_error(SNMPUSERS_ERROR_IO);
        return;
    }
    if (!wait_for_lock(fd.get(), mode)) {
        if (errno == EWOULDBLOCK) {
            say("%s: another change still holds %s after %lld s\n", operation, lock_path,
                static_cast<long long>(lock_wait_bound.count()));
            set_last_error(SNMPUSERS_ERROR_BUSY);
        } else {
            say("%s: Could not lock %s\n", operation, lock_path);
            set_last_error(SNMPUSERS_ERROR_IO);
        }
        return;
    }
    this_thread.fd = std::move(fd);
    this_thread.depth = 1;
    held_ = true;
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

int held_lock_descriptor() { return this_thread.depth > 0 ? this_thread.fd.get() : -1; }

}  // namespace snmpusers
