// SPDX-License-Identifier: Apache-2.0
#include "library_users.hpp"

#include <cstdio>

#include "output.hpp"

namespace snmpusers_tool {

std::optional<Users> all_users(const char* context, int& status) {
    // Every call reads all three files whole, so the first asks with room
    // for the users of most controllers; only more users than that take a
    // second call, with room for the number the first one found.
    Users users(1024);
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t count = 0;
        std::fflush(stdout);
        if (SNMPListUsers(users.data(), static_cast<uint32_t>(users.size()), &count) == 0) {
            users.resize(count);
            return users;
        }
        if (SNMPUsersLastError() != SNMPUSERS_ERROR_TOO_SMALL) {
            break;
        }
        users.resize(count + 8);  // room for users added meanwhile
    }
    status = exit_after_failure();
    fail(context, "cannot list the users");
    return std::nullopt;
}

const SNMPUserRecord* find_user(const Users& users, const std::string& name) {
    for (const auto& u : users) {
        if (!has(u, SNMP_USER_NAME_CUT) && !has(u, SNMP_USER_NAME_ESCAPED) && name_of(u) == name) {
            return &u;
        }
    }
    return nullptr;
}

std::optional<SNMPUserRecord> existing_user(const char* context, const std::string& name, int& status) {
    SNMPUserRecord user{};
    std::fflush(stdout);
    if (SNMPFindUser(name.c_str(), &user) == 0) {
        return user;
    }
    status = exit_after_failure();
    fail(context, status == exit_no_such_user ? "no such user: " + printable(name) : "cannot read the users");
    return std::nullopt;
}

bool stays_disabled(const char* context, const std::string& name, const SNMPUserRecord& before) {
    unsigned char settings[4] = {};
    if (!has(before, SNMP_USER_DISABLED) || GetSNMPUser(name.c_str(), settings) != 0) {
        return true;
    }
    if (SetSNMPConfig(name.c_str(), SNMP_USER_SETTINGS(SNMP_STATUS_DISABLED, settings[1], settings[2], settings[3])) !=
        0) {
        fail(context, "could not keep " + printable(name) + " disabled");
        return false;
    }
    return true;
}

}  // namespace snmpusers_tool
