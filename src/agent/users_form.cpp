// SPDX-License-Identifier: Apache-2.0
#include "users_form.hpp"

#include "agent_views.hpp"
#include "library_settings.hpp"
#include "settings_states.hpp"
#include "snmpusers.h"
#include "users_file_blocks.hpp"

namespace snmpusers {

agent::SharedViews configured_views(const LibrarySettings& settings) {
    std::vector<agent::Oid> allow;
    for (const std::string& word : settings.words("views:write_allow")) {
        agent::ParsedOid parsed = agent::parse_oid(word);
        if (parsed.refusal != nullptr) {
            settings.refused_value("views:write_allow", word, parsed.refusal);
            continue;
        }
        allow.push_back(std::move(parsed.arcs));
    }
    return agent::shared_views(allow);
}

bool keeps_snmp_rows(const LibrarySettings& settings) { return settings.flag("store:keep_snmp_rows", false); }

agent::UserStates user_states_of(const settings::SectionStatuses& statuses) {
    agent::UserStates states;
    states.enabled.reserve(statuses.size());
    // Of a name given twice the last status holds: it leaves the other set.
    for (const settings::SectionStatus& s : statuses) {
        if (s.status == SNMP_STATUS_DISABLED) {
            states.enabled.erase(s.name);
            states.disabled.insert(s.name);
        } else if (s.status == SNMP_STATUS_ENABLED) {
            states.disabled.erase(s.name);
            states.enabled.insert(s.name);
        } else {
            states.disabled.erase(s.name);
            states.enabled.erase(s.name);
        }
    }
    return states;
}

std::optional<agent::UserStates> user_states(std::string_view settings_text) {
    if (settings_text.empty()) {
        return agent::UserStates{};  // no settings file: no user says anything
    }
    const auto statuses = settings::section_statuses(settings_text);
    if (!statuses) {
        return std::nullopt;
    }
    return user_states_of(*statuses);
}

std::string users_file_in_current_form(std::string_view users_text, const agent::UserStates* states,
                                       const LibrarySettings& library) {
    const agent::SharedViews views = configured_views(library);
    return agent::in_current_form(users_text, {views.text, states});
}

}  // namespace snmpusers
