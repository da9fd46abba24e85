// SPDX-License-Identifier: Apache-2.0
// Switching a user's privacy protocol, in the agent's store and in the
// user's createUser directives.
#include <memory>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "hex_text.hpp"
#include "paths.hpp"
#include "store_lines.hpp"
#include "user_mentions.hpp"
#include "user_ops.hpp"
#include "users_file_lines.hpp"

namespace snmpusers {
namespace {

// The line with `token` replaced by `value`, every other byte as it was.
// One buffer sized at once: the line holds keys.
std::string with_token_replaced(std::string_view line, const agent::Token& token,
                                std::string_view value) {
    std::string out;
    out.reserve(line.size() - token.length + value.size());
    out.append(line.substr(0, token.offset)).append(value).append(line.substr(token.offset + token.length));
    return out;
}

}  // namespace

LineDecider store_privacy_switcher(const UserName& user, int priv_selector) {
    auto decide = [&user, priv_selector, hex = hex_name(user.view())](std::string_view line, std::string& replacement) {
        if (!agent::may_mention(line, user, hex)) {
            return LineAction::keep;
        }
        auto tokens = agent::tokenize(line);
        if (!agent::is_store_line_of(tokens, user)) {
            return LineAction::keep;
        }
        auto current = agent::find_privacy_token(tokens);
        if (!current) {
            return LineAction::drop;  // a user's line without privacy protocol
        }
        const agent::Protocol* wanted = agent::priv_protocol_of_selector(priv_selector);
        if (wanted == nullptr || wanted == current->protocol) {
            return LineAction::keep;
        }
        if (!agent::stored_key_serves(tokens, *current, *wanted)) {
            return LineAction::drop;  // the agent derives a key of the new length from the directive
        }
        replace_wiped(replacement, with_token_replaced(line, tokens[current->index], wanted->oid));
        return LineAction::replace;
    };
    return LineDecider(decide, store_mentions(user));
}

Step switch_store_privacy(const UserName& user, int priv_selector) {
    return step_of(filter_file(paths::agent_store, store_privacy_switcher(user, priv_selector),
                               messages::privacy_switch));
}

LineDecider directive_privacy_switcher(const UserName& user, int priv_selector) {
    const agent::Protocol* wanted = agent::priv_protocol_of_selector(priv_selector);
    auto decide = [&user, wanted](std::string_view line, std::string& replacement) {
        if (wanted == nullptr || !agent::may_mention(line, user, {})) {
            return LineAction::keep;
        }
        auto tokens = agent::tokenize(line);
        if (!agent::is_directive_of(tokens, user)) {
            return LineAction::keep;
        }
        auto changed = agent::directive_with_privacy(line, tokens, *wanted);
        if (!changed) {
            return LineAction::keep;
        }
        replace_wiped(replacement, std::move(*changed));
        return LineAction::replace;
    };
    auto mentions = std::make_shared<agent::MentionSearch>(user, std::string());
    return LineDecider(decide, [mentions](std::string_view text, size_t from) { return mentions->next(text, from); });
}

}  // namespace snmpusers
