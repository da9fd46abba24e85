// Removing a user's lines from the users file and the agent's store, and the
// delete chain.
#include <unistd.h>

#include "agent_lines.hpp"
#include "backups.hpp"
#include "hex_text.hpp"
#include "paths.hpp"
#include "settings_file.hpp"
#include "user_ops.hpp"

namespace snmpusers {
namespace {

// Lines that begin with a zero byte carry no directive: the removals of the
// users file drop them.
bool starts_with_nul(std::string_view line) { return !line.empty() && line.front() == '\0'; }

}  // namespace

Step remove_access_block(const UserName& user) {
    bool in_block = false;
    bool removed_user_line = false;
    auto status = filter_file(
        paths::users_file,
        [&](std::string_view line, std::string&) {
            if (starts_with_nul(line)) {
                return LineAction::drop;
            }
            if (!in_block && !agent::may_mention(line, user, {})) {
                return LineAction::keep;
            }
            auto tokens = agent::tokenize(line);
            if (in_block) {
                if (agent::is_user_line_of(tokens, user)) {
                    in_block = false;
                    removed_user_line = true;
                    return LineAction::drop;
                }
                if (agent::is_block_view_or_access_line(tokens)) {
                    return LineAction::drop;
                }
                // Anything else ends a block that has no user line of its own,
                // so that it never swallows the next user's lines.
                in_block = false;
            }
            if (agent::is_group_line_of(tokens, user)) {
                in_block = true;
                return LineAction::drop;
            }
            if (agent::is_user_line_of(tokens, user)) {
                // A lone user line, left by a change without a password.
                removed_user_line = true;
                return LineAction::drop;
            }
            return LineAction::keep;
        },
        messages::remove_block);
    Step step = step_of(status);
    if (step == Step::done && !removed_user_line) {
        return Step::not_found;
    }
    return step;
}

namespace {

LineDecider drop_directives_of(const UserName& user, bool also_nul_lines) {
    return [&user, also_nul_lines](std::string_view line, std::string&) {
        if (also_nul_lines && starts_with_nul(line)) {
            return LineAction::drop;
        }
        return agent::may_mention(line, user, {}) && agent::is_directive_of(agent::tokenize(line), user)
                   ? LineAction::drop
                   : LineAction::keep;
    };
}

}  // namespace

Step remove_directives(const UserName& user) {
    return step_of(filter_file(paths::users_file, drop_directives_of(user, true),
                               messages::remove_directive));
}

Step remove_directives_after_backup(const UserName& user) {
    return take_backups() ? remove_directives(user) : Step::failed;
}

Step remove_directives_via_scratch(const UserName& user) {
    // A scratch file that a failed move left behind is a copy of the users
    // file, passwords and all: it goes even when nothing is to change.
    ::unlink(paths::users_scratch);
    return step_of(filter_file(paths::users_file, drop_directives_of(user, false),
                               messages::remove_directive_scratch, paths::users_scratch));
}

Step remove_store_lines(const UserName& user) {
    const std::string hex = hex_name(user.view());
    return step_of(filter_file(
        paths::agent_store,
        [&](std::string_view line, std::string&) {
            return agent::may_mention(line, user, hex) && agent::is_store_line_of(agent::tokenize(line), user, hex)
                       ? LineAction::drop
                       : LineAction::keep;
        },
        messages::remove_store_lines));
}

namespace {

// Whether the users file has a user line of the user (what
// remove_access_block looks for), without changing it.
Step find_user_line(const UserName& user) {
    bool found = false;
    auto status = filter_file(
        paths::users_file,
        [&](std::string_view line, std::string&) {
            found = found || (!starts_with_nul(line) && agent::may_mention(line, user, {}) &&
                              agent::is_user_line_of(agent::tokenize(line), user));
            return LineAction::keep;
        },
        messages::remove_block);
    Step step = step_of(status);
    return step == Step::done && !found ? Step::not_found : step;
}

}  // namespace

int delete_user(const UserName& user) {
    if (!take_backups()) {
        return -1;
    }
    // A user without an access block is refused before anything changes. The
    // block itself goes last: it is what tells a user that is still there,
    // so a delete that a failure stopped midway is finished by the next call.
    if (find_user_line(user) != Step::done || remove_store_lines(user) != Step::done) {
        return -1;
    }
    // Without a settings file the rest of the user still goes (and the result
    // stays -1, the settings step's).
    settings::Result section = settings::remove_user(user);
    if (section == settings::Result::failed || remove_access_block(user) != Step::done) {
        return -1;
    }
    return section == settings::Result::ok ? 0 : -1;
}

}  // namespace snmpusers
