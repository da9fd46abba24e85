// SPDX-License-Identifier: Apache-2.0
#include "users_form.hpp"

#include "agent_views.hpp"
#include "ini_adapter.hpp"
#include "library_settings.hpp"
#include "settings_text.hpp"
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

std::optional<agent::UserStates> user_states(std::string_view settings_text) {
    agent::UserStates states;
    if (settings_text.empty()) {
        return states;  // no settings file: no user says anything
    }
    auto note = [&](std::string section, int status) {
        if (status == SNMP_STATUS_DISABLED) {
            states.disabled.insert(std::move(section));
        } else if (status == SNMP_STATUS_ENABLED) {
            states.enabled.insert(std::move(section));
        }
    };
    // A section without the key says nothing.
    auto note_from = [&](const _dictionary_* d, const std::string& section) {
        const std::string key = section + ":snmpstatus";
        if (ini::get_string(d, key.c_str())) {
            note(section, ini::get_int(d, key.c_str(), -1));
        }
    };
    // iniparser's dictionary looks every entry up one by one, which grows
    // with the square of the file: where the scan reads the file with
    // certainty, each section goes on its own (most without iniparser).
    settings::AllSections all = settings::scan_all_sections(settings_text);
    if (all.result == settings::ScanResult::refused) {
        return std::nullopt;
    }
    if (all.result == settings::ScanResult::certain) {
        states.enabled.reserve(all.sections.size());
        for (auto& section : all.sections) {
            if (auto plain = settings::plain_section_settings(settings_text, section.regions)) {
                if ((*plain)[0]) {
                    note(std::move(section.name), static_cast<int>(*(*plain)[0]));
                }
                continue;
            }
            ini::Dictionary one;
            if (ini::parse(settings::regions_text(settings_text, section.regions), one) != ini::LoadStatus::loaded) {
                return std::nullopt;
            }
            note_from(one.get(), section.name);
        }
        return states;
    }
    ini::Dictionary dictionary;
    if (ini::parse(settings_text, dictionary) != ini::LoadStatus::loaded) {
        return std::nullopt;
    }
    for (const std::string& section : ini::section_names(dictionary.get())) {
        note_from(dictionary.get(), section);
    }
    return states;
}

std::string users_file_in_current_form(std::string_view users_text, const agent::UserStates* states,
                                       const LibrarySettings& library) {
    const agent::SharedViews views = configured_views(library);
    return agent::in_current_form(users_text, {views.text, states});
}

}  // namespace snmpusers
