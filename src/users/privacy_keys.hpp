// SPDX-License-Identifier: Apache-2.0
// Whether a change without a password can give a user another privacy
// protocol, as the agent's keys allow.
#pragma once

#include <string_view>

#include "user_name.hpp"

namespace snmpusers {

// The privacy switch changes a store line's OID where its key serves the
// new protocol (as long or longer) and drops the line where it does not,
// so that the agent derives a key of the new length from the createUser
// directive at its reload. That needs a directive that derives keys; without
// one the switch cannot be carried out and is refused before anything
// changes. A line without privacy protocol is dropped for every selector,
// so it too needs such a directive. A refusal prints its line and sets the
// last error (NEEDS_PASSWORD).
bool privacy_switch_possible(std::string_view users_text, std::string_view store_text, const UserName& user,
                             int priv_selector);
// The same over the files as they are now.
bool privacy_switch_possible(const UserName& user, int priv_selector);

}  // namespace snmpusers
