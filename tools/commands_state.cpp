// SPDX-License-Identifier: Apache-2.0
// The commands that refuse a user and let it in again: disable, enable.
#include <snmpusers.h>

#include <cstdio>
#include <string>

#include "agent_commands.hpp"
#include "cli.hpp"
#include "library_users.hpp"
#include "output.hpp"

namespace snmpusers_tool {
namespace {

enum class Outcome { changed, already, failed };

// The library writes the user's SNMPStatus, keeping its other settings;
// the apply then gives a disabled user's block a group without access, so
// the agent refuses it while its createUser line and keys stay. A user
// already as asked is left as it is and said so.
Outcome set_user_status(const char* context, const std::string& name, int wanted, int& status) {
    const bool disable = wanted == SNMP_STATUS_DISABLED;
    auto user = existing_user(context, name, status);
    if (!user) {
        return Outcome::failed;
    }
    if (has(*user, SNMP_USER_HAS_SETTINGS) && has(*user, SNMP_USER_DISABLED) == disable) {
        std::printf("%s is already %s\n", printable(name).c_str(), disable ? "disabled" : "enabled");
        // Its block may still wait for the apply that writes it.
        return has(*user, SNMP_USER_INCONSISTENT) ? Outcome::changed : Outcome::already;
    }
    std::fflush(stdout);
    if (SNMPSetUserEnabled(name.c_str(), wanted) != 0) {
        status = exit_after_failure();
        fail(context, status == exit_no_such_user ? "no such user: " + printable(name)
                                                  : "could not write the settings of " + printable(name));
        return Outcome::failed;
    }
    std::printf("%s %s\n", disable ? "disabled" : "enabled", printable(name).c_str());
    return Outcome::changed;
}

// Every name in turn; one apply after them all when any changed. The exit
// status is the first failure's, else the apply's.
int set_users_status(const Args& args, const char* context, int wanted) {
    int first_failure = exit_ok;
    bool any_changed = false;
    for (const std::string& name : args.users) {
        int status = exit_failed;
        switch (set_user_status(context, name, wanted, status)) {
        case Outcome::changed:
            any_changed = true;
            break;
        case Outcome::already:
            break;
        case Outcome::failed:
            first_failure = first_failure == exit_ok ? status : first_failure;
            break;
        }
    }
    const int applied = any_changed ? apply_change(context, args) : exit_ok;
    return first_failure != exit_ok ? first_failure : applied;
}

int run_disable(const Args& args) { return set_users_status(args, "disable", SNMP_STATUS_DISABLED); }
int run_enable(const Args& args) { return set_users_status(args, "enable", SNMP_STATUS_ENABLED); }

}  // namespace

void register_state_commands(Commands& commands) {
    CLI::App& disable = commands.add(
        "disable", "refuse one or more users, keeping their keys",
        "Disables each user NAME: its settings say SNMPStatus 0, and the agent refuses\n"
        "its requests once the change is applied (its block then names a group\n"
        "without access). Its createUser line, keys and settings stay, so 'enable'\n"
        "lets it in again with its old password. A passwd or change keeps it\n"
        "disabled. A user already disabled is said so and left alone (exit status\n"
        "0). Exit status 3 when there is no such user (the other names are done).\n"
        "\n"
        "The changes are then applied to the running agent once (see 'agent\n"
        "apply'), unless --no-apply is given.",
        run_disable);
    commands.user_names(disable);
    commands.no_apply(disable);

    CLI::App& enable = commands.add(
        "enable", "let disabled users in again",
        "Enables each user NAME again (SNMPStatus 1), with the access, protocols and\n"
        "keys it had. A user already enabled is said so and left alone (exit status\n"
        "0). Exit status 3 when there is no such user (the other names are done).\n"
        "\n"
        "The changes are then applied to the running agent once (see 'agent\n"
        "apply'), unless --no-apply is given.",
        run_enable);
    commands.user_names(enable);
    commands.no_apply(enable);
}

}  // namespace snmpusers_tool
