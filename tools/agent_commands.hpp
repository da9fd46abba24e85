// SPDX-License-Identifier: Apache-2.0
// The agent: its init script run through the library, with the script's
// lines kept out of the way unless asked for or needed, and the apply that
// follows every change.
#pragma once

#include "cli.hpp"

namespace snmpusers_tool {

// With -v the init script's lines are shown also when it succeeds.
void show_init_script_lines(bool shown);

// Runs a library call that runs the init script. What the script and the
// library print meanwhile is shown only when `failed` says the result is a
// failure (or with -v); the result is the call's.
int run_agent_step(int (*call)(), bool (*failed)(int) = nullptr);

// Whether the agent runs, by its init script's LSB status.
enum class AgentState { running, stopped, unknown };
AgentState agent_state();

// After a change in the files: brings the running agent in line with them
// (SNMPApplyUsers), so that no SET undoes the change, or with --no-apply
// says how to. The exit status of the whole command.
int apply_change(const char* context, const Args& args);
// What the tool says of an apply's result (run_agent_step(SNMPApplyUsers)),
// and its exit status.
int apply_result(const char* context, int result);

inline constexpr const char* apply_reminder = "not applied to the agent yet: snmpusers agent apply\n";

}  // namespace snmpusers_tool
