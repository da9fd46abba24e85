// SPDX-License-Identifier: Apache-2.0
// The calling thread's last error, and the exported operation it is running.
//
// The code is the library's only state between calls. Each exported
// operation runs inside an Operation: it starts with SNMPUSERS_ERROR_NONE, the
// places that know why something fails record the cause beside the line they
// print, and at the end a success clears the code again, while a -1 that no
// step explained gets the operation's fallback code and one line naming it.
#pragma once

#include "snmpusers.h"

namespace snmpusers {

// Records why the current operation fails; a later cause replaces an earlier
// one, since the operation may have gone on past the first.
void set_last_error(SNMPUsersError code);
SNMPUsersError last_error();
// SNMPUsersErrorText: any int the caller hands in is read as an int.
const char* error_text(SNMPUsersError code);

// The exported operation this thread is running, for diagnostics that name
// the operation the caller called ("snmpusers" outside any).
const char* current_operation();

// Counted by the diagnostics: lines printed during the current operation.
void count_printed_line();

class Operation {
public:
    // `fallback` is the code of a -1 that nothing recorded a cause for.
    explicit Operation(const char* name, SNMPUsersError fallback = SNMPUSERS_ERROR_IO);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Settles the code for `result` and returns it: 0 clears it; -1 keeps the
    // recorded cause (or takes the fallback) and makes sure one line was
    // printed. A nested Operation (an exported call made from inside another)
    // leaves both to the outer one.
    int finish(int result);
    // For an operation whose result carries no failure (SNMPGetUser): the
    // recorded cause stays, whatever the result.
    int finish_keeping_cause(int result);

private:
    const char* previous_name_;
    SNMPUsersError fallback_;
    bool outermost_;
};

}  // namespace snmpusers
