// SPDX-License-Identifier: Apache-2.0
#include "bounded_child.hpp"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "diagnostics.hpp"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace snmpusers {
namespace {

using Clock = std::chrono::steady_clock;

// The grace between SIGTERM and SIGKILL of a child's group.
constexpr std::chrono::milliseconds term_grace{2000};

// A waitid result in waitpid's status form.
int status_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return (info.si_status & 0xff) << 8;
    }
    return info.si_status & 0x7f;
}

// Marks every descriptor from 3 up close-on-exec: those the child still
// needs until the exec (the exec-error pipe, the program's descriptor) stay
// usable, and none reaches the program.
void close_others_at_exec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    struct rlimit limit {};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 65536) : 1024;
    for (int fd = 3; fd < static_cast<int>(top); ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void close_all_from_3() {
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) {
        return;
    }
    struct rlimit limit {};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 65536) : 1024;
    for (int fd = 3; fd < static_cast<int>(top); ++fd) {
        ::close(fd);
    }
}

void give(int from, int to) {
    if (from < 0) {
        return;
    }
    if (from == to) {
        ::fcntl(to, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
        ::dup2(from, to);
    }
}

enum class Wait { ended, timed_out, lost };

// Keeps the last kept_output bytes of what the child wrote; false at the end
// of the pipe.
bool drain_into(int fd, std::string& tail) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            tail.append(chunk, static_cast<size_t>(n));
            if (tail.size() > kept_output) {
                tail.erase(0, tail.size() - kept_output);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}

// Waits for the child's end up to `deadline`, reaping it into `status` and
// keeping its output meanwhile (a script that writes more than a pipe holds
// must not stall).
Wait wait_until(const QuietChild& child, int capture, Clock::time_point deadline, int& status, std::string& tail) {
    bool capturing = capture >= 0;
    for (;;) {
        if (reap_quiet_child(child, status, false)) {
            return Wait::ended;
        }
        if (errno == ECHILD) {
            return Wait::lost;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Wait::timed_out;
        }
        pollfd p[2] = {{child.pidfd.get(), POLLIN, 0}, {capturing ? capture : -1, POLLIN, 0}};
        // Without a pidfd the wait polls at a pace below a script's own.
        const int pace = child.pidfd ? static_cast<int>(std::min<long long>(left.count(), 1000)) : 2;
        if (::poll(p, 2, pace) > 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
            capturing = drain_into(capture, tail);
        }
    }
}

// Ends the child's process group (`target`, negative): SIGTERM, then SIGKILL
// after the grace.
void end_group(const QuietChild& child, pid_t target, int& status) {
    std::string ignored;
    ::kill(target, SIGTERM);
    if (wait_until(child, -1, Clock::now() + term_grace, status, ignored) != Wait::timed_out) {
        ::kill(target, SIGKILL);  // what the script left in its group
        return;
    }
    ::kill(target, SIGKILL);
    reap_quiet_child(child, status, true);
}

// In the go-between child: waits for the program and ends the same way, by
// its exit status or its signal. Never a core file: this process is a copy of
// the caller's memory.
[[noreturn]] void end_as_program_ended(pid_t program) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    int status = 0;
    while (program > 0 && ::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    if (program < 0) {
        _exit(127);
    }
    if (WIFSIGNALED(status)) {
        ::syscall(SYS_kill, ::syscall(SYS_getpid), WTERMSIG(status));
        _exit(128 + WTERMSIG(status));  // a signal whose default is to go on
    }
    _exit(WEXITSTATUS(status));
}

}  // namespace

pid_t raw_fork() {
    return static_cast<pid_t>(::syscall(SYS_clone, static_cast<unsigned long>(SIGCHLD), 0UL, 0UL, 0UL, 0UL));
}

std::string ChildRun::last_output_line() const {
    std::string_view text = output;
    while (!text.empty()) {
        const size_t end = text.find_last_not_of(" \t\r\n");
        if (end == std::string_view::npos) {
            return {};
        }
        text = text.substr(0, end + 1);
        const size_t begin = text.find_last_of('\n');
        return escaped_text(text.substr(begin == std::string_view::npos ? 0 : begin + 1));
    }
    return {};
}

char* const* minimal_environment() {
    static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char lang[] = "LANG=C";
    static char* const env[] = {path, lang, nullptr};
    return env;
}

