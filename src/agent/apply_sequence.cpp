// SPDX-License-Identifier: Apache-2.0
#include "apply_sequence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent_apply.hpp"
#include "agent_confirm.hpp"
#include "agent_service.hpp"
#include "audit.hpp"
#include "change_lock.hpp"
#include "diagnostics.hpp"
#include "erased_users.hpp"
#include "last_error.hpp"
#include "library_settings.hpp"
#include "paths.hpp"
#include "snmpusers.h"
#include "unique_fd.hpp"

namespace snmpusers::apply {
namespace {

constexpr long default_attempts = 4;

bool exited_zero(const ScriptRun& run) { return run.end == ChildRun::End::exited && run.exit_status == 0; }

void mark_agent_stopping() {
    UniqueFd fd(::open(paths::apply_marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void clear_mark() { ::unlink(paths::apply_marker); }

enum class Restart { started, failed };

// Stop, edit, start, with the marker standing while the agent may be down.
// The agent is started again whatever the edit did, so a failed store write
// never leaves it stopped.
Restart restart_with_edit() {
    mark_agent_stopping();
    const ScriptRun stop = run_script("stop");
    if (!exited_zero(stop)) {
        say_script_failure("stop", stop);
        run_script("start");  // a stop that failed midway must not leave the agent down
        clear_mark();
        return Restart::failed;
    }
    const Edit edit = edit_files_for_apply();
    const ScriptRun start = run_script("start");
    if (!exited_zero(start)) {
        say_script_failure("start", start);
        return Restart::failed;  // the marker stays: the next call starts it
    }
    clear_mark();
    return edit == Edit::failed ? Restart::failed : Restart::started;
}

std::string agent_address() { return LibrarySettings::read().text("agent:address", "udp:127.0.0.1:161"); }

int agent_not_running() {
    say("%s: the agent does not answer at %s: it is not running; the files hold the change for its next start\n",
        current_operation(), agent_address().c_str());
    set_last_error(SNMPUSERS_ERROR_AGENT_NOT_RUNNING);
    return -1;
}

int not_confirmed(const std::string& name, long attempts) {
    say("%s: the agent does not enforce the files for %s after %ld reloads and restarts\n", current_operation(),
        name.c_str(), attempts);
    set_last_error(SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
    return -1;
}

}  // namespace

bool apply_was_interrupted() { return ::access(paths::apply_marker, F_OK) == 0; }

void finish_interrupted_apply() {
    if (!apply_was_interrupted()) {
        return;
    }
    const ScriptRun start = run_script("start");
    if (!exited_zero(start)) {
        say_notice("%s: %s start, after an apply that was interrupted with the agent stopped, did not succeed\n",
                   current_operation(), paths::init_script);
        return;
    }
    clear_mark();
    const confirm::Result result = confirm::confirm_users(confirm::changed_users());
    if (result.outcome == confirm::Outcome::confirmed) {
        confirm::forget_changed_users();
        forget_erased_users();
    }
}

int apply_users() {
    ChangeLock lock(LockMode::exclusive, "SNMPApplyUsers");
    if (!lock.held()) {
        return -1;
    }
    const std::vector<std::string> names = confirm::changed_users();
    const long attempts = LibrarySettings::read().number("agent:apply_attempts", default_attempts, 1, 20);
    // Rows a reload does not make the agent forget (users made over SNMP,
    // vacm rows) are only dropped for good with the agent stopped.
    bool only_a_stop_lets_go = false;
    if (edit_files_for_apply(&only_a_stop_lets_go) == Edit::failed) {
        return -1;
    }
    // An erased user stays in a running agent's memory until it stops.
    only_a_stop_lets_go = only_a_stop_lets_go || !erased_users().empty();
    bool restart_next = only_a_stop_lets_go || apply_was_interrupted();
    if (restart_next && !apply_was_interrupted()) {
        // A restart must never start an agent that was not running.
        const confirm::Result probe = confirm::confirm_users({});
        if (probe.outcome == confirm::Outcome::agent_silent) {
            return agent_not_running();
        }
        if (probe.outcome == confirm::Outcome::failed) {
            return -1;
        }
    }
    bool restarted = false;
    std::string unconfirmed;
    for (long attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt == attempts && !restarted) {
            restart_next = true;  // the last try is the one no SET can race
        }
        const bool this_is_a_restart = restart_next;
        if (this_is_a_restart) {
            restarted = true;
            if (restart_with_edit() != Restart::started) {
                return -1;
            }
        } else if (!exited_zero(run_script("reload"))) {
            // Not running, or a reload the script could not do: the agent's
            // answer tells which.
            const confirm::Result probe = confirm::confirm_users({});
            if (probe.outcome == confirm::Outcome::agent_silent) {
                return agent_not_running();
            }
            if (probe.outcome == confirm::Outcome::failed) {
                return -1;
            }
            restart_next = true;
            continue;
        }
        const confirm::Result result = confirm::confirm_users(names);
        switch (result.outcome) {
        case confirm::Outcome::confirmed:
            confirm::forget_changed_users();
            forget_erased_users();
            return 0;
        case confirm::Outcome::agent_silent:
            return agent_not_running();
        case confirm::Outcome::failed:
            return -1;
        case confirm::Outcome::not_confirmed:
            break;
        }
        unconfirmed = result.first_unconfirmed;
        bool stop_needed = false;
        const Edit edit = edit_files_for_apply(&stop_needed);
        if (edit == Edit::failed) {
            return -1;
        }
        // A line a SET put back is dropped and read by another reload; a
        // reload that changed nothing is followed by a restart; a restart
        // is followed by a reload (a watchdog may have started the agent
        // from the old store while it was stopped).
        restart_next = stop_needed || (!this_is_a_restart && edit == Edit::unchanged);
    }
    return not_confirmed(unconfirmed, attempts);
}

namespace {
// Every change, apply and status that takes the lock first finishes an apply
// a kill left with the agent stopped.
const bool finisher_installed = (first_holder_task = finish_interrupted_apply, true);
}  // namespace

}  // namespace snmpusers::apply

extern "C" SNMPUSERS_API int SNMPApplyUsers(void) {
    snmpusers::AuditedChange change;
    snmpusers::Operation operation("SNMPApplyUsers", SNMPUSERS_ERROR_IO);
    try {
        return operation.finish(snmpusers::apply::apply_users());
    } catch (...) {
        return operation.finish(-1);
    }
}
