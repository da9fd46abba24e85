// SPDX-License-Identifier: Apache-2.0
// The service's D-Bus errors and the library codes they stand for.
#pragma once

#include <string>

#include "snmpusers.h"

namespace snmpusersd::errors {

inline constexpr const char* user_name_exists = "org.snmpusers.Users1.Error.UserNameExists";
inline constexpr const char* user_name_does_not_exist = "org.snmpusers.Users1.Error.UserNameDoesNotExist";
inline constexpr const char* invalid_argument = "org.snmpusers.Users1.Error.InvalidArgument";
inline constexpr const char* case_conflict = "org.snmpusers.Users1.Error.CaseConflict";
inline constexpr const char* busy = "org.snmpusers.Users1.Error.Busy";
inline constexpr const char* not_allowed = "org.snmpusers.Users1.Error.NotAllowed";
inline constexpr const char* agent_not_running = "org.snmpusers.Users1.Error.AgentNotRunning";
inline constexpr const char* not_confirmed = "org.snmpusers.Users1.Error.NotConfirmed";
inline constexpr const char* io = "org.snmpusers.Users1.Error.IO";

// The library's lines go to the service's log, and the last one of a failed
// call becomes its error's text; once, at start.
void route_library_lines();
// Before each job on the worker: lines of earlier calls say nothing of it.
void forget_library_lines();

// The error a failed library call answers with.
const char* name_of(SNMPUsersError code);
// The failed call's own line ("SNMPCreateUser: alice exists"), or, when
// it said none, "OPERATION: the code's text".
std::string text_of(const char* operation, SNMPUsersError code);

}  // namespace snmpusersd::errors
