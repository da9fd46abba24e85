// SPDX-License-Identifier: Apache-2.0
// Until the library has whole operations for an erase, an enable switch and
// an access change, they are composed here from the calls it has; this file
// is the one place that changes when it does.
#include "library_calls.hpp"

#include <cstring>

namespace snmpusersd::library {
namespace {

SNMPUsersError result_of(int status) { return status == 0 ? SNMPUSERS_ERROR_NONE : SNMPUsersLastError(); }

bool same_name(const SNMPUserRecord& record, const std::string& name) {
    return (record.flags & (SNMP_USER_NAME_CUT | SNMP_USER_NAME_ESCAPED)) == 0 &&
           std::strncmp(record.name, name.c_str(), sizeof record.name) == 0;
}

}  // namespace

SNMPUsersError create_user(const std::string& name, const char* auth_password, const char* priv_password,
                           int access, int auth, int priv) {
    return result_of(SNMPCreateUser(name.c_str(), auth_password, priv_password, access, auth, priv));
}

SNMPUsersError erase_user(const std::string& name) {
    SNMPUsersError error = SNMPUSERS_ERROR_NONE;
    if (!find_user(name, &error)) {
        return error;
    }
    // The full erase the header documents: with the agent stopped nothing
    // saves the user back into its store.
    if (stop_snmp() != 0) {
        return SNMPUsersLastError();
    }
    SNMPDelUser(name.c_str());  // -1 when an earlier delete removed the block: the steps below finish it
    error = SNMPUSERS_ERROR_NONE;
    if (DelUserFromSnmpdConf(name.c_str()) != 0 || removeCreateUserEntry(name.c_str()) != 0 ||
        InitBackupConf() != 0) {
        error = SNMPUsersLastError();
    }
    if (start_snmp() != 0 && error == SNMPUSERS_ERROR_NONE) {
        error = SNMPUSERS_ERROR_AGENT;
    }
    return error;
}

SNMPUsersError set_enabled(const std::string& name, bool enabled) {
    unsigned char settings[4] = {};
    if (GetSNMPUser(name.c_str(), settings) != 0) {
        return SNMPUsersLastError();
    }
    return result_of(SetSNMPConfig(name.c_str(), SNMP_USER_SETTINGS(enabled ? SNMP_STATUS_ENABLED : SNMP_STATUS_DISABLED,
                                                                     settings[1], settings[2], settings[3])));
}

SNMPUsersError set_access(const std::string& name, int access) {
    SNMPUsersError error = SNMPUSERS_ERROR_NONE;
    const auto user = find_user(name, &error);
    if (!user) {
        return error;
    }
    return result_of(SNMPAddUser(name.c_str(), "", access, user->auth, user->priv));
}

SNMPUsersError set_keys(const std::string& name, int auth, int priv, const char* auth_password,
                        const char* priv_password) {
    SNMPUsersError error = SNMPUSERS_ERROR_NONE;
    const auto user = find_user(name, &error);
    if (!user) {
        return error;
    }
    return result_of(SNMPAddUserPasswords(name.c_str(), auth_password, priv_password, user->access, auth, priv));
}

SNMPUsersError apply() { return result_of(SNMPApplyUsers()); }

int check_password(const std::string& name, const char* password, SNMPUsersError* error) {
    const int result = SNMPCheckUserPassword(name.c_str(), password);
    *error = result < 0 ? SNMPUsersLastError() : SNMPUSERS_ERROR_NONE;
    return result;
}

std::optional<std::vector<SNMPUserRecord>> list_users(SNMPUsersError* error) {
    // A user added between the count and the list makes the array too
    // small; a few tries with room to spare cover that.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t count = 0;
        if (SNMPListUsers(nullptr, 0, &count) != 0) {
            break;
        }
        std::vector<SNMPUserRecord> users(count + 8);
        if (SNMPListUsers(users.data(), static_cast<uint32_t>(users.size()), &count) == 0) {
            users.resize(count);
            *error = SNMPUSERS_ERROR_NONE;
            return users;
        }
        if (SNMPUsersLastError() != SNMPUSERS_ERROR_TOO_SMALL) {
            break;
        }
    }
    *error = SNMPUsersLastError();
    return std::nullopt;
}

std::optional<SNMPUserRecord> find_user(const std::string& name, SNMPUsersError* error) {
    const auto users = list_users(error);
    if (!users) {
        return std::nullopt;
    }
    for (const auto& record : *users) {
        if (same_name(record, name)) {
            return record;
        }
    }
    *error = SNMPUSERS_ERROR_NO_SUCH_USER;
    return std::nullopt;
}

int agent_status() {
    const int status = status_snmp();
    return status >= 0 && status <= 3 ? status : -1;
}

}  // namespace snmpusersd::library
