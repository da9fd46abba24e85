// SPDX-License-Identifier: Apache-2.0
// The one-line diagnostics of the library. Every text a caller may see is
// here; operations pick theirs by name.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace snmpusers {

// Where a line goes. With the host's handler set (set_diagnostic_handler),
// every line goes there at once, with the name of the exported operation the
// caller called. Without one, a line said during an operation waits for its
// outcome: a call that fails prints its lines on standard output (or error)
// as they were said; a call that succeeds prints nothing, and its lines go to
// syslog as warnings (see settle_held_lines). Outside any operation a line is
// printed at once.

using DiagnosticHandler = void (*)(const char* operation, const char* line, void* context);

// The host's handler and its context, replaced together; nullptr restores
// standard output. Safe from any thread: a line in flight uses the pair that
// was set when it was said.
void set_diagnostic_handler(DiagnosticHandler handler, void* context);

// A line of the operation, printf-formatted, for standard output (say) or
// standard error (say_error) as above.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A notice that the call goes on past (a setting ignored, its default used,
// a bad lock file replaced): to the handler, or to syslog, never to standard
// output or error, whatever the call's outcome; never the reason of a
// failure, so it leaves the operation's own line to be printed and recorded.
void say_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, said once per call however many of its steps give it.
void say_notice_once(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output the caller asked for (the init script's, SNMPUsersShowScriptOutput):
// on standard output at once, whatever the call's outcome or the handler.
void print_requested(std::string_view text);
// Text that others print (iniparser) passed on as notices, one per line.
void pass_on_notice(std::string_view text);

// Called by the outermost operation as it ends: the lines it held are printed
// when it failed, and sent to syslog as warnings when it succeeded.
void settle_held_lines(bool failed);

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
