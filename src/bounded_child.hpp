// SPDX-License-Identifier: Apache-2.0
// Running a program the library depends on (the init script, the
// confirmation helper) with a bound on how long it may take.
//
// The child starts in a process group of its own with every signal at its
// default and none blocked. Past the bound the whole group is sent SIGTERM,
// and SIGKILL after a short grace, so that a script that hangs, and whatever
// it started in its group, ends; an agent the script started leaves the group
// when it daemonizes (setsid) and is not touched.
#pragma once

#include <chrono>
#include <vector>

namespace snmpusers {

struct ChildRun {
    enum class End { exited, killed_by_signal, timed_out, not_started, not_waited } end = End::not_started;
    int exit_status = -1;  // when exited
    int signal = 0;        // when killed by a signal it was not sent by us
};

struct ChildIo {
    int stdin_fd = -1;   // -1: the caller's
    int stdout_fd = -1;  // -1: the caller's
    int stderr_fd = -1;  // -1: the caller's
    char* const* envp = nullptr;  // nullptr: the caller's environment
};

// Runs argv[0] (an absolute path) and waits for it, at most `bound`.
ChildRun run_bounded(const std::vector<const char*>& argv, std::chrono::milliseconds bound,
                     const ChildIo& io = {});

}  // namespace snmpusers
