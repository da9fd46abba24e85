// SPDX-License-Identifier: Apache-2.0
// The commands that refuse a user and let it in again: disable, enable.
#include <snmpusers.h>

#include <cstdio>
#include <string>

#include "agent_commands.hpp"
#include "cli.hpp"
#include "output.hpp"

namespace snmpusers_tool {
namespace {

// The library writes the user's SNMPStatus, keeping its other settings;
// the apply then gives a disabled user's block a group without access, so
// the agent refuses it while its createUser line and keys stay.
int set_user_status(const Args& args, const char* context, int wanted) {
    const std::string& name = args.name;
    std::fflush(stdout);
    if (SNMPSetUserEnabled(name.c_str(), wanted) != 0) {
        const int result = exit_after_failure();
        fail(context, result == exit_no_such_user ? "no such user: " + printable(name)
                                                  : "could not write the settings of " + printable(name));
        return result;
    }
    std::printf("%s %s\n", wanted == SNMP_STATUS_DISABLED ? "disabled" : "enabled", printable(name).c_str());
    return apply_change(context, args);
}

int run_disable(const Args& args) { return set_user_status(args, "disable", SNMP_STATUS_DISABLED); }
int run_enable(const Args& args) { return set_user_status(args, "enable", SNMP_STATUS_ENABLED); }

}  // namespace

void register_state_commands(Commands& commands) {
    CLI::App& disable = commands.add(
        "disable", "refuse a user, keeping its keys",
        "Disables the user NAME: its settings say SNMPStatus 0, and the agent refuses\n"
        "its requests once the change is applied (its block then names a group\n"
        "without access). Its createUser line, keys and settings stay, so 'enable'\n"
        "lets it in again with its old password. A passwd or change keeps it\n"
        "disabled. Exit status 3 when there is no such user.\n"
        "\n"
        "The change is then applied to the running agent (see 'agent apply'), unless\n"
        "--no-apply is given.",
        run_disable);
    commands.user_name(disable);
    commands.no_apply(disable);

    CLI::App& enable = commands.add(
        "enable", "let a disabled user in again",
        "Enables the user NAME again (SNMPStatus 1), with the access, protocols and\n"
        "keys it had. Exit status 3 when there is no such user.\n"
        "\n"
        "The change is then applied to the running agent (see 'agent apply'), unless\n"
        "--no-apply is given.",
        run_enable);
    commands.user_name(enable);
    commands.no_apply(enable);
}

}  // namespace snmpusers_tool
