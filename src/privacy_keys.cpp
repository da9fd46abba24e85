// SPDX-License-Identifier: Apache-2.0
#include "privacy_keys.hpp"

#include "agent_lines.hpp"
#include "line_filter.hpp"
#include "paths.hpp"

namespace snmpusers {
namespace {

// Whether the switch drops one of the user's usmUser lines.
bool switch_drops_a_store_line(std::string_view store_text, const UserName& user, const agent::Protocol& wanted) {
    bool drops = false;
    for_each_line(store_text, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        // The walk cannot be stopped early, so once one line is found to be dropped the remaining
        // ones are passed over.
        if (drops || !agent::is_usm_user_line(tokens) || !agent::is_store_line_of(tokens, user)) {
            return;
        }
        auto current = agent::find_privacy_token(tokens);
        // Has to agree with store_privacy_switcher, which drops a line without a privacy token,
        // keeps one already on the wanted protocol and otherwise asks whether the key serves.
        // Protocols are compared by address.
        drops = !current || (current->protocol != &wanted && !agent::stored_key_serves(tokens, *current, wanted));
    });
    return drops;
}

bool has_directive_that_derives_keys(std::string_view users_text, const UserName& user) {
    bool found = false;
    for_each_line(users_text, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        // Both conditions must hold for the same line; one such directive among several is enough.
        found = found || (agent::is_directive_of(tokens, user) && agent::derives_keys(tokens));
    });
    return found;
}

}  // namespace

bool privacy_switch_possible(std::string_view users_text, std::string_view store_text, const UserName& user,
                             int priv_selector) {
    const agent::Protocol* wanted = agent::priv_protocol_of_selector(priv_selector);
    if (wanted == nullptr) {
        return true;
    }
    // Directives matter only when a store line would go: a user without store lines passes, while
    // one unusable key among several lines already calls for a directive.
    return !switch_drops_a_store_line(store_text, user, *wanted) || has_directive_that_derives_keys(users_text, user);
}

bool privacy_switch_possible(const UserName& user, int priv_selector) {
    // Files that cannot be read stand as empty here: the switch itself then
    // reports them.
    std::string users, store;
    // An empty store makes the answer true whatever the directives say; an empty users text makes
    // it false once a store line would be dropped.
    read_text(paths::users_file, users);
    read_text(paths::agent_store, store);
    return privacy_switch_possible(users, store, user, priv_selector);
}

}  // namespace snmpusers
