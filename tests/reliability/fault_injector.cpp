// SPDX-License-Identifier: Apache-2.0
#include "fault_injector.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace faults {
namespace {

// faults_decide hands these to the wrappers as a plain int, so the values are part of that
// interface.
enum { pass = 0, fail = 1, torn = 2 };

// counted_last links a faults_decide call to the faults_done that follows it; suspended is a
// depth, so Suspend objects can nest. start() leaves hook, shared and getrandom as they are: they
// last until their own setter replaces them.
struct State {
    bool armed = false;
    int suspended = 0;
    bool counted_last = false;
    Plan plan;
    long count = 0;
    bool injected = false;
    std::vector<std::string> log;
    std::vector<faults::Call> records;
    std::vector<std::string> refused;
    std::map<int, std::string> fd_paths;
    std::function<void()> hook;
    volatile long* shared = nullptr;
    std::function<long(void*, size_t, unsigned)> getrandom;
};

State& state() {
    static State* s = new State;  // never destroyed: wrappers may run during exit
    return *s;
}

std::string fd_text(int fd) {
    if (fd == AT_FDCWD) {
        return "";
    }
    auto& s = state();
    auto it = s.fd_paths.find(fd);
    return it != s.fd_paths.end() ? it->second : "fd " + std::to_string(fd);
}

// What `path` names, given relative to the directory behind `fd`; the
// file behind `fd` when there is no path.
std::string resolve(int fd, const char* path) {
    // If descriptor 5 was opened as /conf, path "a" gives "/conf/a", while an absolute path wins
    // over the descriptor. A descriptor not opened since start() reads as "fd 5".
    std::string where = fd >= 0 || fd == AT_FDCWD ? fd_text(fd) : "";
    if (path != nullptr) {
        where = where.empty() || path[0] == '/' ? path : where + "/" + path;
    }
    return where;
}

std::string describe(const char* call, const std::string& where, const char* path2) {
    std::string text = std::string(call) + "(" + where;
    if (path2 != nullptr) {
        text += std::string(", ") + path2;
    }
    return text + ")";
}

bool is_rename(const char* call) { return std::strncmp(call, "rename", 6) == 0; }

}  // namespace

void start(Plan plan) {
    auto& s = state();
    s.plan = plan;
    s.count = 0;
    s.injected = false;
    s.log.clear();
    s.records.clear();
    s.refused.clear();
    s.fd_paths.clear();
    s.armed = true;
}

// The log and the records stay readable until the next start().
long stop() {
    auto& s = state();
    s.armed = false;
    return s.count;
}

const std::vector<std::string>& calls() { return state().log; }
const std::vector<Call>& call_records() { return state().records; }
bool injected() { return state().injected; }
const std::vector<std::string>& refused_unlinks() { return state().refused; }
void after_each_call(std::function<void()> hook) { state().hook = std::move(hook); }
void share_counter(volatile long* counter) { state().shared = counter; }
void replace_getrandom(std::function<long(void*, size_t, unsigned)> fake) {
    state().getrandom = std::move(fake);
}

Suspend::Suspend() { ++state().suspended; }
Suspend::~Suspend() { --state().suspended; }

}  // namespace faults

using faults::Action;
using faults::state;

extern "C" int faults_decide(const char* call, int fd, const char* path, const char* path2, int* error) {
    auto& s = state();
    // Cleared first, so that faults_done skips a call that was not counted.
    s.counted_last = false;
    if (!s.armed || s.suspended > 0) {
        return faults::pass;
    }
    int saved = errno;
    // Keeps wrapped calls made by this bookkeeping from being counted in turn.
    faults::Suspend quiet;
    s.counted_last = true;
    long n = ++s.count;
    if (s.shared != nullptr) {
        *s.shared = n;
    }
    std::string where = faults::resolve(fd, path);
    std::string what = faults::describe(call, where, path2);
    s.log.push_back(what);
    // A rename's destination is resolved once the call is done, against the
    // destination's own directory descriptor.
    s.records.push_back({call, where, path2 != nullptr ? path2 : "", -1});
    errno = saved;
    const auto& plan = s.plan;
    // With at = 3, fail_from hits calls 3, 4, 5 and on, the other actions call 3 only. The default
    // at = 0 never equals n, which starts at 1.
    bool hit = plan.action == Action::fail_from ? n >= plan.at : n == plan.at;
    if (!hit) {
        return faults::pass;
    }
    switch (plan.action) {
    case Action::count:
        return faults::pass;
    case Action::kill_before:
        raise(SIGKILL);
        return faults::pass;
    case Action::torn_write:
        // Only a call named exactly write can be torn; any other is killed before it runs.
        if (std::strcmp(call, "write") == 0) {
            return faults::torn;
        }
        raise(SIGKILL);
        return faults::pass;
    case Action::fail_once:
    case Action::fail_from:
        break;
    }
    s.injected = true;
    *error = plan.error;
    // The prefix takes in unlinkat. "unlink(/conf/x)" has 15 characters with the bracket at 6, so
    // 7 characters from position 7 are kept: "/conf/x".
    if (std::strncmp(call, "unlink", 6) == 0) {
        // The full path, as the tests look for leftovers by path.
        s.refused.push_back(what.substr(what.find('(') + 1, what.size() - what.find('(') - 2));
    }
    return faults::fail;
}

// Takes the result of the call that faults_decide let through or refused. For an open, fd is the
// new descriptor; for a rename, fd and path name the destination.
extern "C" void faults_done(const char* call, int fd, const char* path, long result) {
    auto& s = state();
    if (!s.counted_last) {
        return;
    }
    s.counted_last = false;
    int saved = errno;
    {
        faults::Suspend quiet;
        bool opens = std::strncmp(call, "open", 4) == 0 || std::strcmp(call, "memfd_create") == 0 ||
                     std::strcmp(call, "fopen") == 0;
        faults::Call& record = s.records.back();
        record.result = result;
        if (faults::is_rename(call)) {
            record.path2 = faults::resolve(fd, path);
        }
        if (opens && result >= 0 && fd >= 0 && path != nullptr) {
            s.fd_paths[fd] = record.path;
        } else if ((std::strcmp(call, "close") == 0 || std::strcmp(call, "fclose") == 0) && fd >= 0) {
            // Forgotten even when the close failed, as the number may be reused for another file.
            s.fd_paths.erase(fd);
        }
        // The hook runs under quiet, and errno is put back after it, so the caller sees the real
        // call's error.
        if (s.hook) {
            s.hook();
        }
    }
    errno = saved;
}

extern "C" long faults_getrandom(void* buffer, size_t length, unsigned flags, int* handled) {
    auto& s = state();
    // Independent of start() and stop(): a replacement answers while nothing is armed too.
    if (!s.getrandom) {
        *handled = 0;
        return 0;
    }
    *handled = 1;
    return s.getrandom(buffer, length, flags);
}
