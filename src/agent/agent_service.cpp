// SPDX-License-Identifier: Apache-2.0
// Driving the agent through its init script.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "agent_service.hpp"
#include "apply_sequence.hpp"
#include "change_lock.hpp"
#include "diagnostics.hpp"
#include "library_settings.hpp"
#include "last_error.hpp"
#include "paths.hpp"
#include "snmpusers.h"
#include "unique_fd.hpp"

namespace snmpusers {
namespace {

// Set by SNMPUsersShowScriptOutput: the script's output is printed also when
// it succeeds.
std::atomic<bool> script_output_shown{false};

// Prints the exec-failure line of the action; the script did not run.
int exec_failed(const char* exec_failure_line) {
    say("%s\n", exec_failure_line);
    set_last_error(SNMPUSERS_ERROR_AGENT);
    return -1;
}

// The action's one line for an exit status that is a failure.
void say_exit_failure(const char* action, const ScriptRun& run) {
    const std::string last = run.last_output_line();
    say("%s: %s %s exited %d%s%s\n", current_operation(), paths::init_script, action, run.exit_status,
        last.empty() ? "" : ": ", last.c_str());
}

// The script's exit status, or -1 (with the action's line) when it did not
// run, was killed, or did not end within the bound.
int run_init_script(const char* action, const char* exec_failure_line, ScriptRun& run) {
    run = run_script(action);
    if (run.end == ChildRun::End::exited) {
        return run.exit_status;
    }
    if (run.end == ChildRun::End::not_started) {
        return exec_failed(exec_failure_line);
    }
    say_script_failure(action, run);
    return -1;
}

}  // namespace

std::chrono::seconds script_bound() {
    return std::chrono::seconds(
        LibrarySettings::read().number("agent:script_timeout_seconds", default_script_timeout_seconds, 1, 3600));
}

// Runs "/bin/sh /etc/init.d/netsnmp ACTION" and waits for that child only,
// at most the script bound. Its output is kept for the failure line (and
// shown when the caller asked for it); a successful action prints nothing.
ScriptRun run_script(const char* action) {
    const auto bound = script_bound();
    ScriptRun run{run_bounded({paths::shell, paths::init_script, action}, bound), bound};
    if (script_output_shown.load() && !run.output.empty()) {
        say("%s%s", run.output.c_str(), run.output.back() == '\n' ? "" : "\n");
    }
    return run;
}

void say_script_failure(const char* action, const ScriptRun& run) {
    set_last_error(SNMPUSERS_ERROR_AGENT);
    const std::string last = run.last_output_line();
    const char* colon = last.empty() ? "" : ": ";
    switch (run.end) {
    case ChildRun::End::timed_out:
        say("%s: %s %s did not end within %lld s and was ended%s%s\n", current_operation(), paths::init_script,
            action, static_cast<long long>(run.bound.count()), colon, last.c_str());
        return;
    case ChildRun::End::killed_by_signal:
        say("%s: %s %s was killed by signal %d%s%s\n", current_operation(), paths::init_script, action, run.signal,
            colon, last.c_str());
        return;
    case ChildRun::End::exited:
        say_exit_failure(action, run);
        return;
    case ChildRun::End::not_started:
        say("%s: could not run %s %s\n", current_operation(), paths::init_script, action);
        return;
    case ChildRun::End::not_waited:
        say("%s: could not wait for %s %s\n", current_operation(), paths::init_script, action);
        return;
    }
}

namespace {

// Runs the init script with `action` under the lock, which covers the agent's
// own write of its store when it stops; 0 only when the script exited 0.
int run_locked(const char* operation, const char* action, const char* exec_failure_line) {
    ChangeLock lock(LockMode::exclusive, operation);
    if (!lock.held()) {
        return -1;
    }
    ScriptRun run;
    const int status = run_init_script(action, exec_failure_line, run);
    if (status > 0) {
        say_exit_failure(action, run);
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return -1;
    }
    return status;
}

// The background restart: a child that outlives the caller holds the lock
// (inherited across fork) until the restart has ended, so no change can
// interleave with the agent's write of its store at the stop. The caller
// waits only for the short-lived middle child, made without an exit signal
// so that the caller's SIGCHLD disposition does not matter; the waiter is
// adopted by init. Between the clone and exit the children call only
// async-signal-safe functions; the waiter ends the script's process group
// past the script bound, as every other action's. Nobody reads the script's
// output any more: it goes to /dev/null.
bool restart_in_background() {
    const long bound_ms = static_cast<long>(script_bound().count()) * 1000;
    static char shell_name[] = "sh";
    static char dash_c[] = "-c";
    static char command[] = "/etc/init.d/netsnmp restart";
    char* argv[] = {shell_name, dash_c, command, nullptr};
    char* const* envp = minimal_environment();
    UniqueFd quiet(::open("/dev/null", O_RDWR | O_CLOEXEC));
    std::fflush(stdout);
    QuietChild middle = start_quiet_child();
    if (middle.pid < 0) {
        say("%s: could not start %s restart\n", current_operation(), paths::init_script);
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return false;
    }
    if (middle.pid == 0) {
        // Raw forks: glibc's fork would take locks that another thread of the
        // caller may have held at the clone.
        if (raw_fork() != 0) {
            _exit(0);  // the waiter, if it was made, goes on alone
        }
        prepare_child_for_exec(-1, quiet.get(), quiet.get());
        pid_t script = raw_fork();
        if (script == 0) {
            ::setpgid(0, 0);
            ::execve(paths::shell, argv, envp);
            _exit(127);
        }
        if (script > 0) {
            ::setpgid(script, script);  // whichever of the two runs first
            int status = 0;
            timespec tick{0, 10000000L};
            long waited_ms = 0;
            while (::waitpid(script, &status, WNOHANG) == 0 && waited_ms < bound_ms + 2000) {
                if (waited_ms == bound_ms) {
                    ::kill(-script, SIGTERM);
                }
                ::nanosleep(&tick, nullptr);
                waited_ms += 10;
            }
            if (waited_ms >= bound_ms + 2000) {
                ::kill(-script, SIGKILL);
                while (::waitpid(script, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
        _exit(0);
    }
    int status = 0;
    reap_quiet_child(middle, status, true);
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
    if (snmpusers::apply::apply_was_interrupted()) {
        // Taking the free lock finishes the interrupted apply; a held one
        // means that apply still runs. A finish that could not confirm is
        // the status's failure: the agent may run with what the files no
        // longer say.
        snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "status_snmp", snmpusers::ChangeLock::Wait::no);
        if (lock.held() && snmpusers::apply::take_interrupted_apply_failure()) {
            return operation.finish(-1);
        }
    }
    snmpusers::ScriptRun run;
    int status = snmpusers::run_init_script("status", "status_snmpd:execv failed for snmpd", run);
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

extern "C" SNMPUSERS_API void SNMPUsersShowScriptOutput(int shown) {
    snmpusers::script_output_shown.store(shown != 0);
}
