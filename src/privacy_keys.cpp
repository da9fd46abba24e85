#include "privacy_keys.hpp"

#include "agent_lines.hpp"
#include "hex_text.hpp"
#include "line_filter.hpp"
#include "paths.hpp"

namespace snmpusers {
namespace {

// Whether the switch drops one of the user's usmUser lines.
bool switch_drops_a_store_line(const UserName& user, const agent::Protocol& wanted, std::string_view store) {
    const std::string hex = hex_name(user.view());
    bool drops = false;
    for_each_line(store, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        if (drops || tokens.empty() || tokens[0].value != "usmUser" ||
            !agent::is_store_line_of(tokens, user, hex)) {
            return;
        }
        auto current = agent::find_privacy_token(tokens);
        drops = !current || (current->protocol != &wanted && !agent::stored_key_serves(tokens, *current, wanted));
    });
    return drops;
}

bool has_directive_that_derives_keys(const UserName& user, std::string_view users) {
    bool found = false;
    for_each_line(users, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        found = found || (agent::is_directive_of(tokens, user) && agent::derives_keys(tokens));
    });
    return found;
}

}  // namespace

bool privacy_switch_possible(const UserName& user, int priv_selector, std::string_view users_text,
                             std::string_view store_text) {
    const agent::Protocol* wanted = agent::priv_protocol_of_selector(priv_selector);
    if (wanted == nullptr) {
        return true;
    }
    return !switch_drops_a_store_line(user, *wanted, store_text) || has_directive_that_derives_keys(user, users_text);
}

bool privacy_switch_possible(const UserName& user, int priv_selector) {
    std::string users, store;
    read_text(paths::users_file, users);
    read_text(paths::agent_store, store);
    return privacy_switch_possible(user, priv_selector, users, store);
}

}  // namespace snmpusers
