// SPDX-License-Identifier: Apache-2.0
#include "last_error.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics.hpp"

namespace snmpusers {
namespace {

// The outermost Operation's constructor resets every member but `observer`, which is registered
// beforehand and must survive into the operation it waits for. `code` outlives the operation so
// that the caller can still ask for it.
struct ThreadState {
    SNMPUsersError code = SNMPUSERS_ERROR_NONE;
    const char* operation = nullptr;
    int depth = 0;
    unsigned lines = 0;        // printed since the outermost operation began
    char last_line[256] = "";  // the last of them, without its newline
    OperationObserver* observer = nullptr;
    std::vector<std::string> said_once;  // first_time_this_operation's lines
    std::vector<HeldLine> held;          // hold_line's lines
};

// One per thread, so nothing here takes a lock; work handed to another thread would see depth 0
// and no operation there.
thread_local ThreadState this_thread;

}  // namespace

const char* error_text(SNMPUsersError code) {
    // A caller may hand in any int: read it as one, never as an enum value
    // outside the enum's range.
    int value = 0;
    std::memcpy(&value, &code, sizeof value);
    switch (value) {
    case SNMPUSERS_ERROR_NONE:
        return "no error";
    case SNMPUSERS_ERROR_INVALID_ARGUMENT:
        return "invalid argument";
    case SNMPUSERS_ERROR_NO_SUCH_USER:
        return "no such user";
    case SNMPUSERS_ERROR_CASE_CONFLICT:
        return "the user exists with a name that differs only in case";
    case SNMPUSERS_ERROR_NEEDS_PASSWORD:
        return "the change needs a password";
    case SNMPUSERS_ERROR_BUSY:
        return "another change holds the lock";
    case SNMPUSERS_ERROR_IO:
        return "a file could not be opened, read, parsed or written";
    case SNMPUSERS_ERROR_AGENT:
        return "the agent's init script failed";
    case SNMPUSERS_ERROR_PLATFORM:
        return "the controller's platform call failed";
    case SNMPUSERS_ERROR_TOO_SMALL:
        return "the array is too small";
    case SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED:
        return "the agent does not confirm the change";
    case SNMPUSERS_ERROR_EXISTS:
        return "the user exists";
    case SNMPUSERS_ERROR_AGENT_NOT_RUNNING:
        return "the agent is not running";
    }
    // Reached by a value without a case of its own. Each text is a string literal, so the caller
    // may keep the pointer and must not free it.
    return "unknown error";
}

void set_last_error(SNMPUsersError code) { this_thread.code = code; }
SNMPUsersError last_error() { return this_thread.code; }

const char* current_operation() {
    return this_thread.operation != nullptr ? this_thread.operation : "snmpusers";
}

// Keeps the text up to the first newline, cut to fit: of a 300-byte line the first 255 bytes stay
// and the terminator goes to index 255. An empty line still counts.
void count_printed_line(const char* line) {
    ++this_thread.lines;
    const size_t length = strcspn(line, "\n");
    const size_t kept = std::min(length, sizeof this_thread.last_line - 1);
    std::memcpy(this_thread.last_line, line, kept);
    this_thread.last_line[kept] = '\0';
}

// At depth 0 no outermost operation will end and settle the line, so it is refused and the caller
// has to deal with it at once.
bool hold_line(bool to_stderr, std::string_view line) {
    if (this_thread.depth == 0) {
        return false;
    }
    this_thread.held.push_back({to_stderr, std::string(line)});
    return true;
}

std::vector<HeldLine> take_held_lines() { return std::exchange(this_thread.held, {}); }

// Compares whole texts: two notices that differ only in a path are both new. The search is linear,
// which suits a handful of notices per call.
bool first_time_this_operation(std::string_view line) {
    if (this_thread.depth == 0) {
        return true;
    }
    if (std::find(this_thread.said_once.begin(), this_thread.said_once.end(), line) != this_thread.said_once.end()) {
        return false;
    }
    this_thread.said_once.emplace_back(line);
    return true;
}

bool observe_next_operation(OperationObserver* observer) {
    if (this_thread.depth != 0 || this_thread.observer != nullptr) {
        return false;
    }
    this_thread.observer = observer;
    return true;
}

// Compares first, so an observer that was already told, or was refused, cannot remove another one
// that waits.
void stop_observing(const OperationObserver* observer) {
    if (this_thread.observer == observer) {
        this_thread.observer = nullptr;
    }
}

// `outermost_` is read from the depth before the body raises it. A nested operation leaves the
// name alone, so lines go on naming the call the host made.
Operation::Operation(const char* name, SNMPUsersError fallback)
    : previous_name_(this_thread.operation), fallback_(fallback), outermost_(this_thread.depth == 0) {
    ++this_thread.depth;
    if (outermost_) {
        this_thread.operation = name;
        this_thread.code = SNMPUSERS_ERROR_NONE;
        this_thread.lines = 0;
        this_thread.last_line[0] = '\0';
        this_thread.said_once.clear();
        this_thread.held.clear();
    }
}

// Settles while the depth and the name still stand, so that the lines are treated as part of this
// operation.
Operation::~Operation() {
    if (outermost_ && !this_thread.held.empty()) {
        settle_held_lines(true);  // ended without a result: as a failure, its lines are shown
    }
    --this_thread.depth;
    this_thread.operation = outermost_ ? nullptr : previous_name_;
}

// Only -1 is a failure; any other result clears the code.
int Operation::finish(int result) {
    if (!outermost_) {
        return result;
    }
    if (result != -1) {
        this_thread.code = SNMPUSERS_ERROR_NONE;
        settle_held_lines(false);
        return tell_observer(result);
    }
    if (this_thread.code == SNMPUSERS_ERROR_NONE) {
        this_thread.code = fallback_;
    }
    // The code is settled above because its text goes into this line. It is said before the lines
    // are settled, since inside an operation it may itself be held.
    if (this_thread.lines == 0) {
        say("%s: %s\n", current_operation(), error_text(this_thread.code));
    }
    settle_held_lines(true);
    return tell_observer(result);
}

// Judges by the recorded code, not by `result`: a call that returns 0 with a cause recorded still
// shows its lines.
int Operation::finish_keeping_cause(int result) {
    if (!outermost_) {
        return result;
    }
    settle_held_lines(this_thread.code != SNMPUSERS_ERROR_NONE);
    return tell_observer(result);
}

int Operation::tell_observer(int result) {
    // Taken first, so that the observer is told once even if the operation
    // went on to finish again.
    OperationObserver* observer = std::exchange(this_thread.observer, nullptr);
    if (observer != nullptr) {
        // `last_line` points into this thread's buffer, which the next counted line overwrites; an
        // observer that keeps the text must copy it.
        observer->operation_ended(current_operation(), result, this_thread.code, this_thread.last_line);
    }
    return result;
}

}  // namespace snmpusers
