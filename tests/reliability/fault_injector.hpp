// SPDX-License-Identifier: Apache-2.0
// Counts the file-system calls a test program makes through libc and makes
// a chosen one fail, or kills the process just before it.
//
// The wrappers are defined in the test program itself (the program exports
// its symbols), so they come first in the symbol lookup of every shared
// library: the calls libsnmpusers, its platform library and iniparser make
// through their PLT land here. glibc's internal calls (fopen's open, fgets's
// read) do not, which is why the stdio functions iniparser uses are wrapped
// too. Nothing is counted or failed until start() and after stop().
#pragma once

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace faults {

enum class Action {
    count,        // only count
    fail_once,    // call `at` fails with `error`, later calls go through
    fail_from,    // call `at` and every later one fail with `error`
    kill_before,  // SIGKILL just before call `at` (it never runs)
    torn_write,   // if call `at` writes, half of it is written, then SIGKILL
};

struct Plan {
    Action action = Action::count;
    long at = 0;  // 1-based index of the call
    int error = EIO;
};

// Resets the count and the log and starts counting under `plan`.
void start(Plan plan = {});
// Stops counting; returns the number of calls counted.
long stop();

// One entry per counted call, e.g. "fsync(/conf/.#snmpcfg.conf.1a2b...)".
const std::vector<std::string>& calls();

// The same calls as records: the file or directory each one acts on (a name
// given relative to a directory descriptor is joined to that directory's
// path) and what it returned.
struct Call {
    std::string name;   // "fsync", "rename", "renameat", "write", ...
    std::string path;   // what the call acts on; for a rename, the source
    std::string path2;  // the destination of a rename, else empty
    long result = -1;   // -1 also when the plan failed the call
};
const std::vector<Call>& call_records();
// True once the plan's fault has been applied.
bool injected();
// Paths whose unlink was refused by the plan: a temporary file may stay
// behind there, as nothing can remove a file once unlink fails.
const std::vector<std::string>& refused_unlinks();

// Called after every counted call, with counting suspended: for recording
// the states the files pass through. An empty function removes it.
void after_each_call(std::function<void()> hook);

// When set, the count is also kept at *counter (e.g. in memory shared with a
// parent process that kills this one at random).
void share_counter(volatile long* counter);

// Replaces getrandom: the function fills the buffer and returns its result
// as getrandom would. An empty function restores the real one.
void replace_getrandom(std::function<long(void* buffer, size_t length, unsigned flags)> fake);

// Suspends counting while alive (for test code that runs while armed).
class Suspend {
public:
    Suspend();
    ~Suspend();
    Suspend(const Suspend&) = delete;
    Suspend& operator=(const Suspend&) = delete;
};

}  // namespace faults
