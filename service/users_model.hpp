// SPDX-License-Identifier: Apache-2.0
// What the service shows: the users as the library lists them, the names
// waiting for an apply and the agent's state, taken together on the worker
// (a Snapshot) and compared on the bus thread with what was shown before.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "snmpusers.h"

namespace snmpusersd {

struct UserView {
    std::string name;
    std::string access;          // "ReadOnly", "ReadWrite", "" without a user line
    std::string auth;            // Redfish AuthenticationProtocol
    std::string priv;            // Redfish EncryptionProtocol
    bool enabled = false;
    bool auth_key_set = false;
    bool priv_key_set = false;
    bool in_force = false;
    std::vector<std::string> flags;
    bool operator==(const UserView&) const = default;
};

struct Snapshot {
    std::map<std::string, UserView> users;
    std::vector<std::string> pending;
    std::string agent_state;  // "Running", "Stopped", "NotAnswering"
};

// On the worker: lists the users, asks the library which wait for an apply
// and asks the init script for the agent's state. agent_silent: the last apply found the agent
// not answering. Nothing when the users cannot be listed (*error then says why).
std::optional<Snapshot> take_snapshot(bool agent_silent, SNMPUsersError* error);

// Redfish's strings for the library's codes and back; 0 for an unknown string.
const std::vector<std::string>& access_names();
const std::vector<std::string>& auth_names();
const std::vector<std::string>& priv_names();
int access_code(const std::string& name);
int auth_code(const std::string& name);
int priv_code(const std::string& name);

// The user object's path: the name as sd_bus_path_encode writes it.
inline constexpr const char* root_path = "/org/snmpusers/Users1";
inline constexpr const char* users_prefix = "/org/snmpusers/Users1/user";
std::string user_path(const std::string& name);

// The property names of the user interface whose values differ.
std::vector<const char*> changed_properties(const UserView& before, const UserView& after);

}  // namespace snmpusersd
