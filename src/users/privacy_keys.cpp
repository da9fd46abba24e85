// SPDX-License-Identifier: Apache-2.0
#include "privacy_keys.hpp"

#include "agent_tokens.hpp"
#include "diagnostics.hpp"
#include "hex_text.hpp"
#include "last_error.hpp"
#include "line_filter.hpp"
#include "paths.hpp"
#include "snmpusers.h"
#include "store_lines.hpp"
#include "user_mentions.hpp"
#include "user_ops.hpp"
#include "users_file_lines.hpp"

namespace snmpusers {
namespace {

enum class Drop { none, short_key, no_privacy };

// Whether the switch itself, as it will run, drops one of the user's
// usmUser lines, the lines that hold its keys, and why. Asking the switcher
// keeps this check and the switch from ever disagreeing (a selector out of
// range, a line without privacy protocol, a key too short).
Drop key_line_the_switch_drops(std::string_view store_text, const UserName& user, int priv_selector) {
    const LineDecider switcher = store_privacy_switcher(user, priv_selector);
    const std::string hex = hex_name(user.view());
    Drop drop = Drop::none;
    std::string ignored;
    agent::for_each_line_mentioning(store_text, user, hex, [&](std::string_view line) {
        if (drop != Drop::none || switcher(line, ignored) != LineAction::drop) {
            return;
        }
        auto tokens = agent::tokenize(line);
        if (agent::is_usm_user_line(tokens)) {
            drop = agent::find_privacy_token(tokens) ? Drop::short_key : Drop::no_privacy;
        }
    });
    return drop;
}

bool has_directive_that_derives_keys(std::string_view users_text, const UserName& user) {
    bool found = false;
    agent::for_each_line_mentioning(users_text, user, {}, [&](std::string_view line) {
        if (found) {
            return;
        }
        auto tokens = agent::tokenize(line);
        found = agent::is_directive_of(tokens, user) && agent::derives_keys(tokens);
    });
    return found;
}

}  // namespace

bool privacy_switch_possible(std::string_view users_text, std::string_view store_text, const UserName& user,
                             int priv_selector) {
    const Drop drop = key_line_the_switch_drops(store_text, user, priv_selector);
    if (drop == Drop::none || has_directive_that_derives_keys(users_text, user)) {
        return true;
    }
    say(drop == Drop::short_key ? messages::privacy_key_needs_password : messages::privacy_keys_would_be_lost,
        current_operation());
    set_last_error(SNMPUSERS_ERROR_NEEDS_PASSWORD);
    return false;
}

bool privacy_switch_possible(const UserName& user, int priv_selector) {
    // Files that cannot be read stand as empty here: the switch itself then
    // reports them.
    std::string users, store;
    WipeOnExit wipe_users(users), wipe_store(store);
    read_text(paths::users_file, users);
    read_text(paths::agent_store, store);
    return privacy_switch_possible(users, store, user, priv_selector);
}

}  // namespace snmpusers
