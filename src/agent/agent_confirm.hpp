// SPDX-License-Identifier: Apache-2.0
// Asking the running agent whether it enforces what the files say, as each
// changed user and with the keys that user's createUser directive gives.
//
// What each name must give follows from the files:
//   - a directive, a rouser/rwuser line, and a settings section whose status
//     is not 0: an authenticated response of any kind to a GET of sysUpTime.0
//     (a value, or an error status) with the directive's keys and protocols;
//     a user without authentication, a noAuthNoPriv response;
//   - a directive without a user line, or a section with status 0: refused,
//     by access control (a response with an error status) or as unknown;
//   - no directive and no store line: an "unknown user name" report;
//   - anything else (a store line without a directive, keys the library
//     cannot read, a directive for another engine): nothing to ask.
// A wrong-digest, unknown-user or decryption report, or no answer, never
// confirms keys.
//
// The asking is done by a private helper program over net-snmp's own
// library (see snmpusers_confirm.c), which the library runs with the keys on
// its standard input: the caller's process never carries net-snmp's state.
#pragma once

#include <string>
#include <vector>

namespace snmpusers::confirm {

enum class Outcome {
    confirmed,      // every name gave what the files say
    not_confirmed,  // the agent answered, but some name did not
    agent_silent,   // the agent does not answer at all
    failed,         // the helper could not be run or read (line printed)
};

struct Result {
    Outcome outcome = Outcome::failed;
    std::string first_unconfirmed;  // a name that did not give what it must
};

// Asks the agent at the address of "agent:address" about every name.
Result confirm_users(const std::vector<std::string>& names);

}  // namespace snmpusers::confirm
