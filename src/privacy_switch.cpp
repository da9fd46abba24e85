// Switching a user's privacy protocol between DES and AES, in the agent's
// store and in the user's createUser directives.
#include "agent_lines.hpp"
#include "hex_text.hpp"
#include "paths.hpp"
#include "user_ops.hpp"

namespace snmpusers {
namespace {

// The line with `token` replaced by `value`, every other byte as it was.
std::string with_token_replaced(std::string_view line, const agent::Token& token,
                                std::string_view value) {
    // Offsets count from the start of line, so the token must come from tokenizing this same text.
    std::string out(line.substr(0, token.offset));
    out += value;
    out += line.substr(token.offset + token.length);
    return out;
}

}  // namespace

// Rewrites the store lines of this user so that they name the chosen protocol: selector 1 turns
// DES into AES, 0 turns AES into DES. The hex form of the name is computed once, outside the
// callback, and used for both checks on each line.
Step switch_store_privacy(const UserName& user, int priv_selector) {
    const std::string hex = hex_name(user.view());
    return step_of(filter_file(
        paths::agent_store,
        [&](std::string_view line, std::string& replacement) {
            // Screens out lines before they are tokenized; is_store_line_of then makes the actual
            // decision.
            if (!agent::may_mention(line, user, hex)) {
                return LineAction::keep;
            }
            auto tokens = agent::tokenize(line);
            if (!agent::is_store_line_of(tokens, user, hex)) {
                return LineAction::keep;
            }
            const agent::Token* des = agent::find_token(tokens, agent::des_identifier);
            const agent::Token* aes = agent::find_token(tokens, agent::aes_identifier);
            // Decided before the selector is looked at, so such a line is dropped whatever its
            // value.
            if (des == nullptr && aes == nullptr) {
                return LineAction::drop;  // a user's line without privacy protocol
            }
            if (priv_selector == 1 && des != nullptr) {
                replacement = with_token_replaced(line, *des, agent::aes_identifier);
                return LineAction::replace;
            }
            if (priv_selector == 0 && aes != nullptr) {
                replacement = with_token_replaced(line, *aes, agent::des_identifier);
                return LineAction::replace;
            }
            // Reached when the line already names the wanted protocol, or when the selector is
            // neither 0 nor 1.
            return LineAction::keep;
        },
        messages::privacy_switch));
}

Step switch_directive_privacy(const UserName& user, int priv_selector) {
    const char* wanted = priv_selector == 0 ? "DES" : priv_selector == 1 ? "AES" : nullptr;
    // An unknown selector counts as done, and the file isn't even opened.
    if (wanted == nullptr) {
        return Step::done;
    }
    return step_of(filter_file(
        paths::users_file,
        [&](std::string_view line, std::string& replacement) {
            if (!agent::may_mention(line, user, {})) {
                return LineAction::keep;
            }
            auto tokens = agent::tokenize(line);
            if (!agent::is_directive_of(tokens, user)) {
                return LineAction::keep;
            }
            // createUser [-e ENGINEID] NAME AUTH PASSPHRASE [PRIV [PRIVPASSPHRASE]]
            size_t name = tokens[1].value == "-e" ? 3 : 1;
            size_t passphrase = name + 2;
            if (passphrase >= tokens.size()) {
                return LineAction::keep;  // no password: nothing to switch
            }
            size_t priv = passphrase + 1;
            if (priv < tokens.size()) {
                // Only the exact words DES and AES are exchanged. Any other protocol name stays as
                // written, as does a line that already has the wanted one.
                if (tokens[priv].value == wanted ||
                    (tokens[priv].value != "DES" && tokens[priv].value != "AES")) {
                    return LineAction::keep;
                }
                // Only the protocol word changes; a privacy passphrase after it stays in place.
                replacement = with_token_replaced(line, tokens[priv], wanted);
            } else {
                // No protocol is given, so the wanted one is inserted directly behind the
                // passphrase and whatever followed it on the line is kept. With selector 1,
                // "createUser bob SHA pass" becomes "createUser bob SHA pass AES".
                const auto& last = tokens[passphrase];
                size_t end = last.offset + last.length;
                replacement = std::string(line.substr(0, end)) + " " + wanted +
                              std::string(line.substr(end));
            }
            return LineAction::replace;
        },
        messages::add_user));
}

}  // namespace snmpusers
