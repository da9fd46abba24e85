// SPDX-License-Identifier: Apache-2.0
// The fixed paths of the controller's files, in one place.
#pragma once

namespace snmpusers::paths {

inline constexpr const char* users_file = "/conf/snmp_users.conf";
inline constexpr const char* agent_store = "/conf/snmp/snmpd.conf";
inline constexpr const char* settings_file = "/conf/snmpcfg.conf";
// The library's own settings (library_settings.hpp).
inline constexpr const char* library_settings = "/conf/libsnmpusers.conf";
inline constexpr const char* users_backup = "/var/tmp/snmpd.bkup";
inline constexpr const char* store_backup = "/var/tmp/snmpd_pwd.bkup";
// removeCreateUserEntry's scratch files: this prefix and random hex digits.
inline constexpr const char* users_scratch_prefix = "/var/.#snmp_users.conf.tmp.";
// On tmpfs: the names changed since the last confirmed apply, and the mark
// an apply leaves while it has the agent stopped.
inline constexpr const char* changed_users = "/run/snmpusers.changed";
inline constexpr const char* apply_marker = "/run/snmpusers.apply-interrupted";
// On tmpfs too: the user an erase is committing (a kill leaves it for the
// next call to finish), and the users erased whom the next apply makes the
// running agent forget.
inline constexpr const char* erase_marker = "/run/snmpusers.erase-interrupted";
inline constexpr const char* erased_users = "/run/snmpusers.erased";
inline constexpr const char* init_script = "/etc/init.d/netsnmp";
inline constexpr const char* shell = "/bin/sh";

}  // namespace snmpusers::paths
