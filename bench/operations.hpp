// SPDX-License-Identifier: Apache-2.0
// The operations the benchmarks measure, and what each one reads.
#pragma once

#include <string>
#include <vector>

namespace bench {

enum class Group {
    whole,     // what a caller does: add, change, delete, read a user
    agent,     // one step on the agent's files alone (users file, store, backups)
    settings,  // one step on the settings file alone
};

struct Operation {
    const char* key;    // short name used in results and on the command line
    const char* label;  // how the report names it
    Group group;
    bool touches_settings;
    std::vector<const char*> reads;  // the live files it reads
};

// In report order.
const std::vector<Operation>& operations();
const Operation* find_operation(const std::string& key);

// Runs the operation on the controller's target user; the library's result.
int run_operation(const Operation& op, const std::string& target);

// The files an operation may change, in a fixed order.
inline constexpr const char* users_file = "/conf/snmp_users.conf";
inline constexpr const char* agent_store = "/conf/snmp/snmpd.conf";
inline constexpr const char* settings_file = "/conf/snmpcfg.conf";
inline constexpr const char* users_backup = "/var/tmp/snmpd.bkup";
inline constexpr const char* store_backup = "/var/tmp/snmpd_pwd.bkup";
inline constexpr const char* all_files[] = {users_file, agent_store, settings_file, users_backup,
                                            store_backup};

}  // namespace bench
