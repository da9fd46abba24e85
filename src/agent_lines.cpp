#include "agent_lines.hpp"

#include <strings.h>

#include <cstdio>
#include <cstring>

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

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The byte of `part` to look for first: one without case, and not the "0x"
// of a hex name, as store lines are full of zeros.
size_t anchor_of(std::string_view part) {
    for (size_t i = 0; i < part.size(); ++i) {
        if (!is_letter(part[i]) && !(i == 0 && part.starts_with("0x"))) {
            return i;
        }
    }
    return part.size();
}

// `part` in `text` with ASCII letters compared without regard to case: a
// memchr for a byte of `part` that has no case, then the compare.
bool contains_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty() || part.size() > text.size()) {
        return part.empty();
    }
    size_t anchor = anchor_of(part);
    if (anchor == part.size()) {
        // Letters only: every place.
        for (size_t i = 0; i + part.size() <= text.size(); ++i) {
            if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) {
                return true;
            }
        }
        return false;
    }
    size_t last_start = text.size() - part.size();
    for (size_t i = anchor; i <= last_start + anchor;) {
        const void* hit = std::memchr(text.data() + i, part[anchor], last_start + anchor - i + 1);
        if (hit == nullptr) {
            return false;
        }
        size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        if (strncasecmp(text.data() + at - anchor, part.data(), part.size()) == 0) {
            return true;
        }
        i = at + 1;
    }
    return false;
}

}  // namespace

bool may_mention(std::string_view line, const UserName& user, std::string_view hex_name) {
    return line.find(user.view()) != std::string_view::npos || line.find('\\') != std::string_view::npos ||
           (!hex_name.empty() && contains_ignoring_case(line, hex_name));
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
