// SPDX-License-Identifier: Apache-2.0
// The calling thread's last error, and the exported operation it is running.
//
// The code is the library's only state between calls. Each exported
// operation runs inside an Operation: it starts with SNMPUSERS_ERROR_NONE, the
// places that know why something fails record the cause beside the line they
// print, and at the end a success clears the code again, while a -1 that no
// step explained gets the operation's fallback code and one line naming it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// The last one is kept (cut to a few hundred bytes) as the reason of a
// failure that an observer reports.
void count_printed_line(const char* line);

// A line said while no handler was set, held until the outermost operation
// ends (diagnostics.hpp says where it goes then).
struct HeldLine {
    bool to_stderr = false;
    std::string text;  // with its newline
};
// Holds `line` for the current outermost operation; false, and nothing
// held, outside any operation.
bool hold_line(bool to_stderr, std::string_view line);
// The lines held so far, in the order they were said; none are held after.
std::vector<HeldLine> take_held_lines();

// True the first time `line` is offered during the current outermost
// operation, false after: a notice that several steps of one call would
// each give (a setting ignored) is said once per call. Outside any
// operation every line is new.
bool first_time_this_operation(std::string_view line);

// Told once how the outermost operation of its thread ended: the audit trail
// (audit.hpp) is one. `last_line` is the last line the operation printed,
// without its newline ("" when it printed none).
class OperationObserver {
public:
    virtual void operation_ended(const char* operation, int result, SNMPUsersError code,
                                 const char* last_line) noexcept = 0;

protected:
    OperationObserver() = default;
    ~OperationObserver() = default;
};

// Makes `observer` the one told how the next outermost Operation of this
// thread ends. False, and nothing changes, when an operation is already
// running (the call is nested in another, which speaks for both) or another
// observer waits. The observer must stay alive until it is told, or until it
// calls stop_observing.
bool observe_next_operation(OperationObserver* observer);
void stop_observing(const OperationObserver* observer);

class Operation {
public:
    // `fallback` is the code of a -1 that nothing recorded a cause for.
    explicit Operation(const char* name, SNMPUsersError fallback = SNMPUSERS_ERROR_IO);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Settles the code for `result` and returns it: 0 clears it; -1 keeps the
    // recorded cause (or takes the fallback) and makes sure one line was
    // printed. Then the observer, if one waits, is told. A nested Operation
    // (an exported call made from inside another) leaves all of it to the
    // outer one.
    int finish(int result);
    // For an operation whose result carries no failure (SNMPGetUser): the
    // recorded cause stays, whatever the result.
    int finish_keeping_cause(int result);

private:
    int tell_observer(int result);

    const char* previous_name_;
    SNMPUsersError fallback_;
    bool outermost_;
};

}  // namespace snmpusers
