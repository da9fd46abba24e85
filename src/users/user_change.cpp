// SPDX-License-Identifier: Apache-2.0
// The changes of one part of a user that keep the rest of it as it is: its
// status, its access, its keys. Each reads the user as SNMPFindUser does and
// hands the parts it keeps to the add or to the settings.
#include "agent_protocols.hpp"
#include "change_plan.hpp"
#include "diagnostics.hpp"
#include "last_error.hpp"
#include "paths.hpp"
#include "settings_file.hpp"
#include "snmpusers.h"
#include "user_ops.hpp"

namespace snmpusers {
namespace {

bool has(const SNMPUserRecord& r, SNMPUserFlags flag) { return (r.flags & flag) != 0; }

// The user's protocols as the agent uses them, as a row of the table.
const agent::ProtocolRow* protocols_of(const SNMPUserRecord& r) {
    const agent::ProtocolRow* row = agent::find_protocol_row_of_codes(r.auth, r.priv);
    if (row == nullptr) {
        say("%s: the files do not say which protocols %s uses\n", current_operation(), r.name);
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
    }
    return row;
}

// AccessCode to AccessSelector; a user without access keeps none.
uint8_t access_selector_of(unsigned char access_code) {
    switch (access_code) {
    case SNMP_ACCESS_READ_ONLY:
        return SNMP_SELECT_READ_ONLY;
    case SNMP_ACCESS_READ_WRITE:
        return SNMP_SELECT_READ_WRITE;
    default:
        return 2;  // the directive alone
    }
}

constexpr FileMessages enable_messages{"%s: Could not read %s\n", "%s: Could not read %s\n",
                                       "%s: Could not write %s\n", false, true};

}  // namespace

int set_user_enabled(const UserName& user, bool enabled) {
    SNMPUserRecord record{};
    if (find_user_record(user, record) != 0) {
        return -1;
    }
    FileText settings_file;
    if (load_file(paths::settings_file, settings_file, enable_messages) == LoadResult::failed) {
        set_last_error(SNMPUSERS_ERROR_IO);
        return -1;
    }
    const std::string base = settings_file.exists ? settings_file.text : settings::default_file_text();
    // The section's other values stay; a user without a section gets the
    // ones the agent uses.
    unsigned char values[4] = {0, record.access, record.auth, record.priv};
    if (has(record, SNMP_USER_HAS_SETTINGS)) {
        settings::read_user_from(base, user, values);
    }
    const unsigned char status = enabled ? SNMP_STATUS_ENABLED : SNMP_STATUS_DISABLED;
    settings::Edit edit = settings::plan_write_user(base, user, SNMP_USER_SETTINGS(status, values[1], values[2], values[3]));
    if (edit.status == settings::EditStatus::unparsable || edit.status == settings::EditStatus::unwritable) {
        settings::report_failed_edit(edit.status, base, current_operation());
        return -1;
    }
    if (edit.status == settings::EditStatus::unchanged) {
        return 0;
    }
    ChangePlan plan;
    plan.replace(settings_file, std::move(edit.text), FileMode::keep_target, enable_messages);
    if (!plan.commit()) {
        set_last_error(SNMPUSERS_ERROR_IO);
        return -1;
    }
    return 0;
}

int set_user_access(const UserName& user, int access_code) {
    SNMPUserRecord record{};
    if (find_user_record(user, record) != 0) {
        return -1;
    }
    const agent::ProtocolRow* row = protocols_of(record);
    if (row == nullptr) {
        return -1;
    }
    // Without a password the add keeps the keys; the status stays too.
    return add_user(user, "", row->auth_selector, row->priv_selector,
                    access_selector_of(static_cast<unsigned char>(access_code)), nullptr, AddMode::add_or_replace,
                    ChangeOptions{.keep_status = true});
}

int change_user_passwords(const UserName& user, const char* auth_password, const char* priv_password) {
    const bool new_auth = auth_password != nullptr && auth_password[0] != '\0';
    const bool new_priv = priv_password != nullptr && priv_password[0] != '\0';
    const bool keep_priv = priv_password != nullptr && priv_password[0] == '\0';
    if (!new_auth && !new_priv) {
        say(messages::invalid_password, current_operation());
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    SNMPUserRecord record{};
    if (find_user_record(user, record) != 0) {
        return -1;
    }
    if (!has(record, SNMP_USER_HAS_DIRECTIVE)) {
        say("%s: %s has no createUser line whose keys could change\n", current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
        return -1;
    }
    if (record.auth == SNMP_AUTH_NONE) {
        say("%s: %s has no authentication, so no password to change\n", current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    const agent::ProtocolRow* row = protocols_of(record);
    if (row == nullptr) {
        return -1;
    }
    const uint8_t access = access_selector_of(record.access);
    if (new_auth && !keep_priv) {
        // Both keys new; a null priv_password gives both from one password.
        return add_user(user, auth_password, row->auth_selector, row->priv_selector, access, priv_password,
                        AddMode::add_or_replace, ChangeOptions{.keep_status = true, .snapshots_after = true});
    }
    return new_auth ? change_one_key(user, auth_password, agent::KeptKey::priv, row->auth_selector,
                                     row->priv_selector, access)
                    : change_one_key(user, priv_password, agent::KeptKey::auth, row->auth_selector,
                                     row->priv_selector, access);
}

}  // namespace snmpusers
