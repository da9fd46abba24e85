// Driving the agent through its init script.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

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

}  // namespace
}  // namespace snmpusers

extern "C" {

SNMPUSERS_API int start_snmp(void) {
    snmpusers::run_init_script("start", "start _snmpd:execv failed for snmpd");
    return 0;
}

SNMPUSERS_API int stop_snmp(void) {
    snmpusers::run_init_script("stop", "stop_snmpd:execv failed for snmpd");
    return 0;
}

SNMPUSERS_API int reload_snmp(void) {
    snmpusers::run_init_script("reload", "reload_snmpd:execv failed for snmpd");
    return 0;
}

SNMPUSERS_API int TavrinSNMPRestart(void) {
    snmpusers::say("SNMP RESTART!\n");
    // A fixed command line: the shell starts the restart in the background
    // and system() returns as soon as it has.
    int ignored = std::system("/etc/init.d/netsnmp restart &");
    (void)ignored;
    return 0;
}

}  // extern "C"
