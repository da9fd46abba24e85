// SPDX-License-Identifier: Apache-2.0
// The users file in the form this build writes, as every add, delete and
// apply leaves it: the shared head (the views as the library's settings
// define them, and the groups' access lines), and each block in the state
// its user's settings section asks for.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "settings_states.hpp"

namespace snmpusers {
class LibrarySettings;
}

namespace snmpusers::agent {
struct SharedViews;
struct UserStates;
}

namespace snmpusers {

// The shared views with the write view widened by "views:write_allow".
agent::SharedViews configured_views(const LibrarySettings& settings);

// The library's setting "store:keep_snmp_rows" (default no): the apply keeps
// the store's rows that only a SET makes (users made over SNMP, vacm rows),
// for a firmware that manages users over SNMP on purpose.
bool keeps_snmp_rows(const LibrarySettings& settings);

// The users' states as their settings sections say (SNMPStatus 0 or 1),
// by folded name, as sections are; nothing when the settings text cannot
// be parsed.
std::optional<agent::UserStates> user_states(std::string_view settings_text);
// The same from the statuses a settings change planned with them.
agent::UserStates user_states_of(settings::SectionStatuses statuses);

// The users file brought to the current form, each block in the state
// `states` (user_states) gives its user; with `states` null every block
// keeps its state.
std::string users_file_in_current_form(std::string_view users_text, const agent::UserStates* states,
                                       const LibrarySettings& library);

}  // namespace snmpusers
