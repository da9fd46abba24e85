#include "agent_lines.hpp"

#include <strings.h>

#include <cstdio>

#include "usm_keys.hpp"

namespace snmpusers::agent {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool token_is(const std::vector<Token>& tokens, size_t i, std::string_view value) {
    return i < tokens.size() && tokens[i].value == value;
}

bool names_user(const Token& token, const UserName& user) { return token.value == user.view(); }

bool is_hex_name(const Token& token, std::string_view hex_name) {
    return !token.quoted && token.length == hex_name.size() && token.value.size() == hex_name.size() &&
           strncasecmp(token.value.c_str(), hex_name.data(), hex_name.size()) == 0;
}

// Every group a block may name: one per access right and security level.
constexpr const char* block_groups[] = {"incremental",         "incremental_auth",
                                        "incremental_noauth",  "incremental_ro",
                                        "incremental_ro_auth", "incremental_ro_noauth"};

bool is_block_group(const Token& token) {
    for (const char* group : block_groups) {
        if (token.value == group) {
            return true;
        }
    }
    return false;
}

// rouser and rwuser take an optional "-s MODEL" before the name.
size_t user_line_name_index(const std::vector<Token>& tokens) {
    return token_is(tokens, 1, "-s") ? 3 : 1;
}

}  // namespace

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        Token token{i, 0, {}, false};
        if (line[i] == '"' || line[i] == '\'') {
            char quote = line[i++];
            token.quoted = true;
            while (i < line.size() && line[i] != quote) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                token.value += line[i++];
            }
            if (i < line.size()) {
                ++i;  // the closing quote
            }
        } else {
            while (i < line.size() && !is_space(line[i])) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                token.value += line[i++];
            }
        }
        token.length = i - token.offset;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

bool is_directive_of(const std::vector<Token>& tokens, const UserName& user) {
    if (!token_is(tokens, 0, "createUser")) {
        return false;
    }
    size_t name = token_is(tokens, 1, "-e") ? 3 : 1;
    return name < tokens.size() && names_user(tokens[name], user);
}

bool is_group_line_of(const std::vector<Token>& tokens, const UserName& user) {
    return tokens.size() >= 4 && tokens[0].value == "group" && is_block_group(tokens[1]) &&
           tokens[2].value == "usm" && names_user(tokens[3], user);
}

bool is_block_view_or_access_line(const std::vector<Token>& tokens) {
    if (token_is(tokens, 0, "view")) {
        return token_is(tokens, 1, "new_view");
    }
    return token_is(tokens, 0, "access") && tokens.size() > 1 && is_block_group(tokens[1]);
}

bool is_user_line_of(const std::vector<Token>& tokens, const UserName& user) {
    if (!token_is(tokens, 0, "rouser") && !token_is(tokens, 0, "rwuser")) {
        return false;
    }
    size_t name = user_line_name_index(tokens);
    return name < tokens.size() && names_user(tokens[name], user);
}

bool is_store_line_of(const std::vector<Token>& tokens, const UserName& user,
                      std::string_view hex_name) {
    if (token_is(tokens, 0, "usmUser")) {
        // usmUser STORAGE STATUS ENGINEID NAME SECNAME ...: only the two name
        // fields, so that a name like "3" or "NULL" cannot match another field.
        for (size_t i = 4; i <= 5 && i < tokens.size(); ++i) {
            if (names_user(tokens[i], user) || is_hex_name(tokens[i], hex_name)) {
                return true;
            }
        }
        return false;
    }
    for (const auto& token : tokens) {
        if ((token.quoted && names_user(token, user)) || is_hex_name(token, hex_name)) {
            return true;
        }
    }
    return false;
}

const Token* find_token(const std::vector<Token>& tokens, std::string_view value) {
    for (const auto& token : tokens) {
        if (!token.quoted && token.value == value) {
            return &token;
        }
    }
    return nullptr;
}

std::optional<unsigned char> stored_auth_code(const std::vector<Token>& tokens) {
    // usmUser STORAGE STATUS ENGINEID NAME SECNAME CLONEFROM AUTHPROTOCOL ...
    if (tokens.size() < 8) {
        return std::nullopt;
    }
    const std::string& protocol = tokens[7].value;
    if (protocol == ".1.3.6.1.6.3.10.1.1.1") {
        return 3;
    }
    if (protocol == ".1.3.6.1.6.3.10.1.1.2") {
        return 2;
    }
    if (protocol == ".1.3.6.1.6.3.10.1.1.3") {
        return 1;
    }
    return std::nullopt;
}

namespace {
bool is_key_flag(const Token& token) { return token.value == "-m" || token.value == "-l"; }
}  // namespace

