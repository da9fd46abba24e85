// SPDX-License-Identifier: Apache-2.0
// The one-line diagnostics of the library. Every text a caller may see is
// here; operations pick theirs by name.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace snmpusers {

// printf to standard output (or error), flushed at once so that the line is
// out before any child process or later output of the caller.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A notice on standard error that the call goes on past (a setting ignored,
// its default used): said once per call however many of its steps give it,
// and not the reason of a failure, so it leaves the operation's own line
// to be printed and recorded.
void say_notice_once(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from a file or the agent, fit for one line: each byte outside
// printable ASCII and each backslash as \xNN.
std::string escaped_text(std::string_view text);

// What a file operation prints when it cannot open, read or write a file.
// Each format takes the path as its only argument.
struct FileMessages {
    const char* open;
    const char* read;
    const char* write;
    bool to_stderr = false;
    // The formats take the operation the caller called (current_operation())
    // before the path.
    bool names_caller = false;

    void open_failed(const char* path) const;
    void read_failed(const char* path) const;
    void write_failed(const char* path) const;
};

namespace messages {

inline constexpr FileMessages init_backup{
    "InitBackupConf: Could not open %s\n", "InitBackupConf: Could not read %s\n",
    "InitBackupConf: Could not write %s\n"};
inline constexpr FileMessages remove_block{
    "DelUserFromSnmpUserConf: Could not open %s\n", "DelUserFromSnmpUserConf: Could not read %s\n",
    "DelUserFromSnmpUserConf: Could not write %s\n"};
inline constexpr FileMessages remove_directive{
    "DelUserFromSnmpUserConf_createUser: Could not open %s\n",
    "DelUserFromSnmpUserConf_createUser: Could not read %s\n",
    "DelUserFromSnmpUserConf_createUser: Could not write %s\n"};
inline constexpr FileMessages remove_directive_scratch{
    "removeCreateUserEntry(): Could not open %s\n", "removeCreateUserEntry(): Could not read %s\n",
    "removeCreateUserEntry(): Could not write %s\n", true};
inline constexpr FileMessages remove_store_lines{
    "DelUserFromSnmpdConf: Could not open %s\n", "DelUserFromSnmpdConf: Could not read %s\n",
    "DelUserFromSnmpdConf: Could not write %s\n"};
inline constexpr FileMessages privacy_switch{
    "ModSnmpdConf: Could not open %s\n", "ModSnmpdConf: Could not read %s\n",
    "ModSnmpdConf: Could not write %s\n"};
inline constexpr FileMessages add_user{
    "AddSNMPuser: Could not open %s\n", "AddSNMPuser: Could not read %s\n",
    "AddSNMPuser: Could not write %s\n"};

// The settings file as a step of an add or a delete.
// The settings file as a step of an add or a delete, named after the
// operation the caller called.
inline constexpr FileMessages set_settings{"%s: Could not read %s\n", "%s: Could not read %s\n",
                                           "%s: Could not write %s\n", false, true};
inline constexpr FileMessages remove_settings = set_settings;
inline constexpr const char* link_not_followed =
    "%s is a symbolic link that leads into a directory others can write: not changed\n";

inline constexpr const char* settings_append_open =
    "Could not open %s config file to write values\n";
inline constexpr const char* settings_default_open =
    "Could not open %s config file to write defaults with default values\n";
inline constexpr const char* settings_write = "%s: Could not write %s\n";
inline constexpr const char* settings_read = "%s: Could not read %s\n";
// The same naming the line to blame: its number and (escaped) text.
inline constexpr const char* settings_read_line = "%s: Could not read %s: line %zu is no INI line: %s\n";
inline constexpr const char* settings_write_line =
    "%s: Could not write %s: line %zu would not read back as written: %s\n";
inline constexpr const char* settings_open = "%s: Could not open %s\n";

// The formats below that start with "%s: " take the name of the operation
// the caller called (current_operation()) first.
inline constexpr const char* invalid_user_name = "%s: invalid user name\n";
inline constexpr const char* invalid_password = "%s: invalid password\n";
inline constexpr const char* nothing_to_compare =
    "%s: %s has no createUser line with a password or master key to compare\n";
inline constexpr const char* password_is_user_name = "%s: the password is the user name\n";
inline constexpr const char* invalid_code = "%s: invalid %s code %d\n";
inline constexpr const char* no_such_user = "%s: no such user %s\n";
inline constexpr const char* user_exists = "%s: %s exists\n";
inline constexpr const char* short_password =
    "When SNMP is enabled minimum password length must be 8\n";
inline constexpr const char* auth_change_needs_password =
    "%s: changing the authentication protocol needs a password\n";
inline constexpr const char* case_conflict = "%s: %s differs only in case from another user's name\n";
inline constexpr const char* no_keys = "%s: could not derive the keys\n";
inline constexpr const char* privacy_key_needs_password =
    "%s: the agent holds no key long enough for this privacy protocol; changing to it needs a password\n";
inline constexpr const char* privacy_keys_would_be_lost =
    "%s: the change would drop the only keys the agent holds for the user; it needs a password\n";
inline constexpr const char* priv_password_without_privacy =
    "%s: a privacy password needs a privacy protocol\n";
inline constexpr const char* priv_password_without_password =
    "%s: a privacy password needs the authentication password\n";
inline constexpr const char* invalid_protocols = "AddSNMPuser: invalid encryption option\n";
inline constexpr const char* buffer_overflow = "Buffer Overflow %s %d %s\n";
inline constexpr const char* source_unit = "SNMPApi";

}  // namespace messages
}  // namespace snmpusers
