// SPDX-License-Identifier: Apache-2.0
// The names the changes since the last confirmed apply touched, kept in
// "/run/snmpusers.changed" (tmpfs, 0600) under the lock, one a line, for the
// apply to confirm.
//
// The file only spares the apply asking about users nothing changed: when
// it cannot tell every changed name it says "every user". That is so when
// something other than a file of ours stands at the path (see run_files),
// when a name could not be written whole (a full /run: the file is emptied,
// and an empty file tells nothing), and past the file's size bound, where a
// line "#every user" ends it ('#' starts no user name). The apply then asks
// about every user the users file holds.
#pragma once

#include <string>
#include <vector>

namespace snmpusers::confirm {

void record_changed_user(const std::string& name);

// The names to confirm: those recorded, or, when the record cannot tell
// them all, those and every name the users file holds.
std::vector<std::string> changed_users();

// The names recorded, and whether the record tells them all (when not, the
// next apply confirms every user). Says nothing: for a report of what waits.
struct ChangedRecord {
    std::vector<std::string> names;
    bool every_user = false;
};
ChangedRecord recorded_changes();

// After a confirmed apply: the record starts afresh.
void forget_changed_users();

}  // namespace snmpusers::confirm
