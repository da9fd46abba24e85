// SPDX-License-Identifier: Apache-2.0
#include "errors.hpp"

#include <cstdio>
#include <utility>

namespace snmpusersd::errors {
namespace {

// The library's last line on this thread since the job began: a failed
// call's last line says why, in the library's words.
thread_local std::string last_line;

void remember_line(const char* operation, const char* line, void*) {
    last_line = line;
    // Every line also reaches the service's log (the journal under systemd).
    std::fprintf(stderr, "snmpusersd: %s: %s\n", operation, line);
}

}  // namespace

void route_library_lines() { SNMPUsersSetDiagnosticHandler(remember_line, nullptr); }

void forget_library_lines() { last_line.clear(); }

const char* name_of(SNMPUsersError code) {
    switch (code) {
    case SNMPUSERS_ERROR_INVALID_ARGUMENT:
    case SNMPUSERS_ERROR_NEEDS_PASSWORD:
        return invalid_argument;
    case SNMPUSERS_ERROR_NO_SUCH_USER:
        return user_name_does_not_exist;
    case SNMPUSERS_ERROR_CASE_CONFLICT:
        return case_conflict;
    case SNMPUSERS_ERROR_BUSY:
        return busy;
    case SNMPUSERS_ERROR_EXISTS:
        return user_name_exists;
    case SNMPUSERS_ERROR_AGENT_NOT_RUNNING:
        return agent_not_running;
    // The files hold the change; the agent's script failed, or the agent
    // answered otherwise than the files say.
    case SNMPUSERS_ERROR_AGENT:
    case SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED:
        return not_confirmed;
    default:
        return io;
    }
}

std::string text_of(const char* operation, SNMPUsersError code) {
    if (!last_line.empty()) {
        return std::exchange(last_line, std::string());
    }
    return std::string(operation) + ": " + SNMPUsersErrorText(code);
}

}  // namespace snmpusersd::errors
