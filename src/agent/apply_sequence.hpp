// SPDX-License-Identifier: Apache-2.0
// The apply: bringing the running agent in line with the files, and proving
// it by asking the agent (agent_confirm.hpp).
//
// 1. Edit the files (drop the store's pending lines) and reload: the agent
//    re-reads its files with no outage for other managers.
// 2. Confirm every name changed since the last confirmed apply.
// 3. Where that fails because a SET put an old store line back, drop it
//    again and reload again.
// 4. Only then stop the agent (it saves its memory, and no SET reaches it),
//    edit the files, start it, and confirm again.
// The number of reloads and restarts together is bounded
// ("agent:apply_attempts"). From the stop until the agent, started again,
// has been asked, a marker on tmpfs says so; the next change, apply or
// status that finds it with the lock free finishes the apply.
#pragma once

namespace snmpusers::apply {

// SNMPApplyUsers. 0 only when every confirmation passed.
int apply_users();

// Finishes an apply that was interrupted while the agent was stopped: the
// whole apply, which edits the files with the agent still stopped, starts
// it and confirms before the mark goes. Called with the lock held, by the
// first holder. take_interrupted_apply_failure() tells (once) whether the
// last finish on this thread ended without a confirmation (its line printed).
void finish_interrupted_apply();
bool take_interrupted_apply_failure();
// Whether the mark of an interrupted apply stands (a file of ours; one line
// for something else at its path).
bool apply_was_interrupted();

}  // namespace snmpusers::apply
