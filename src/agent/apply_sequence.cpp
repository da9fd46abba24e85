// SPDX-License-Identifier: Apache-2.0
#include "apply_sequence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "agent_apply.hpp"
#include "agent_confirm.hpp"
#include "agent_presence.hpp"
#include "agent_service.hpp"
#include "change_lock.hpp"
#include "changed_names.hpp"
#include "diagnostics.hpp"
#include "erased_users.hpp"
#include "last_error.hpp"
#include "library_settings.hpp"
#include "paths.hpp"
#include "run_files.hpp"
#include "snmpusers.h"
#include "unique_fd.hpp"

namespace snmpusers::apply {
namespace {

constexpr long default_attempts = 4;

bool exited_zero(const ScriptRun& run) { return run.end == ChildRun::End::exited && run.exit_status == 0; }

// The mark is a file of ours put in place whole (run_files.hpp): a FIFO or a
// link planted at the path can neither block the apply nor pass for a mark.
// Without it the agent is not stopped, since a kill would then leave it
// stopped with nothing to tell the next call.
bool leave_mark() {
    if (replace_run_file(paths::apply_marker)) {
        return true;
    }
    say("%s: could not leave %s; the agent is not stopped without it\n", current_operation(), paths::apply_marker);
    set_last_error(SNMPUSERS_ERROR_IO);
    return false;
}

void clear_mark() { ::unlink(paths::apply_marker); }

RunFileState mark_state() { return open_run_file(paths::apply_marker, O_RDONLY).state; }

// Whether an apply was interrupted with the agent stopped; something not
// ours at the path is named in one line and taken for no mark.
bool found_mark() {
    const RunFileState state = mark_state();
    if (state == RunFileState::not_ours) {
        say_run_file_not_ours(paths::apply_marker, "it is not taken for the mark of an interrupted apply");
    }
    return state == RunFileState::ours;
}

// The mark stands from the stop until the agent, started again, has been
// asked: a call killed before the confirmation leaves it, and the next call
// finishes the apply. It goes when the apply ends with the agent started,
// confirmed or not (the failure is the apply's result, the names stay
// recorded); with the agent still down it stays.
class StopMark {
public:
    explicit StopMark(bool found) : standing_(found) {}
    ~StopMark() {
        if (standing_ && agent_started_) {
            clear_mark();
        }
    }
    StopMark(const StopMark&) = delete;
    StopMark& operator=(const StopMark&) = delete;

    // A mark that already stands (of the interrupted apply, or of this
    // one's earlier restart) is kept as it is.
    bool leave() {
        agent_started_ = false;
        standing_ = standing_ || leave_mark();
        return standing_;
    }
    void agent_started() { agent_started_ = true; }
    void agent_confirmed() {
        if (standing_) {
            clear_mark();
            standing_ = false;
        }
    }

private:
    bool standing_;
    bool agent_started_ = false;
};

enum class Restart { started, failed };

// Stop, edit, start, with the mark standing while the agent may be down.
// The agent is started again whatever the edit did, so a failed store write
// never leaves it stopped.
Restart restart_with_edit(StopMark& mark) {
    if (!mark.leave()) {
        return Restart::failed;
    }
    const ScriptRun stop = run_script("stop");
    if (!exited_zero(stop)) {
        say_script_failure("stop", stop);
        // A stop that failed midway must not leave the agent down.
        if (exited_zero(run_script("start"))) {
            mark.agent_started();
        }
        return Restart::failed;
    }
    const Edit edit = edit_files_for_apply();
    const ScriptRun start = run_script("start");
    if (!exited_zero(start)) {
        say_script_failure("start", start);
        return Restart::failed;  // the mark stays: the next call starts it
    }
    mark.agent_started();
    return edit == Edit::failed ? Restart::failed : Restart::started;
}

std::string agent_address() { return LibrarySettings::read().text("agent:address", "udp:127.0.0.1:161"); }

// The agent gave no answer at all: not running when nothing holds its port,
// hung (stopped, or too busy) when something does.
int agent_silent() {
    const std::string address = agent_address();
    if (agent::presence_at(address) == agent::Presence::something_bound) {
        say("%s: the agent at %s does not answer: it is not responding (hung or overloaded); the files hold the "
            "change\n",
            current_operation(), address.c_str());
        set_last_error(SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
        return -1;
    }
    say("%s: the agent does not answer at %s: it is not running; the files hold the change for its next start\n",
        current_operation(), address.c_str());
    set_last_error(SNMPUSERS_ERROR_AGENT_NOT_RUNNING);
    return -1;
}

int not_confirmed(const std::string& name, long attempts) {
    say("%s: the agent does not enforce the files for %s after %ld reloads and restarts\n", current_operation(),
        name.c_str(), attempts);
    set_last_error(SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
    return -1;
}

// The apply under the lock. `interrupted`: an earlier apply left the agent
// stopped, so this one starts with the restart (and asks nothing before).
int apply_sequence(bool interrupted) {
    StopMark mark(interrupted);
    const std::vector<std::string> names = confirm::changed_users();
    const long attempts = LibrarySettings::read().number("agent:apply_attempts", default_attempts, 1, 20);
    // Rows a reload does not make the agent forget (users made over SNMP,
    // vacm rows) are only dropped for good with the agent stopped.
    bool only_a_stop_lets_go = false;
    if (edit_files_for_apply(&only_a_stop_lets_go) == Edit::failed) {
        if (interrupted) {
            restart_with_edit(mark);  // the agent an interruption left stopped is started all the same
        }
        return -1;
    }
    // An erased user stays in a running agent's memory until it stops.
    only_a_stop_lets_go = only_a_stop_lets_go || !erased_users().empty();
    bool restart_next = only_a_stop_lets_go || interrupted;
    if (restart_next && !interrupted) {
        // A restart must never start an agent that was not running.
        const confirm::Result probe = confirm::confirm_users({});
        if (probe.outcome == confirm::Outcome::agent_silent) {
            return agent_silent();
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
            if (restart_with_edit(mark) != Restart::started) {
                return -1;
            }
        } else if (!exited_zero(run_script("reload"))) {
            // Not running, or a reload the script could not do: the agent's
            // answer tells which.
            const confirm::Result probe = confirm::confirm_users({});
            if (probe.outcome == confirm::Outcome::agent_silent) {
                return agent_silent();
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
            mark.agent_confirmed();
            confirm::forget_changed_users();
            forget_erased_users();
            return 0;
        case confirm::Outcome::agent_silent:
            return agent_silent();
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

// Set while SNMPApplyUsers takes the lock: it finishes an interrupted apply
// itself, as its own sequence.
thread_local bool the_apply_takes_the_lock = false;
// How the last finish of an interrupted apply on this thread ended.
thread_local bool finishing_failed = false;

}  // namespace

bool apply_was_interrupted() { return found_mark(); }

void finish_interrupted_apply() {
    finishing_failed = false;
    if (the_apply_takes_the_lock || !found_mark()) {
        return;
    }
    finishing_failed = apply_sequence(true) != 0;
}

bool take_interrupted_apply_failure() { return std::exchange(finishing_failed, false); }

int apply_users() {
    the_apply_takes_the_lock = true;
    ChangeLock lock(LockMode::exclusive, "SNMPApplyUsers");
    the_apply_takes_the_lock = false;
    if (!lock.held()) {
        return -1;
    }
    return apply_sequence(found_mark());
}

namespace {
// Every change, apply and status that takes the lock first finishes an apply
// a kill left with the agent stopped.
const bool finisher_installed = (first_holder_task = finish_interrupted_apply, true);
}  // namespace

}  // namespace snmpusers::apply
