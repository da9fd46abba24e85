// SPDX-License-Identifier: Apache-2.0
// Driving the agent through its init script.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "change_lock.hpp"
#include "diagnostics.hpp"
#include "last_error.hpp"
#include "paths.hpp"
#include "safesystem.h"
#include "snmpusers.h"

extern char** environ;

namespace snmpusers {
namespace {

// Prints the exec-failure line of the action; the script did not run.
int exec_failed(const char* exec_failure_line) {
    say("%s\n", exec_failure_line);
    set_last_error(SNMPUSERS_ERROR_AGENT);
    return -1;
}

// Runs "/bin/sh /etc/init.d/netsnmp ACTION" and waits for that child only.
// posix_spawn creates the child the way vfork does and reports a failed exec
// to us, so the child never runs any code of the caller: no exit handler, no
// second flush of a stdio buffer. The script's exit status, or -1 (with the
// exec-failure line) when it did not run or was killed.
int run_init_script(const char* action, const char* exec_failure_line) {
    char* argv[] = {const_cast<char*>(paths::shell), const_cast<char*>(paths::init_script),
                    const_cast<char*>(action), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return exec_failed(exec_failure_line);
    }
    // The script starts with every signal at its default and none blocked,
    // whatever the caller set up for itself.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::fflush(stdout);  // our earlier lines come before the script's
    pid_t child = -1;
    int error = posix_spawn(&child, paths::shell, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return exec_failed(exec_failure_line);
    }
    int status = 0;
    if (sigwrap_waitpid(child, &status, 0) != child) {
        say("%s: could not wait for %s %s\n", current_operation(), paths::init_script, action);
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        say("%s: %s %s was killed by signal %d\n", current_operation(), paths::init_script, action,
            WTERMSIG(status));
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return -1;
    }
    return WEXITSTATUS(status);
}

// The result of a waiting action: 0 only when the script exited 0.
int outcome_of(const char* action, int script_status) {
    if (script_status > 0) {
        say("%s: %s %s exited %d\n", current_operation(), paths::init_script, action, script_status);
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return -1;
    }
    return script_status;
}

// Runs the init script with `action` under the lock, which covers the agent's
// own write of its store when it stops.
int run_locked(const char* operation, const char* action, const char* exec_failure_line) {
    ChangeLock lock(LockMode::exclusive, operation);
    if (!lock.held()) {
        return -1;
    }
    return outcome_of(action, run_init_script(action, exec_failure_line));
}

void reset_signals_for_exec() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::signal(signal_number, SIG_DFL);
    }
}

// The background restart: a child that outlives the caller holds the lock
// (inherited across fork) until the restart has ended, so no change can
// interleave with the agent's write of its store at the stop. The caller
// waits only for the short-lived middle child; the waiter is adopted by init.
// Between fork and exit the children call only async-signal-safe functions.
bool restart_in_background() {
    static char shell_name[] = "sh";
    static char dash_c[] = "-c";
    static char command[] = "/etc/init.d/netsnmp restart";
    char* argv[] = {shell_name, dash_c, command, nullptr};
    std::fflush(stdout);
    pid_t middle = ::fork();
    if (middle < 0) {
        say("%s: could not start %s restart\n", current_operation(), paths::init_script);
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return false;
    }
    if (middle == 0) {
        if (::fork() != 0) {
            _exit(0);  // the waiter, if it was made, goes on alone
        }
        reset_signals_for_exec();
        pid_t script = ::fork();
        if (script == 0) {
            ::execve(paths::shell, argv, environ);
            _exit(127);
        }
        if (script > 0) {
            int status = 0;
            while (::waitpid(script, &status, 0) < 0 && errno == EINTR) {
            }
        }
        _exit(0);
    }
    sigwrap_waitpid(middle, nullptr, 0);
    return true;
}

}  // namespace
}  // namespace snmpusers

extern "C" {

SNMPUSERS_API int start_snmp(void) {
    snmpusers::Operation operation("start_snmp", SNMPUSERS_ERROR_AGENT);
    return operation.finish(
        snmpusers::run_locked("start_snmp", "start", "start _snmpd:execv failed for snmpd"));
}

SNMPUSERS_API int stop_snmp(void) {
    snmpusers::Operation operation("stop_snmp", SNMPUSERS_ERROR_AGENT);
    return operation.finish(snmpusers::run_locked("stop_snmp", "stop", "stop_snmpd:execv failed for snmpd"));
}

SNMPUSERS_API int reload_snmp(void) {
    snmpusers::Operation operation("reload_snmp", SNMPUSERS_ERROR_AGENT);
    return operation.finish(
        snmpusers::run_locked("reload_snmp", "reload", "reload_snmpd:execv failed for snmpd"));
}

SNMPUSERS_API int status_snmp(void) {
    // No lock: the status changes nothing, and a front end that polls it must
    // not wait behind a reload.
    snmpusers::Operation operation("status_snmp", SNMPUSERS_ERROR_AGENT);
    int status = snmpusers::run_init_script("status", "status_snmpd:execv failed for snmpd");
    if (status >= 4) {
        snmpusers::set_last_error(SNMPUSERS_ERROR_AGENT);
        return operation.finish_keeping_cause(status);
    }
    return operation.finish(status);
}

SNMPUSERS_API int TavrinSNMPRestart(void) {
    snmpusers::Operation operation("TavrinSNMPRestart", SNMPUSERS_ERROR_AGENT);
    snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "TavrinSNMPRestart");
    if (!lock.held()) {
        return operation.finish(-1);
    }
    snmpusers::say("SNMP RESTART!\n");
    // The restart's own outcome is not waited for; only a restart that could
    // not be started at all is a failure.
    if (!snmpusers::restart_in_background()) {
        return operation.finish(-1);
    }
    return operation.finish(0);
}

}  // extern "C"
