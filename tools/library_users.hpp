// SPDX-License-Identifier: Apache-2.0
// The users as the library lists them.
#pragma once

#include <snmpusers.h>

#include <optional>
#include <string>
#include <vector>

namespace snmpusers_tool {

using Users = std::vector<SNMPUserRecord>;

// Every user, or nothing (with the line of the failure) when the library
// cannot list them; `status` then holds the exit status.
std::optional<Users> all_users(const char* context, int& status);

// The user with exactly this name, as the agent keeps names apart by case;
// never one whose name is given escaped.
const SNMPUserRecord* find_user(const Users& users, const std::string& name);

// The user (SNMPFindUser), or nothing with "no such user" or the failure
// said and `status` set.
std::optional<SNMPUserRecord> existing_user(const char* context, const std::string& name, int& status);

// An add writes SNMPStatus 1: after a passwd or change of a user that was
// disabled (`before`), its section says disabled again. False, said, when
// that cannot be written.
bool stays_disabled(const char* context, const std::string& name, const SNMPUserRecord& before);

}  // namespace snmpusers_tool
