#include "agent_lines.hpp"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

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

bool is_block_group_line(const std::vector<Token>& tokens) { return group_line_name(tokens) != nullptr; }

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

bool is_vacm_group_line_of(const std::vector<Token>& tokens, const UserName& user) {
    // vacmGroup STATUS STORAGE MODEL SECNAME GROUP: the agent writes the
    // security name as hex, with a trailing zero byte.
    if (!keyword_at(tokens, 0, "vacmGroup") || tokens.size() <= 4) {
        return false;
    }
    auto value = store_value(tokens[4]);
    return value && *value == std::string(user.view()) + '\0';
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

std::optional<unsigned char> stored_priv_code(const std::vector<Token>& tokens) {
    // ... AUTHPROTOCOL AUTHKEY PRIVPROTOCOL ...
    if (tokens.size() < 10) {
        return std::nullopt;
    }
    const std::string& protocol = tokens[9].value;
    if (protocol == ".1.3.6.1.6.3.10.1.2.1") {
        return 3;
    }
    if (protocol == des_identifier) {
        return 1;
    }
    if (protocol == aes_identifier) {
        return 2;
    }
    return std::nullopt;
}

std::optional<unsigned char> directive_priv_code(const std::vector<Token>& tokens) {
    // createUser NAME [AUTH PASSWORD [PRIV [PRIVPASSWORD]]]; the agent reads
    // the privacy word ignoring case and by its prefix (AES128 is AES).
    size_t name = token_is(tokens, 1, "-e") ? 3 : 1;
    if (name + 3 >= tokens.size()) {
        return 3;
    }
    const std::string& word = tokens[name + 3].value;
    if (strncasecmp(word.c_str(), "DES", 3) == 0) {
        return 1;
    }
    if (strncasecmp(word.c_str(), "AES", 3) == 0) {
        return 2;
    }
    return std::nullopt;
}

std::optional<std::string> directive_user(const std::vector<Token>& tokens) {
    const Token* name = directive_name(tokens);
    return name != nullptr ? std::optional<std::string>(name->value) : std::nullopt;
}

std::optional<std::string> block_group_user(const std::vector<Token>& tokens) {
    const Token* name = group_line_name(tokens);
    return name != nullptr ? std::optional<std::string>(name->value) : std::nullopt;
}

std::optional<UserLine> user_line(const std::vector<Token>& tokens) {
    const Token* name = user_line_name(tokens);
    if (name == nullptr) {
        return std::nullopt;
    }
    const size_t index = static_cast<size_t>(name - tokens.data());
    std::string level = index + 1 < tokens.size() ? tokens[index + 1].value : "auth";
    const bool read_only = keyword_at(tokens, 0, "rouser");
    return UserLine{name->value, static_cast<unsigned char>(read_only ? 1 : 2), level};
}

std::optional<std::string> store_user(const std::vector<Token>& tokens) {
    // usmUser STORAGE STATUS ENGINEID NAME ...
    if (!is_usm_user_line(tokens) || tokens.size() < 5) {
        return std::nullopt;
    }
    return store_value(tokens[4]);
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

namespace {

// What every user's view leaves out of the whole tree: sysDescr and the
// process names, and the agent's own configuration tables, which a user with
// the view as its write view could otherwise change and every user could
// read: SNMP-TARGET-MIB and SNMP-NOTIFICATION-MIB (where the agent sends
// notifications), SNMP-USER-BASED-SM-MIB (the users and their keys),
// SNMP-VIEW-BASED-ACM-MIB (groups, access rows, views) and SNMP-COMMUNITY-MIB
// (communities mapped to security names). Blocks of older builds have only
// the first two.
constexpr std::string_view view_exclusions[] = {
    ".1.3.6.1.2.1.1.1", ".1.3.6.1.2.1.25.4.2.1.2", ".1.3.6.1.6.3.12", ".1.3.6.1.6.3.13",
    ".1.3.6.1.6.3.15",  ".1.3.6.1.6.3.16",          ".1.3.6.1.6.3.18",
};
constexpr size_t exclusion_count = std::size(view_exclusions);

std::string exclusion_line(std::string_view subtree) {
    return "view new_view excluded " + std::string(subtree) + "\n";
}

// Which of view_exclusions the line is, or exclusion_count.
size_t exclusion_index(const std::vector<Token>& tokens) {
    if (tokens.size() < 4 || !keyword_at(tokens, 0, "view") || !token_is(tokens, 1, "new_view") ||
        !token_is(tokens, 2, "excluded")) {
        return exclusion_count;
    }
    for (size_t i = 0; i < exclusion_count; ++i) {
        if (tokens[3].value == view_exclusions[i]) {
            return i;
        }
    }
    return exclusion_count;
}

std::string view_lines_text() {
    std::string text = "view new_view included .1\n";
    for (std::string_view subtree : view_exclusions) {
        text += exclusion_line(subtree);
    }
    return text;
}

std::optional<Level> level_named(const std::string& keyword) {
    if (keyword == "noauth") {
        return Level::noauth;
    }
    if (keyword == "auth") {
        return Level::auth;
    }
    if (keyword == "priv") {
        return Level::priv;
    }
    return std::nullopt;
}

// What an older build's change without a password left: "rouser NAME LEVEL"
// or "rwuser NAME LEVEL" alone. Without a group line before it the agent puts
// the user into a group of its own with the view _all_, the whole tree.
struct LoneUserLine {
    std::string_view raw_name;  // as written, so that the agent reads the same name
    std::string name;
    Access access;
    Level level;
};

std::optional<LoneUserLine> as_library_user_line(std::string_view line, const std::vector<Token>& tokens) {
    if (tokens.size() != 3 || (!keyword_at(tokens, 0, "rouser") && !keyword_at(tokens, 0, "rwuser"))) {
        return std::nullopt;
    }
    auto level = level_named(tokens[2].value);
    if (!level || tokens[1].value.empty()) {
        return std::nullopt;
    }
    return LoneUserLine{line.substr(tokens[1].offset, tokens[1].length), tokens[1].value,
                        keyword_at(tokens, 0, "rouser") ? Access::read_only : Access::read_write, *level};
}

}  // namespace

std::string group_and_view_text(const UserName& user, Access access, Level level) {
    return "\ngroup " + group_of(access, level) + " usm " + user.str() + "\n" + view_lines_text();
}

// The agent merges the view lines of every block into one view, so one block
// with the exclusions guards every user. Each block still carries all of
// them: a delete takes a user's block away whole, and whatever blocks are left
// must guard the users that are left, older blocks included. A lone user line
// that no group line of its user precedes becomes a block of the current form.
std::string with_current_view_lines(std::string_view users_text) {
    // Room for every insertion up front: the text holds passwords, and a
    // buffer that moved would leave a copy of them behind.
    // A block gains at most its exclusion lines; a lone user line a group
    // line (with a copy of its name), the view lines and an access line.
    size_t blocks = 0;
    for (std::string_view word : {"group", "user"}) {
        for (size_t at = users_text.find(word); at != std::string_view::npos; at = users_text.find(word, at + 1)) {
            ++blocks;
        }
    }
    std::string out;
    out.reserve(2 * users_text.size() + blocks * (view_lines_text().size() + 128));
    bool in_block = false;
    bool present[exclusion_count] = {};
    size_t insert_at = std::string::npos;  // after the block's last view line
    bool needs_newline = false;             // that line ends the text without one

    auto finish_block = [&] {
        if (in_block && insert_at != std::string::npos) {
            std::string missing;
            for (size_t i = 0; i < exclusion_count; ++i) {
                if (!present[i]) {
                    missing += exclusion_line(view_exclusions[i]);
                }
            }
            if (!missing.empty()) {
                out.insert(insert_at, (needs_newline ? "\n" : "") + missing);
            }
        }
        in_block = false;
    };

    std::set<std::string> grouped;  // names a group line has put into a group

    size_t start = 0;
    while (start < users_text.size()) {
        size_t end = users_text.find('\n', start);
        end = end == std::string_view::npos ? users_text.size() : end + 1;
        const std::string_view line = users_text.substr(start, end - start);
        start = end;
        const auto tokens = tokenize(line);
        if (in_block && !is_block_view_or_access_line(tokens)) {
            finish_block();
        }
        if (tokens.size() >= 4 && token_is(tokens, 0, "group") && token_is(tokens, 2, "usm")) {
            grouped.insert(tokens[3].value);
        }
        if (auto lone = as_library_user_line(line, tokens); lone && !grouped.contains(lone->name)) {
            out += "group " + group_of(lone->access, lone->level) + " usm " + std::string(lone->raw_name) + "\n" +
                   view_lines_text() + access_line_text(lone->access, lone->level);
            grouped.insert(lone->name);
        }
        if (is_block_group_line(tokens)) {
            finish_block();
            in_block = true;
            std::fill(std::begin(present), std::end(present), false);
            insert_at = std::string::npos;
        }
        out += line;
        if (in_block && token_is(tokens, 0, "view")) {
            size_t index = exclusion_index(tokens);
            if (index < exclusion_count) {
                present[index] = true;
            }
            insert_at = out.size();
            needs_newline = line.back() != '\n';
        }
    }
    finish_block();
    return out;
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
