// SPDX-License-Identifier: Apache-2.0
// Each change of the service is one whole operation of the library.
#include "library_calls.hpp"

namespace snmpusersd::library {
namespace {

SNMPUsersError result_of(int status) { return status == 0 ? SNMPUSERS_ERROR_NONE : SNMPUsersLastError(); }

}  // namespace

SNMPUsersError create_user(const std::string& name, const char* auth_password, const char* priv_password,
                           int access, int auth, int priv) {
    return result_of(SNMPCreateUser(name.c_str(), auth_password, priv_password, access, auth, priv));
}

SNMPUsersError erase_user(const std::string& name) { return result_of(SNMPEraseUser(name.c_str())); }

SNMPUsersError set_enabled(const std::string& name, bool enabled) {
    return result_of(SNMPSetUserEnabled(name.c_str(), enabled ? 1 : 0));
}

SNMPUsersError set_access(const std::string& name, int access) {
    return result_of(SNMPSetUserAccess(name.c_str(), access));
}

SNMPUsersError set_keys(const std::string& name, int auth, int priv, const char* auth_password,
                        const char* priv_password) {
    SNMPUsersError error = SNMPUSERS_ERROR_NONE;
    const auto user = find_user(name, &error);
    if (!user) {
        return error;
    }
    if (user->auth == auth && user->priv == priv) {
        return result_of(SNMPChangeUserPasswords(name.c_str(), auth_password, priv_password));
    }
    // New protocols take an add with the passwords, which keeps the access
    // it is given and writes the user enabled: a disabled user is disabled
    // again before anything is applied.
    const bool disabled = (user->flags & SNMP_USER_DISABLED) != 0;
    if (SNMPAddUserPasswords(name.c_str(), auth_password, priv_password, user->access, auth, priv) != 0) {
        return SNMPUsersLastError();
    }
    return disabled ? set_enabled(name, false) : SNMPUSERS_ERROR_NONE;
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
    SNMPUserRecord record{};
    if (SNMPFindUser(name.c_str(), &record) != 0) {
        *error = SNMPUsersLastError();
        return std::nullopt;
    }
    *error = SNMPUSERS_ERROR_NONE;
    return record;
}

std::optional<Pending> pending_users(SNMPUsersError* error) {
    // As with the list: a change between the count and the read may need
    // more room.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t count = 0;
        uint32_t flags = 0;
        if (SNMPPendingUsers(nullptr, 0, &count, &flags) != 0) {
            break;
        }
        std::vector<SNMPPendingUser> users(count + 8);
        if (SNMPPendingUsers(users.data(), static_cast<uint32_t>(users.size()), &count, &flags) == 0) {
            Pending pending;
            for (uint32_t i = 0; i < count; ++i) {
                pending.names.emplace_back(users[i].name);
            }
            pending.every_user = (flags & SNMP_PENDING_EVERY_USER) != 0;
            *error = SNMPUSERS_ERROR_NONE;
            return pending;
        }
        if (SNMPUsersLastError() != SNMPUSERS_ERROR_TOO_SMALL) {
            break;
        }
    }
    *error = SNMPUsersLastError();
    return std::nullopt;
}

int agent_status() {
    const int status = status_snmp();
    return status >= 0 && status <= 3 ? status : -1;
}

}  // namespace snmpusersd::library