std::optional<DirectiveFields> read_directive(const std::vector<Token>& tokens) {
    if (!token_is(tokens, 0, "createUser")) {
        return std::nullopt;
    }
    DirectiveFields fields;
    size_t i = token_is(tokens, 1, "-e") ? 3 : 1;
    if (i >= tokens.size()) {
        return std::nullopt;
    }
    fields.name = i++;
    if (i >= tokens.size()) {
        return fields;
    }
    fields.auth = i++;
    bool key = i < tokens.size() && is_key_flag(tokens[i]);
    i += key ? 1 : 0;
    if (i >= tokens.size()) {
        return fields;
    }
    fields.auth_secret = i++;
    fields.clear_password = !key;
    if (i >= tokens.size()) {
        return fields;
    }
    fields.priv = i++;
    key = i < tokens.size() && is_key_flag(tokens[i]);
    i += key ? 1 : 0;
    if (i < tokens.size()) {
        fields.priv_secret = i;
        fields.clear_password = fields.clear_password || !key;
    }
    return fields;
}

std::optional<unsigned char> directive_auth_code(const std::vector<Token>& tokens) {
    auto fields = read_directive(tokens);
    if (!fields || !fields->auth) {
        return 3;  // no authentication
    }
    const std::string& keyword = tokens[*fields->auth].value;
    if (keyword == "SHA") {
        return 1;
    }
    if (keyword == "MD5") {
        return 2;
    }
    return std::nullopt;
}

const ProtocolRow* find_protocol_row(int auth_selector, int priv_selector) {
    static const ProtocolRow rows[] = {
        {0, 0, "MD5", "DES", 2, 1}, {0, 1, "MD5", "AES", 2, 2}, {1, 0, "SHA", "DES", 1, 1},
        {1, 1, "SHA", "AES", 1, 2}, {2, 2, nullptr, nullptr, 3, 3}, {1, 2, "SHA", nullptr, 1, 3},
        {0, 2, "MD5", nullptr, 2, 3},
    };
    for (const auto& row : rows) {
        if (row.auth_selector == auth_selector && row.priv_selector == priv_selector) {
            return &row;
        }
    }
    return nullptr;
}

Level level_of(const ProtocolRow& row) {
    if (row.auth_code == 3 && row.priv_code == 3) {
        return Level::noauth;
    }
    return row.priv_code == 3 ? Level::auth : Level::priv;
}

namespace {

// The master key of a password through the hash, in hex.
std::optional<usm::SecretHex> master_key_hex(usm::Hash hash, std::string_view password) {
    auto key = usm::password_to_key(hash, password);
    if (!key) {
        return std::nullopt;
    }
    return std::optional<usm::SecretHex>(std::in_place, *key);
}

}  // namespace

bool directive_text(SecretString& text, const UserName& user, const ProtocolRow& row,
                    std::string_view password, std::string_view priv_password) {
    text.append("\ncreateUser ");
    text.append(user.str());
    text.append(" ");
    if (row.auth_keyword == nullptr) {
        text.append("\n");
        return true;
    }
    auto hash = usm::hash_of_keyword(row.auth_keyword);
    if (!hash) {
        return false;
    }
    // One derivation serves both keys when the passwords are the same.
    auto auth_key = master_key_hex(*hash, password);
    if (!auth_key) {
        return false;
    }
    text.append(row.auth_keyword);
    text.append(" -m ");
    text.append(auth_key->view());
    text.append(" ");
    if (row.priv_keyword != nullptr) {
        // The privacy key is always written: without one the agent reuses
        // the localized authentication key, too short for AES-192/256 after
        // MD5 or SHA-1.
        std::optional<usm::SecretHex> own_priv_key;
        if (!priv_password.empty() && priv_password != password) {
            own_priv_key = master_key_hex(*hash, priv_password);
            if (!own_priv_key) {
                return false;
            }
        }
        text.append(row.priv_keyword);
        text.append(" -m ");
        text.append(own_priv_key ? own_priv_key->view() : auth_key->view());
    }
    text.append("\n");
    return true;
}

// The agent grants access per group: an access line of a lower level in a
// shared group would let every member in at that level. So each access right
// and level has a group of its own; the read-write and read-only groups of
// level priv keep their plain names.
std::string group_of(Access access, Level level) {
    std::string group = access == Access::read_only ? "incremental_ro" : "incremental";
    switch (level) {
    case Level::noauth:
        return group + "_noauth";
    case Level::auth:
        return group + "_auth";
    case Level::priv:
        return group;
    }
    return group;
}

std::string group_and_view_text(const UserName& user, Access access, Level level) {
    return "\ngroup " + group_of(access, level) + " usm " + user.str() +
           "\nview new_view included .1"
           "\nview new_view excluded .1.3.6.1.2.1.1.1"
           "\nview new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n";
}

namespace {
const char* level_keyword(Level level) {
    switch (level) {
    case Level::noauth:
        return "noauth";
    case Level::auth:
        return "auth";
    case Level::priv:
        return "priv";
    }
    return "priv";
}
}  // namespace

std::string access_line_text(Access access, Level level) {
    // A read-only group gets no write view: the group line decides the
    // rights, not the rouser keyword.
    const char* views = access == Access::read_only ? " exact new_view none none\n"
                                                    : " exact new_view new_view none\n";
    return "access " + group_of(access, level) + " \"\" usm " + level_keyword(level) + views;
}

std::string user_line_text(const UserName& user, Access access, Level level) {
    const char* keyword = access == Access::read_only ? "rouser" : "rwuser";
    return std::string(keyword) + " " + user.str() + " " + level_keyword(level) + "\n";
}

}  // namespace snmpusers::agent
