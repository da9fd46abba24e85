#include "agent_lines.hpp"

#include <strings.h>

#include <cstdio>

namespace snmpusers::agent {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool token_is(const std::vector<Token>& tokens, size_t i, std::string_view value) {
    return i < tokens.size() && tokens[i].value == value;
}

bool keyword_at(const std::vector<Token>& tokens, size_t i, std::string_view keyword) {
    return i < tokens.size() && is_keyword(tokens[i], keyword);
}

bool names_user(const Token* token, const UserName& user) {
    return token != nullptr && token->value == user.view();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_hex_token(const Token& token) {
    return !token.quoted && token.value.size() >= 2 && token.value[0] == '0' &&
           (token.value[1] == 'x' || token.value[1] == 'X');
}

bool store_token_names(const Token& token, const UserName& user) {
    auto value = store_value(token);
    return value && *value == user.view();
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal ignoring ASCII case, but not equal.
bool differs_only_in_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a == b) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i])) {
            return false;
        }
    }
    return true;
}

// Calls visit(tokens) for every line of text.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        visit(tokenize(line));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// The name fields of a usmUser line: STORAGE STATUS ENGINEID NAME SECNAME ...
constexpr size_t usm_name_fields[] = {4, 5};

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

// The agent reads a line's first word as any other token, quotes and all.
bool is_keyword(const Token& token, std::string_view keyword) {
    return token.value.size() == keyword.size() &&
           strncasecmp(token.value.c_str(), keyword.data(), keyword.size()) == 0;
}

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

const Token* directive_name(const std::vector<Token>& tokens) {
    if (!keyword_at(tokens, 0, "createUser")) {
        return nullptr;
    }
    size_t name = token_is(tokens, 1, "-e") ? 3 : 1;
    return name < tokens.size() ? &tokens[name] : nullptr;
}

const Token* group_line_name(const std::vector<Token>& tokens) {
    if (tokens.size() >= 4 && is_keyword(tokens[0], "group") && is_block_group(tokens[1]) &&
        is_keyword(tokens[2], "usm")) {
        return &tokens[3];
    }
    return nullptr;
}

const Token* user_line_name(const std::vector<Token>& tokens) {
    if (!keyword_at(tokens, 0, "rouser") && !keyword_at(tokens, 0, "rwuser")) {
        return nullptr;
    }
    size_t name = user_line_name_index(tokens);
    return name < tokens.size() ? &tokens[name] : nullptr;
}

bool is_directive_of(const std::vector<Token>& tokens, const UserName& user) {
    return names_user(directive_name(tokens), user);
}

bool is_group_line_of(const std::vector<Token>& tokens, const UserName& user) {
    return names_user(group_line_name(tokens), user);
}

bool is_block_view_or_access_line(const std::vector<Token>& tokens) {
    if (keyword_at(tokens, 0, "view")) {
        return token_is(tokens, 1, "new_view");
    }
    return keyword_at(tokens, 0, "access") && tokens.size() > 1 && is_block_group(tokens[1]);
}

bool is_user_line_of(const std::vector<Token>& tokens, const UserName& user) {
    return names_user(user_line_name(tokens), user);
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

bool has_case_conflict(std::string_view users_text, std::string_view store_text,
                       const UserName& user) {
    bool conflict = false;
    for_each_line(users_text, [&](const std::vector<Token>& tokens) {
        for (const Token* name : {directive_name(tokens), group_line_name(tokens), user_line_name(tokens)}) {
            conflict = conflict || (name != nullptr && differs_only_in_case(name->value, user.view()));
        }
    });
    for_each_line(store_text, [&](const std::vector<Token>& tokens) {
        if (!is_usm_user_line(tokens)) {
            return;
        }
        for (size_t i : usm_name_fields) {
            if (i < tokens.size()) {
                auto value = store_value(tokens[i]);
                conflict = conflict || (value && differs_only_in_case(*value, user.view()));
            }
        }
    });
    return conflict;
}

bool is_known_to_agent_files(std::string_view users_text, std::string_view store_text,
                             const UserName& user) {
    bool known = false;
    for_each_line(users_text, [&](const std::vector<Token>& tokens) {
        known = known || is_directive_of(tokens, user);
    });
    for_each_line(store_text, [&](const std::vector<Token>& tokens) {
        known = known || is_store_line_of(tokens, user);
    });
    return known;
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

std::optional<unsigned char> directive_auth_code(const std::vector<Token>& tokens) {
    size_t name = token_is(tokens, 1, "-e") ? 3 : 1;
    if (name + 1 >= tokens.size()) {
        return 3;  // no authentication
    }
    if (tokens[name + 1].value == "SHA") {
        return 1;
    }
    if (tokens[name + 1].value == "MD5") {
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

std::string password_token(std::string_view password) {
    // The agent misreads a passphrase that begins with "default" unless it is
    // quoted, and takes one that begins with '#' for a comment.
    bool plain = password.substr(0, 7) != "default";
    for (unsigned char c : password) {
        if (c < 0x21 || c > 0x7E || c == '"' || c == '\'' || c == '\\' || c == '#') {
            plain = false;
        }
    }
    if (plain) {
        return std::string(password);
    }
    std::string quoted = "\"";
    for (char c : password) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string directive_text(const UserName& user, const ProtocolRow& row, std::string_view password) {
    std::string text = "\ncreateUser " + user.str() + " ";
    if (row.auth_keyword == nullptr) {
        return text + "\n";
    }
    text += std::string(row.auth_keyword) + " " + password_token(password) + " ";
    if (row.priv_keyword != nullptr) {
        text += row.priv_keyword;
    }
    return text + "\n";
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
