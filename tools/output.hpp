// SPDX-License-Identifier: Apache-2.0
// What the tool prints: its own lines, the exit status, the users as text
// and as JSON documents.
#pragma once

#include <snmpusers.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace snmpusers_tool {

// Fields stay in the order they are written in, the order the schema lists them.
using json = nlohmann::ordered_json;

// The exit table of every command (see --help); "agent status" uses the LSB
// status codes.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;
inline constexpr int exit_no_such_user = 3;
inline constexpr int exit_busy = 4;
inline constexpr int exit_not_in_force = 5;  // saved, but the agent does not hold it yet
inline constexpr int exit_exists = 9;
inline constexpr int exit_not_permitted = 10;

// The exit status of a library error code: input it refused is bad usage,
// as on the command line. The one mapping every command uses.
int exit_status_of(SNMPUsersError code);

// exit_status_of the library's last error, which is remembered for the
// --json error document.
int exit_after_failure();

// The table of exit statuses as --help and the man page give it.
extern const char* const exit_status_table;

// Operator-given or file text made safe for a terminal: non-printing bytes
// as \xNN, a backslash doubled.
std::string printable(std::string_view text);

// One line on stderr: "snmpusers: <context>: <message>".
void fail(const std::string& context, const std::string& message);
// The audit line of a change the tool refused before it called the library
// (a password it would not pass on, a command line it would not run, a user
// without root): syslog, LOG_AUTHPRIV and LOG_NOTICE, as the library's own,
// with the last fail() message as the reason. `name` may be empty.
void audit_refusal(const std::string& command, const std::string& name, int exit_status);
// One line on stderr: "snmpusers: <context>: warning: <message>".
void warn(const std::string& context, const std::string& message);

// Sends the library's diagnostic lines, its failures' and its warnings, to
// standard error as they are said: an operator sees every one, and standard
// output holds only what the command shows.
void show_library_lines();

// For the run of a command with --json: the library's standard output is
// standard error, and the document goes to the real standard output.
class LibraryLinesToStderr {
public:
    LibraryLinesToStderr();
    ~LibraryLinesToStderr();
    LibraryLinesToStderr(const LibraryLinesToStderr&) = delete;
    LibraryLinesToStderr& operator=(const LibraryLinesToStderr&) = delete;
};

// Writes the document with its schema version; with `secret` every copy
// the tool made of its strings is cleared afterwards. Bytes that are not
// UTF-8 become U+FFFD. The exit status.
int emit(json content, bool secret = false);

// With --json: after a command that failed without a document, the one
// object {"error": {name, number, text}} of its failure on standard output.
// Does nothing when a document was written.
void emit_failure(int exit_status);

// A name as a JSON string: bytes that are not UTF-8 become U+FFFD, and
// then `hex_key` beside it holds the agent's hex form of the bytes (0x...).
void put_name(json& object, const char* key, const char* hex_key, const std::string& name);

// ---- Users ----------------------------------------------------------------

std::string name_of(const SNMPUserRecord& r);
bool has(const SNMPUserRecord& r, uint32_t flag);
// The name as it is shown: made printable, unless the library gives it
// escaped already (a name with a zero byte).
std::string shown_name(const SNMPUserRecord& r);

json user_json(const SNMPUserRecord& r);
// "user    alice" and the lines after it, as show prints them.
void print_user(const SNMPUserRecord& r);
// The table list prints; "no users" for none.
void print_user_table(const std::vector<SNMPUserRecord>& users);

}  // namespace snmpusers_tool
