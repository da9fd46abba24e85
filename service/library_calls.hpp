// SPDX-License-Identifier: Apache-2.0
// The library's exported calls the service makes, one function per whole
// change. Each returns the library's error code (SNMPUSERS_ERROR_NONE on
// success); none applies: the caller runs apply() afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "snmpusers.h"

namespace snmpusersd::library {

SNMPUsersError create_user(const std::string& name, const char* auth_password, const char* priv_password,
                           int access, int auth, int priv);
SNMPUsersError erase_user(const std::string& name);
SNMPUsersError set_enabled(const std::string& name, bool enabled);
SNMPUsersError set_access(const std::string& name, int access);
// New passwords, and with them possibly new protocols; the access stays.
SNMPUsersError set_keys(const std::string& name, int auth, int priv, const char* auth_password,
                        const char* priv_password);
SNMPUsersError apply();

// 1 the password is the user's, 0 another; -1 with *error set.
int check_password(const std::string& name, const char* password, SNMPUsersError* error);

// Every user, or nothing with *error set.
std::optional<std::vector<SNMPUserRecord>> list_users(SNMPUsersError* error);
std::optional<SNMPUserRecord> find_user(const std::string& name, SNMPUsersError* error);

// What waits for an apply (SNMPPendingUsers): the names, each once, and
// whether the record cannot tell them all (the apply then confirms every
// user). Nothing with *error set.
struct Pending {
    std::vector<std::string> names;
    bool every_user = false;
};
std::optional<Pending> pending_users(SNMPUsersError* error);

// The init script's LSB status (0 running, 1 to 3 not running), -1 when unknown.
int agent_status();

}  // namespace snmpusersd::library
