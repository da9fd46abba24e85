// SPDX-License-Identifier: Apache-2.0
// The table of operations, shared by the benchmark and the report.
#include "operations.hpp"

namespace bench {

// Holds the fixed list of measurable operations and looks them up by key. The list is a
// function-local static, built on the first call and kept until the program exits, so references
// and pointers into it stay valid. Its order is the order in which callers walk it, and each key
// must also have a branch in run_operation, which answers -1 for a key it does not know.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops = {
        {"add_new", "SNMPAddUser, new user", Group::whole, true, {users_file, agent_store, settings_file}},
        {"readd", "SNMPAddUser, re-add with password", Group::whole, true,
         {users_file, agent_store, settings_file}},
        {"change", "SNMPAddUser, change without password", Group::whole, true,
         {users_file, agent_store, settings_file}},
        {"delete", "SNMPDelUser", Group::whole, true, {users_file, agent_store, settings_file}},
        {"get", "SNMPGetUser", Group::whole, true, {settings_file}},
        {"find", "SNMPFindUser", Group::whole, true, {users_file, agent_store, settings_file}},
        {"backup", "InitBackupConf", Group::agent, false, {users_file, agent_store}},
        {"privacy", "ModUserSnmpdConf", Group::agent, false, {agent_store}},
        {"del_block", "DelUserFromSnmpUserConf", Group::agent, false, {users_file}},
        {"del_store", "DelUserFromSnmpdConf", Group::agent, false, {agent_store}},
        {"set_settings", "SetSNMPConfig", Group::settings, true, {settings_file}},
        {"del_settings", "DelFromSNMPConfig", Group::settings, true, {settings_file}},
    };
    return ops;
}

const Operation* find_operation(const std::string& key) {
    for (const auto& op : operations()) {
        // The std::string on the left makes this compare the text, not the pointers. An unknown
        // key falls through to the null below, so callers must test the result.
        if (key == op.key) {
            return &op;
        }
    }
    return nullptr;
}

}  // namespace bench
