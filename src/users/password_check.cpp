// SPDX-License-Identifier: Apache-2.0
// SNMPCheckUserPassword: whether a password is the one a user's createUser
// directive holds, in clear or as the master key derived from it.
#include <openssl/crypto.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agent_protocols.hpp"
#include "ascii_case.hpp"
#include "agent_tokens.hpp"
#include "diagnostics.hpp"
#include "last_error.hpp"
#include "line_filter.hpp"
#include "paths.hpp"
#include "secret_buffers.hpp"
#include "snmpusers.h"
#include "user_mentions.hpp"
#include "user_name.hpp"
#include "users_file_lines.hpp"
#include "usm_keys.hpp"

namespace snmpusers {
namespace {

constexpr const char* operation_name = "SNMPCheckUserPassword";

// The same bytes, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The user's directive as the agent takes it: the last one in the file.
std::optional<std::vector<agent::Token>> last_directive(const std::string& users_text, const UserName& user) {
    std::optional<std::vector<agent::Token>> found;
    for_each_line(users_text, [&](std::string_view line) {
        if (!agent::may_mention(line, user, {})) {
            return;
        }
        auto tokens = agent::tokenize(line);
        if (agent::is_directive_of(tokens, user)) {
            found = std::move(tokens);
        }
    });
    return found;
}

// 1, 0, or -1 when the directive holds nothing to compare with.
int compare(const std::vector<agent::Token>& tokens, std::string_view password) {
    const agent::DirectiveFields f = agent::directive_fields(tokens);
    if (!f.auth_secret || f.auth_secret_is_localized_key) {
        return -1;
    }
    const std::string& secret = tokens[*f.auth_secret].value;
    if (!f.auth_secret_is_master_key) {
        return same_secret(secret, password) ? 1 : 0;
    }
    const agent::Protocol* protocol = agent::auth_protocol_named(tokens[*f.auth].value);
    auto hash = protocol != nullptr ? usm::hash_of_keyword(protocol->keyword) : std::nullopt;
    auto key = hash ? usm::password_to_key(*hash, password) : std::nullopt;
    if (!key) {
        return -1;
    }
    const usm::SecretHex derived(*key);
    SecretString written(secret);
    for (char& c : written.str()) {  // "0X..." and upper-case digits read the same
        c = ascii_lower(c);
    }
    return same_secret(derived.view(), written.str()) ? 1 : 0;
}

int check_password(const char* user_name, const char* password) {
    auto user = UserName::check(user_name, operation_name);
    if (!user) {
        return -1;
    }
    const size_t length = password == nullptr ? 0 : strnlen(password, max_password_length + 1);
    if (length == 0 || length > max_password_length) {
        say(messages::invalid_password, operation_name);
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    SecretString users;
    switch (read_text(paths::users_file, users.str())) {
    case ReadResult::read:
        break;
    case ReadResult::missing:
        say(messages::no_such_user, operation_name, user->c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
        return -1;
    case ReadResult::open_failed:
    case ReadResult::read_failed:
        say(messages::settings_read, operation_name, paths::users_file);
        set_last_error(SNMPUSERS_ERROR_IO);
        return -1;
    }
    auto directive = last_directive(users.str(), *user);
    const int result = directive ? compare(*directive, std::string_view(password, length)) : -1;
    if (result < 0) {
        say(messages::nothing_to_compare, operation_name, user->c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
    }
    return result;
}

}  // namespace
}  // namespace snmpusers

extern "C" SNMPUSERS_API int SNMPCheckUserPassword(const char* user_name, const char* password) {
    snmpusers::Operation operation(snmpusers::operation_name);
    try {
        const int result = snmpusers::check_password(user_name, password);
        if (result < 0) {
            return operation.finish(-1);
        }
        operation.finish(0);  // 0 and 1 are both answers
        return result;
    } catch (...) {
        return operation.finish(-1);
    }
}
