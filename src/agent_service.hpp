// SPDX-License-Identifier: Apache-2.0
// The agent's init script as the library runs it: every action bounded.
#pragma once

#include <chrono>

#include "bounded_child.hpp"

namespace snmpusers {

// How long one action of the init script may run before it is ended:
// "agent:script_timeout_seconds" of the library's settings.
inline constexpr long default_script_timeout_seconds = 60;
std::chrono::seconds script_bound();

struct ScriptRun : ChildRun {
    std::chrono::seconds bound{0};
};

// Runs "/bin/sh /etc/init.d/netsnmp ACTION" within the bound; prints nothing.
ScriptRun run_script(const char* action);
// The one line of an action that did not exit 0 (and the AGENT code).
void say_script_failure(const char* action, const ScriptRun& run);

}  // namespace snmpusers
