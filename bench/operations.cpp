// SPDX-License-Identifier: Apache-2.0
#include "operations.hpp"

#include "snmpusers.h"

namespace bench {

// Maps an operation's key to one library call on the target user and returns 0 for success. Most
// branches pass on the library's own result, while get and find also check what was read. Those
// checks expect the target as user_at made it, so the files must be put back after an operation
// that changes or deletes it.
int run_operation(const Operation& op, const std::string& target) {
    const std::string key = op.key;
    const char* name = target.c_str();
    // The target is read-write, SHA and AES.
    if (key == "add_new") {
        return SNMPAddUser("benchnew1", "benchpass1", SNMP_ACCESS_READ_WRITE, SNMP_AUTH_SHA, SNMP_PRIV_AES);
    }
    if (key == "readd") {
        // Access and protocols equal the target's present ones, so only the password differs.
        return SNMPAddUser(name, "changedpass1", SNMP_ACCESS_READ_WRITE, SNMP_AUTH_SHA, SNMP_PRIV_AES);
    }
    if (key == "change") {
        // Read-only and DES: the access block is rewritten, the store and the
        // directive switch privacy.
        return SNMPAddUser(name, "", SNMP_ACCESS_READ_ONLY, SNMP_AUTH_SHA, SNMP_PRIV_DES);
    }
    if (key == "delete") {
        return SNMPDelUser(name);
    }
    if (key == "get") {
        // Starting from zero means a call that fills in nothing fails the check below, as status
        // must be 1, the value settings_section writes for a user.
        unsigned char status = 0, access = 0, auth = 0, priv = 0;
        SNMPGetUser(name, &status, &access, &auth, &priv);
        return status == 1 && access == SNMP_ACCESS_READ_WRITE ? 0 : -1;
    }
    if (key == "find") {
        SNMPUserRecord record{};
        if (SNMPFindUser(name, &record) != 0) {
            return -1;
        }
        // Finding the record is not enough: a user flagged as inconsistent also counts as a
        // failure.
        return record.access == SNMP_ACCESS_READ_WRITE && (record.flags & SNMP_USER_INCONSISTENT) == 0 ? 0 : -1;
    }
    if (key == "backup") {
        return InitBackupConf();
    }
    if (key == "privacy") {
        // SHA is what the target already has, so the change is from AES to DES.
        return ModUserSnmpdConf(name, SNMP_SELECT_AUTH_SHA, SNMP_SELECT_PRIV_DES);
    }
    if (key == "del_block") {
        return DelUserFromSnmpUserConf(name);
    }
    if (key == "del_store") {
        return DelUserFromSnmpdConf(name);
    }
    if (key == "set_settings") {
        return SetSNMPConfig(name, SNMP_USER_SETTINGS(SNMP_STATUS_ENABLED, SNMP_ACCESS_READ_ONLY, SNMP_AUTH_SHA,
                                                      SNMP_PRIV_DES));
    }
    if (key == "del_settings") {
        return DelFromSNMPConfig(name);
    }
    return -1;
}

}  // namespace bench
