// SPDX-License-Identifier: Apache-2.0
#include "bounded_child.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "unique_fd.hpp"

extern char** environ;

namespace snmpusers {
namespace {

using Clock = std::chrono::steady_clock;

// The grace between SIGTERM and SIGKILL of a child's group.
constexpr std::chrono::milliseconds term_grace{2000};

enum class Wait { ended, timed_out, lost };

// Waits for the child's end up to `deadline`, reaping it into `status`.
Wait wait_until(pid_t child, int pidfd, Clock::time_point deadline, int& status) {
    for (;;) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            return Wait::ended;
        }
        if (done < 0 && errno != EINTR) {
            return Wait::lost;  // reaped by someone else (a SIGCHLD handler of the caller's)
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Wait::timed_out;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            // Without pidfds the wait polls at a pace below a script's own.
            timespec pause{0, 2000000L};
            ::nanosleep(&pause, nullptr);
        }
    }
}

// Ends the child's process group: SIGTERM, then SIGKILL after the grace.
void end_group(pid_t child, int pidfd, int& status) {
    ::kill(-child, SIGTERM);
    if (wait_until(child, pidfd, Clock::now() + term_grace, status) != Wait::timed_out) {
        ::kill(-child, SIGKILL);  // what the script left in its group
        return;
    }
    ::kill(-child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ChildRun run_bounded(const std::vector<const char*>& argv, std::chrono::milliseconds bound, const ChildIo& io) {
    ChildRun run;
    std::vector<char*> args;
    for (const char* a : argv) {
        args.push_back(const_cast<char*>(a));
    }
    args.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return run;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (io.stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, io.stdin_fd, STDIN_FILENO);
    }
    if (io.stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, io.stdout_fd, STDOUT_FILENO);
    }
    if (io.stderr_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, io.stderr_fd, STDERR_FILENO);
    }

    std::fflush(stdout);  // our earlier lines come before the child's
    pid_t child = -1;
    const int error = posix_spawn(&child, args[0], &actions, &attributes, args.data(),
                                  io.envp != nullptr ? io.envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return run;
    }
    // A descriptor that polls readable when the child ends (-1 on old kernels).
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    int status = 0;
    const Wait wait = wait_until(child, pidfd.get(), Clock::now() + bound, status);
    if (wait == Wait::lost) {
        run.end = ChildRun::End::not_waited;
        return run;
    }
    if (wait == Wait::timed_out) {
        end_group(child, pidfd.get(), status);
        run.end = ChildRun::End::timed_out;
        return run;
    }
    if (WIFSIGNALED(status)) {
        run.end = ChildRun::End::killed_by_signal;
        run.signal = WTERMSIG(status);
        return run;
    }
    run.end = ChildRun::End::exited;
    run.exit_status = WEXITSTATUS(status);
    return run;
}

}  // namespace snmpusers
