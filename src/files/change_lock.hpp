// SPDX-License-Identifier: Apache-2.0
// The library's one lock: every operation that changes a file holds it for
// the whole operation, across processes and threads.
//
// It is a flock(2) on "/run/snmpusers.lock": a kernel lock, so a holder that
// is killed never leaves it held, and the file lives on a tmpfs, never on the
// controller's flash. The file is the library's user's and 0600, so no other
// user can take the lock and hold changes up: a lock file found otherwise (a
// link, another owner, other modes) is replaced by a new one, made
// exclusively, with one line on standard error.
//
// flock is not fair: of the callers waiting when the holder releases, any
// may win, and one can lose its turn again and again. So waiters queue
// first, in "/run/snmpusers.queue": each takes a ticket (under a short flock
// of that file) and holds a write lock on the byte at its number. The first
// in line that has waited lock_fair_after also holds byte 0, and while it
// does only it tries the flock: past that short while the lock goes in the
// order the waiters came, and no waiter is overtaken again and again. Within
// it anyone may take a free lock, so callers that follow each other closely
// do not all pay a hand-over (the cost of a strict order under load). The
// lock goes with the descriptor, so a waiter that is killed or gives up
// leaves its place at once. Readers, which take the lock shared, do not
// queue. The bound counts from the call: the wait in the queue and for the
// flock together.
//
// flock is not re-entrant (a second descriptor waits on the first, in the
// same process too), so a thread takes it once: a ChangeLock made while the
// thread already holds the lock only counts a level, and the outermost one
// releases it. The descriptor is close-on-exec, so the agent started by the
// init script never inherits it.
#pragma once

#include <chrono>

namespace snmpusers {

inline constexpr const char* lock_path = "/run/snmpusers.lock";
inline constexpr const char* queue_path = "/run/snmpusers.queue";
// Longer than the longest init-script action the lock covers (a reload may
// wait ten seconds for the agent to answer), with room for a queue of
// changes on a slow controller.
inline constexpr std::chrono::seconds lock_wait_bound{30};
// Past this wait a caller first in line is served before anyone who came
// after it.
inline constexpr std::chrono::milliseconds lock_fair_after{20};
// After this long a waiter says once whom it waits for (the pid the
// exclusive holder wrote into the lock file).
inline constexpr std::chrono::seconds lock_wait_notice{1};

// This thread's bound on waiting for the lock instead of lock_wait_bound;
// zero restores it. For a caller that must not hang (a shell's completion).
void set_lock_wait_bound(std::chrono::milliseconds bound);

enum class LockMode { exclusive, shared };

class ChangeLock {
public:
    // Waits for the lock up to lock_wait_bound. When the bound passes, or the
    // lock file cannot be opened, held() is false and one line naming
    // `operation` has been printed.
    ChangeLock(LockMode mode, const char* operation);
    // Wait::no takes the lock only if it is free and no one waits for it,
    // and prints nothing.
    enum class Wait { bounded, no };
    ChangeLock(LockMode mode, const char* operation, Wait wait);
    ~ChangeLock();
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

    bool held() const { return held_; }

private:
    bool held_ = false;
};

// Run by the first exclusive holder after it took the lock: the apply sets
// it (at load time) to finish an apply that a kill interrupted.
extern void (*first_holder_task)();
// Run before it, by the same holder: the erase sets it to finish an erase
// that a kill interrupted between two files.
extern void (*first_holder_erase_task)();

// The descriptor of the lock this thread holds, or -1. A background child
// that must keep the lock after the caller returns (the restart) inherits it
// across fork; the lock ends when the last copy is closed.
int held_lock_descriptor();

}  // namespace snmpusers
