// SPDX-License-Identifier: Apache-2.0
// A realistic controller for the reliability tests: a dozen users in every
// file, the file systems laid out as on the controller (/conf and /var on
// separate file systems), and the checks the sweeps share.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_injector.hpp"
#include "harness.hpp"

namespace controller {

// True when SNMPUSERS_RELIABILITY_QUICK is set (tools/run-tests sets it for
// the sanitizer pass): the sweeps then sample where they otherwise try
// everything, and say so.
bool quick();

// Mounts a fresh tmpfs on /conf and on /var (once per process): the two are
// different file systems on the controller, so moveFile copies across.
// `conf_options` are tmpfs mount options for /conf (e.g. "size=64k").
void mount_file_systems(const char* conf_options = "size=16m");

// Writes the users file, the store and the settings file of twelve users,
// and old backups. `padding` adds that many bytes of comment lines to each
// live file (to make them span several pages).
void write_realistic_files(size_t padding = 0);

// The five files the library writes, by path; absent ones are nullopt.
struct State {
    std::map<std::string, std::optional<std::string>> files;
    bool operator==(const State&) const = default;
    bool operator<(const State& other) const { return files < other.files; }
};
State capture();
void restore(const State& state);
std::string describe(const State& state);
inline const std::vector<std::string>& live_files() {
    static const std::vector<std::string> paths = {harness::users_file, harness::agent_store,
                                                   harness::settings_file};
    return paths;
}

// Temporary files anywhere the library writes (".#*" in /conf, /conf/snmp,
// /var/tmp, /var; the scratch file).
std::vector<std::string> leftovers();
// Open descriptors with what they point to.
std::vector<std::string> open_descriptors();

// The agent's reading of a line (net-snmp's copy_nword and skip_white): a
// token that starts with a quote runs to the matching quote, a backslash
// takes the next character literally, white space ends an unquoted token, a
// '#' where a token would start ends the line.
struct AgentToken {
    std::string value;
    bool quoted;
};
std::vector<AgentToken> agent_tokens(std::string_view line);
// Every line of a file as the agent reads it, lines without tokens left out.
std::vector<std::vector<std::string>> agent_view(const std::string& text);
// A settings file as iniparser reads it: "section:key" -> value.
std::optional<std::map<std::string, std::string>> ini_view(const std::string& text);
// Equal as the agent and iniparser read them (empty lines and INI layout do
// not count).
bool same_meaning(const State& a, const State& b);

// An operation run on the realistic controller.
struct Operation {
    std::string name;
    std::function<int()> call;
    // The files it replaces, in the commit order docs/reliability.md gives
    // for it ("The states an operation may leave"): wherever it stops, the
    // files before that point hold their new content and the ones after it
    // their old. Empty for an operation that changes no file.
    std::vector<std::string> order;
    bool backs_up;            // a result of 0 includes fresh backups
    bool snapshots_optional;  // goes on without a snapshot it cannot write
    // What the last call handed back beyond its result (the list's records),
    // for "0 means the right answer"; empty when there is nothing.
    std::function<std::string()> answer = {};
    bool changes_files() const { return !order.empty(); }
};
// The operations that change files.
const std::vector<Operation>& operations();
// Those and the ones that only read or drive the agent under the lock
// (SNMPListUsers, TavrinSNMPRestart), for the fault and crash sweeps.
const std::vector<Operation>& swept_operations();

// The fake init script the realistic controller has: the agent is stopped,
// every action succeeds, and a restart records its end.
inline constexpr const char* init_script = "/etc/init.d/netsnmp";
void write_stopped_agent_script();

// What a call did.
struct Outcome {
    int result = 0;
    std::string out;  // stdout and stderr together
};
// Runs the operation with its output captured; with a plan, the fault
// injector counts (and fails) its calls.
Outcome run(const Operation& op, const faults::Plan* plan = nullptr);

// An operation run once without faults on the realistic controller: the
// states the five files pass through (after every call that changed one of
// them, the state before first) and the calls it made.
struct CleanRun {
    const Operation* op = nullptr;
    State before, after;
    std::vector<State> states;
    std::vector<std::string> calls;
    std::vector<faults::Call> records;  // the same calls with their results
    std::string answer;                 // op.answer() after the clean run
    int result = 0;
    // Whether `s` is a state the operation's documented commit order allows:
    // every file holds its content before or after the clean run, and the
    // files that hold the new content come first in the order. With
    // `skipped_snapshots`, a snapshot may also be missing while later files
    // changed (the change went on without it after its write failed).
    bool allows(const State& s, bool skipped_snapshots) const;
    // The states of the clean run itself that the order does not allow: the
    // order in the docs and the code's own order disagree.
    std::vector<std::string> order_problems() const;
    // Which of before/after each file is in, for messages.
    std::string classify(const State& s) const;
};
CleanRun clean_run(const Operation& op, size_t padding = 0);

// The checks after a run that may have failed: a result of 0 or -1, the
// files in a state the commit order allows (snapshots may be skipped), 0
// only with the whole change on disk and the clean run's answer, -1 only with a diagnostic, no temporary file left except
// where `refused` says its unlink failed, the same open descriptors as
// `descriptors_before`. Gives the problems found.
std::vector<std::string> verify(const Operation& op, const CleanRun& clean, const Outcome& r, const State& after,
                                const std::vector<std::string>& descriptors_before,
                                const std::vector<std::string>& refused = {});

}  // namespace controller
