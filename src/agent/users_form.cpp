// SPDX-License-Identifier: Apache-2.0
#include "users_form.hpp"

#include "agent_views.hpp"
#include "library_settings.hpp"
#include "settings_states.hpp"
#include "snmpusers.h"
#include "users_file_blocks.hpp"

namespace snmpusers {

// Gathers what agent::in_current_form needs to rewrite the users file: the shared views from the
// library's settings, and the users' states from the settings sections. The states are made
// separately and passed in by the caller, while the views are built anew for each rewrite.
agent::SharedViews configured_views(const LibrarySettings& settings) {
    std::vector<agent::Oid> allow;
    for (const std::string& word : settings.words("views:write_allow")) {
        agent::ParsedOid parsed = agent::parse_oid(word);
        // A refused word is reported and skipped, so the other words still widen the view.
        if (parsed.refusal != nullptr) {
            settings.refused_value("views:write_allow", word, parsed.refusal);
            continue;
        }
        allow.push_back(std::move(parsed.arcs));
    }
    return agent::shared_views(allow);
}

bool keeps_snmp_rows(const LibrarySettings& settings) { return settings.flag("store:keep_snmp_rows", false); }

agent::UserStates user_states_of(settings::SectionStatuses statuses) { return agent::UserStates(std::move(statuses)); }

std::optional<agent::UserStates> user_states(std::string_view settings_text) {
    if (settings_text.empty()) {
        return agent::UserStates{};  // no settings file: no user says anything
    }
    auto statuses = settings::section_statuses(settings_text);
    // Kept apart from the empty states above, so a caller can tell unreadable settings from absent
    // ones.
    if (!statuses) {
        return std::nullopt;
    }
    return user_states_of(std::move(*statuses));
}

std::string users_file_in_current_form(std::string_view users_text, const agent::UserStates* states,
                                       const LibrarySettings& library) {
    const agent::SharedViews views = configured_views(library);
    // The form only refers to the views and states, so both must outlive this call.
    return agent::in_current_form(users_text, {views.text, states});
}

}  // namespace snmpusers
