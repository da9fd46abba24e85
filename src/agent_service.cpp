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
#include "paths.hpp"
#include "safesystem.h"
#include "snmpusers.h"

extern char** environ;

namespace snmpusers {
namespace {

// Runs "/bin/sh /etc/init.d/netsnmp ACTION" and waits for that child only.
// posix_spawn creates the child the way vfork does and reports a failed exec
// to us, so the child never runs any code of the caller: no exit handler, no
// second flush of a stdio buffer.
void run_init_script(const char* action, const char* exec_failure_line) {
    char* argv[] = {const_cast<char*>(paths::shell), const_cast<char*>(paths::init_script),
                    const_cast<char*>(action), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        say("%s\n", exec_failure_line);
        return;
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
        say("%s\n", exec_failure_line);
        return;
    }
    sigwrap_waitpid(child, nullptr, 0);
}

// Runs the init script with `action` under the lock, which covers the agent's
// own write of its store when it stops.
int run_locked(const char* operation, const char* action, const char* exec_failure_line) {
    ChangeLock lock(LockMode::exclusive, operation);
    if (!lock.held()) {
        return -1;
    }
    run_init_script(action, exec_failure_line);
    return 0;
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
void restart_in_background() {
    static char shell_name[] = "sh";
    static char dash_c[] = "-c";
    static char command[] = "/etc/init.d/netsnmp restart";
    char* argv[] = {shell_name, dash_c, command, nullptr};
    std::fflush(stdout);
    pid_t middle = ::fork();
    if (middle < 0) {
        return;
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
}

}  // namespace
}  // namespace snmpusers

extern "C" {

SNMPUSERS_API int start_snmp(void) {
    return snmpusers::run_locked("start_snmp", "start", "start _snmpd:execv failed for snmpd");
}

SNMPUSERS_API int stop_snmp(void) {
    return snmpusers::run_locked("stop_snmp", "stop", "stop_snmpd:execv failed for snmpd");
}

SNMPUSERS_API int reload_snmp(void) {
    return snmpusers::run_locked("reload_snmp", "reload", "reload_snmpd:execv failed for snmpd");
}

SNMPUSERS_API int TavrinSNMPRestart(void) {
    snmpusers::say("SNMP RESTART!\n");
    snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "TavrinSNMPRestart");
    if (lock.held()) {
        snmpusers::restart_in_background();
    }
    return 0;
}

}  // extern "C"