QuietChild start_quiet_child() {
    QuietChild child;
    // The caller's handlers must not run in the child before it resets them:
    // the calling thread blocks every signal for the clone alone.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int pidfd = -1;
    clone_args args{};
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<uintptr_t>(&pidfd);
    args.exit_signal = 0;  // no SIGCHLD: nothing of the caller's sees this child
    long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid < 0 && errno == ENOSYS) {
        pidfd = -1;
        pid = ::syscall(SYS_clone, 0UL, 0UL, 0UL, 0UL, 0UL);
        if (pid > 0) {
            pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        }
    }
    if (pid == 0) {
        child.pid = 0;  // the child: its mask stays blocked until prepare_child_for_exec
        return child;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    child.pid = static_cast<pid_t>(pid);
    child.pidfd.reset(pid > 0 ? pidfd : -1);
    if (pid < 0) {
        child.pid = -1;
    }
    return child;
}

bool reap_quiet_child(const QuietChild& child, int& status, bool block) {
    for (;;) {
        siginfo_t info{};
        const int options = WEXITED | __WALL | (block ? 0 : WNOHANG);
        const int done = child.pidfd ? ::waitid(P_PIDFD, static_cast<id_t>(child.pidfd.get()), &info, options)
                                     : ::waitid(P_PID, static_cast<id_t>(child.pid), &info, options);
        if (done == 0 && info.si_pid != 0) {
            status = status_of(info);
            return true;
        }
        if (done == 0) {
            errno = 0;
            return false;  // still running
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

void prepare_child_for_exec(int in, int out, int err) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    give(in, STDIN_FILENO);
    give(out, STDOUT_FILENO);
    give(err, STDERR_FILENO);
    close_others_at_exec();
}

ChildRun run_bounded(const std::vector<const char*>& argv, std::chrono::milliseconds bound, const ChildIo& io) {
    ChildRun run;
    std::vector<char*> args;
    for (const char* a : argv) {
        args.push_back(const_cast<char*>(a));
    }
    args.push_back(nullptr);
    char* const* envp = io.envp != nullptr ? io.envp : minimal_environment();

    int capture_ends[2] = {-1, -1};
    if ((io.stdout_fd < 0 || io.stderr_fd < 0) && ::pipe2(capture_ends, O_CLOEXEC) != 0) {
        return run;
    }
    UniqueFd capture(capture_ends[0]), capture_write(capture_ends[1]);
    int error_ends[2] = {-1, -1};
    if (::pipe2(error_ends, O_CLOEXEC) != 0) {
        return run;
    }
    UniqueFd exec_error(error_ends[0]), exec_error_write(error_ends[1]);
    const int out = io.stdout_fd >= 0 ? io.stdout_fd : capture_write.get();
    const int err = io.stderr_fd >= 0 ? io.stderr_fd : capture_write.get();

    std::fflush(stdout);  // our earlier lines come before the child's
    QuietChild child = start_quiet_child();
    if (child.pid == 0) {
        // The kernel gives an exec'd process SIGCHLD as its exit signal again:
        // this child never execs but runs the program as its own child and
        // ends as the program ended, so the caller is never signalled.
        prepare_child_for_exec(io.stdin_fd, out, err);
        const pid_t program = raw_fork();
        if (program == 0) {
            ::setpgid(0, 0);
            if (io.program_fd >= 0) {
                ::syscall(SYS_execveat, io.program_fd, "", args.data(), envp, AT_EMPTY_PATH);
            } else {
                ::execve(args[0], args.data(), envp);
            }
            const int error = errno;
            ssize_t ignored = ::write(exec_error_write.get(), &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        // The program's group is this child's too, so that ending the group
        // ends both; the group is the program's pid, as a script expects.
        ::setpgid(program, program);
        ::setpgid(0, program);
        // Nothing of the caller's stays open here (the lock above all: a
        // caller killed meanwhile must not leave it held); the program's copy
        // of the exec-error pipe alone tells of its exec.
        close_all_from_3();
        end_as_program_ended(program);
    }
    if (child.pid < 0) {
        return run;
    }
    capture_write.reset();
    exec_error_write.reset();
    int exec_errno = 0;
    ssize_t got;
    while ((got = ::read(exec_error.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    int status = 0;
    if (got > 0) {
        reap_quiet_child(child, status, true);
        return run;  // not started: the exec failed
    }
    // The go-between has joined the program's group by now (it closed its
    // end of the pipe after). Never the caller's own group.
    const pid_t group = ::getpgid(child.pid);
    const pid_t target = group > 0 && group != ::getpgrp() ? -group : child.pid;
    if (capture) {
        ::fcntl(capture.get(), F_SETFL, O_NONBLOCK);
    }
    const Wait wait = wait_until(child, capture.get(), Clock::now() + bound, status, run.output);
    if (capture) {
        // What is in the pipe now; a daemon the script started and that kept
        // the pipe is not waited for.
        drain_into(capture.get(), run.output);
    }
    if (wait == Wait::lost) {
        run.end = ChildRun::End::not_waited;
        return run;
    }
    if (wait == Wait::timed_out) {
        end_group(child, target, status);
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
