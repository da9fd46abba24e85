// SPDX-License-Identifier: Apache-2.0
#include "store_lines.hpp"

#include "agent_line_helpers.hpp"
#include "hex_text.hpp"

namespace snmpusers::agent {

using namespace lines;

std::optional<std::string> store_value(const Token& token) {
    if (!is_hex_token(token)) {
        return token.value;
    }
    // The agent takes an odd number of digits, or anything not a digit, for
    // no value at all.
    std::string_view digits = std::string_view(token.value).substr(2);
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = hex_digit(digits[i]);
        int low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

bool is_usm_user_line(const std::vector<Token>& tokens) { return keyword_at(tokens, 0, "usmUser"); }

bool is_store_line_of(const std::vector<Token>& tokens, const UserName& user) {
    if (is_usm_user_line(tokens)) {
        // Only the two name fields, so that a name like "3" or "NULL" cannot
        // match another field.
        for (size_t i : usm_name_fields) {
            if (i < tokens.size() && store_token_names(tokens[i], user)) {
                return true;
            }
        }
        return false;
    }
    for (const auto& token : tokens) {
        if ((token.quoted || is_hex_token(token)) && store_token_names(token, user)) {
            return true;
        }
    }
    return false;
}

bool is_vacm_group_line_of(const std::vector<Token>& tokens, const UserName& user) {
    // vacmGroup STATUS STORAGE MODEL SECNAME GROUP: the agent writes the
    // security name as hex, with a trailing zero byte.
    if (!keyword_at(tokens, 0, "vacmGroup") || tokens.size() <= 4) {
        return false;
    }
    auto value = store_value(tokens[4]);
    return value && *value == std::string(user.view()) + '\0';
}

std::optional<PrivacyToken> find_privacy_token(const std::vector<Token>& tokens) {
    auto privacy_at = [&](size_t i) -> const Protocol* {
        return i < tokens.size() && !tokens[i].quoted ? priv_protocol_of_oid(tokens[i].value) : nullptr;
    };
    // usmUser STORAGE STATUS ENGINEID NAME SECNAME CLONEFROM AUTHPROTOCOL
    // AUTHKEY PRIVPROTOCOL ...: its privacy field, else a privacy OID past
    // the authentication field (never the authentication field itself).
    size_t first = 0;
    if (keyword_at(tokens, 0, "usmUser")) {
        if (const Protocol* p = privacy_at(9)) {
            return PrivacyToken{9, p};
        }
        first = 8;
    }
    for (size_t i = first; i < tokens.size(); ++i) {
        if (const Protocol* p = privacy_at(i)) {
            return PrivacyToken{i, p};
        }
    }
    return std::nullopt;
}

bool stored_key_serves(const std::vector<Token>& tokens, const PrivacyToken& current, const Protocol& wanted) {
    // The agent stores a key of its protocol's length (measured: 16 bytes
    // for DES and AES even after SHA-512).
    if (wanted.key_length > current.protocol->key_length) {
        return false;
    }
    // Both extensions begin with the key the hash gives; past the hash's
    // length Reeder's and Blumenthal's bytes differ.
    if (current.protocol->reeder != wanted.reeder) {
        const Protocol* auth = tokens.size() > 7 ? auth_protocol_of_oid(tokens[7].value) : nullptr;
        return auth != nullptr && wanted.key_length <= auth->key_length;
    }
    return true;
}

std::optional<unsigned char> stored_auth_code(const std::vector<Token>& tokens) {
    // usmUser STORAGE STATUS ENGINEID NAME SECNAME CLONEFROM AUTHPROTOCOL ...
    if (tokens.size() < 8) {
        return std::nullopt;
    }
    if (tokens[7].value == no_auth_oid) {
        return 3;
    }
    if (const Protocol* p = auth_protocol_of_oid(tokens[7].value)) {
        return p->code;
    }
    return std::nullopt;
}

std::optional<unsigned char> stored_priv_code(const std::vector<Token>& tokens) {
    // ... AUTHPROTOCOL AUTHKEY PRIVPROTOCOL ...
    if (tokens.size() < 10) {
        return std::nullopt;
    }
    if (tokens[9].value == ".1.3.6.1.6.3.10.1.2.1") {  // usmNoPrivProtocol
        return 3;
    }
    const Protocol* p = priv_protocol_of_oid(tokens[9].value);
    return p != nullptr && p->code != 0 ? std::optional<unsigned char>(p->code) : std::nullopt;
}

std::optional<std::string> store_user(const std::vector<Token>& tokens) {
    // usmUser STORAGE STATUS ENGINEID NAME ...
    if (!is_usm_user_line(tokens) || tokens.size() < 5) {
        return std::nullopt;
    }
    return store_value(tokens[4]);
}

}  // namespace snmpusers::agent
