// SPDX-License-Identifier: Apache-2.0
// The users an erase took out of the files whom a running agent may still
// hold in its memory. The agent forgets a user only when it stops (and it
// writes the user back into its store as it stops), so the next apply takes
// the stop, edit, start path while a name is listed, and drops that name's
// store lines with the agent stopped. The list lives on tmpfs: after a boot
// the agent starts from the files, which no longer hold the user.
#pragma once

#include <set>
#include <string>

namespace snmpusers::apply {

// Adds `name`; false (nothing written) when the list cannot be written.
bool record_erased_user(const std::string& name);
// The names listed; none when the list is missing or is not a regular file
// of the library's user.
std::set<std::string> erased_users();
// After an apply the agent confirmed.
void forget_erased_users();

}  // namespace snmpusers::apply
