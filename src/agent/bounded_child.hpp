// SPDX-License-Identifier: Apache-2.0
// Running a program the library depends on (the init script, the
// confirmation helper) with a bound on how long it may take.
//
// The child is made with no exit signal and waited for through a pidfd (it
// runs the program as its own child and ends as the program ended), so
// that the caller's SIGCHLD disposition does not matter: ignored (the kernel
// reaps only children that signal their end), SA_NOCLDWAIT, or a handler
// that reaps with waitpid(-1) (which never takes a child without an exit
// signal) leave the child to the library, and the caller's handler is never
// run for it. The caller's dispositions are never changed.
//
// The child gets what it needs and nothing more: a process group of its own,
// every signal at its default and none blocked, a fixed environment, and no
// descriptor but 0 to 2. Its standard output and error are captured unless
// given, and the last bytes of them are kept for the failure line. Past the
// bound the whole group is sent SIGTERM, and SIGKILL after a short grace, so
// that a script that hangs, and whatever it started in its group, ends; an
// agent the script started leaves the group when it daemonizes (setsid) and
// is not touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "unique_fd.hpp"

namespace snmpusers {

struct ChildRun {
    enum class End { exited, killed_by_signal, timed_out, not_started, not_waited } end = End::not_started;
    int exit_status = -1;  // when exited
    int signal = 0;        // when killed by a signal it was not sent by us
    std::string output;    // the end of what it wrote to a captured stdout or stderr

    // The last line of `output` that holds anything, escaped for one line.
    std::string last_output_line() const;
};

// How much of a child's captured output is kept.
inline constexpr size_t kept_output = 4096;

struct ChildIo {
    int stdin_fd = -1;   // -1: the caller's
    int stdout_fd = -1;  // -1: captured into ChildRun::output
    int stderr_fd = -1;  // -1: captured into ChildRun::output
    char* const* envp = nullptr;  // nullptr: minimal_environment()
    int program_fd = -1;  // an opened, checked program to run instead of the path argv[0]
};

// PATH=/usr/sbin:/usr/bin:/sbin:/bin and LANG=C: nothing of the caller's.
char* const* minimal_environment();

// Runs argv[0] (an absolute path) and waits for it, at most `bound`.
ChildRun run_bounded(const std::vector<const char*>& argv, std::chrono::milliseconds bound,
                     const ChildIo& io = {});

// A child made as fork makes one, but with no exit signal; 0 in the child.
// It must not exec: the kernel gives an exec'd process SIGCHLD as its exit
// signal again, so the program runs as its child.
// The pidfd is -1 on kernels without one.
struct QuietChild {
    pid_t pid = -1;
    UniqueFd pidfd;
};
QuietChild start_quiet_child();

// Waits for a quiet child's end; its status in waitpid's form. False when
// it has not ended (`block` false) or cannot be waited for.
bool reap_quiet_child(const QuietChild& child, int& status, bool block);

// fork(2) without glibc's fork handlers, which take locks another thread of
// the caller may have held at the clone; for the children of a quiet child.
pid_t raw_fork();

// In a child before exec (async-signal-safe): every signal at its default and
// unblocked, the descriptors given (>= 0) made 0, 1 and 2, every other one
// closed at the exec.
void prepare_child_for_exec(int in, int out, int err);

}  // namespace snmpusers
