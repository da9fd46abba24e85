// SPDX-License-Identifier: Apache-2.0
#include <cerrno>

#include <sys/wait.h>

#pragma GCC visibility push(default)
#include "safesystem.h"
#pragma GCC visibility pop

extern "C" int sigwrap_waitpid(pid_t pid, int *status, int options) {
    // Waiting for "any child" could reap a child that belongs to someone
    // else in the process (the agent runs its own helpers).
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    pid_t result;
    do {
        result = ::waitpid(pid, status, options);
    } while (result == -1 && errno == EINTR);
    return result;
}
