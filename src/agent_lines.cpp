#include "agent_lines.hpp"

#include <strings.h>

#include <cctype>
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
    size_t name = directive_fields(tokens).name;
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

// The protocols, with the agent's names for each in the order it tries them
// (measured with net-snmp 5.9.3: a word is taken for the first of these names
// it begins, ignoring case).
struct Named {
    const char* name;
    size_t protocol;  // index into the protocol list
};

// MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512.
constexpr Protocol auth_protocols[] = {
    {"MD5", ".1.3.6.1.6.3.10.1.1.2", 0, 2, 16},      {"SHA", ".1.3.6.1.6.3.10.1.1.3", 1, 1, 20},
    {"SHA-224", ".1.3.6.1.6.3.10.1.1.4", 3, 4, 28},  {"SHA-256", ".1.3.6.1.6.3.10.1.1.5", 4, 5, 32},
    {"SHA-384", ".1.3.6.1.6.3.10.1.1.6", 5, 6, 48},  {"SHA-512", ".1.3.6.1.6.3.10.1.1.7", 6, 7, 64},
};
constexpr Named auth_names[] = {
    {"MD5", 0},     {"SHA", 1},     {"SHA1", 1},    {"SHA-1", 1},   {"SHA-224", 2}, {"SHA224", 2},
    {"SHA-256", 3}, {"SHA256", 3},  {"SHA-384", 4}, {"SHA384", 4},  {"SHA-512", 5}, {"SHA512", 5},
};
constexpr std::string_view no_auth_oid = ".1.3.6.1.6.3.10.1.1.1";

// DES, AES-128, Blumenthal's AES-192 and AES-256 (the library writes
// these), and Reeder's AES-192 and AES-256 (recognised only).
constexpr Protocol priv_protocols[] = {
    {"DES", ".1.3.6.1.6.3.10.1.2.2", 0, 1, 16},
    {"AES", ".1.3.6.1.6.3.10.1.2.4", 1, 2, 16},
    {"AES-192", ".1.3.6.1.4.1.14832.1.3", 3, 4, 24},
    {"AES-256", ".1.3.6.1.4.1.14832.1.4", 4, 5, 32},
    {"AES-192-C", ".1.3.6.1.4.1.9.12.6.1.1", -1, 0, 24, true},
    {"AES-256-C", ".1.3.6.1.4.1.9.12.6.1.2", -1, 0, 32, true},
};
constexpr Named priv_names[] = {
    {"DES", 0},     {"AES", 1},       {"AES128", 1}, {"AES-128", 1},   {"AES-192", 2}, {"AES192", 2},
    {"AES-256", 3}, {"AES256", 3},    {"AES-192-C", 4}, {"AES192C", 4}, {"AES-256-C", 5}, {"AES256C", 5},
};

template <size_t N>
const Protocol* of_selector(const Protocol (&protocols)[N], int selector) {
    for (const auto& p : protocols) {
        if (p.selector >= 0 && p.selector == selector) {
            return &p;
        }
    }
    return nullptr;
}

template <size_t N>
const Protocol* of_oid(const Protocol (&protocols)[N], std::string_view oid) {
    for (const auto& p : protocols) {
        if (p.oid == oid) {
            return &p;
        }
    }
    return nullptr;
}

template <size_t N, size_t M>
const Protocol* named(const Protocol (&protocols)[N], const Named (&names)[M], std::string_view word) {
    if (word.empty()) {
        return nullptr;
    }
    for (const auto& n : names) {
        std::string_view name = n.name;
        if (word.size() <= name.size() && strncasecmp(word.data(), name.data(), word.size()) == 0) {
            return &protocols[n.protocol];
        }
    }
    return nullptr;
}

bool is_key_flag(const Token& token) { return !token.quoted && (token.value == "-m" || token.value == "-l"); }

}  // namespace

const Protocol* auth_protocol_of_selector(int selector) { return of_selector(auth_protocols, selector); }
const Protocol* priv_protocol_of_selector(int selector) { return of_selector(priv_protocols, selector); }
const Protocol* auth_protocol_of_oid(std::string_view oid) { return of_oid(auth_protocols, oid); }
const Protocol* priv_protocol_of_oid(std::string_view oid) { return of_oid(priv_protocols, oid); }
const Protocol* auth_protocol_named(std::string_view word) { return named(auth_protocols, auth_names, word); }
const Protocol* priv_protocol_named(std::string_view word) { return named(priv_protocols, priv_names, word); }

std::optional<PrivacyToken> find_privacy_token(const std::vector<Token>& tokens) {
    auto privacy_at = [&](size_t i) -> const Protocol* {
        return i < tokens.size() && !tokens[i].quoted ? priv_protocol_of_oid(tokens[i].value) : nullptr;
    };
    // usmUser STORAGE STATUS ENGINEID NAME SECNAME CLONEFROM AUTHPROTOCOL
    // AUTHKEY PRIVPROTOCOL ...: its privacy field, else a privacy OID past
    // the authentication field (never the authentication field itself).
    size_t first = 0;
    if (token_is(tokens, 0, "usmUser")) {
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

DirectiveFields directive_fields(const std::vector<Token>& tokens) {
    DirectiveFields f;
    f.name = token_is(tokens, 1, "-e") ? 3 : 1;
    size_t i = f.name + 1;
    if (i >= tokens.size()) {
        return f;
    }
    f.auth = i++;
    if (i < tokens.size() && is_key_flag(tokens[i])) {
        f.auth_secret_is_localized_key = tokens[i].value == "-l";
        f.auth_secret_is_master_key = tokens[i].value == "-m";
        ++i;
    }
    if (i >= tokens.size()) {
        return f;
    }
    f.auth_secret = i++;
    if (i >= tokens.size()) {
        return f;
    }
    f.priv = i++;
    if (i < tokens.size() && is_key_flag(tokens[i])) {
        f.priv_secret_is_key = true;
        ++i;
    }
    if (i < tokens.size()) {
        f.priv_secret = i;
    }
    return f;
}

std::optional<unsigned char> directive_auth_code(const std::vector<Token>& tokens) {
    DirectiveFields f = directive_fields(tokens);
    if (!f.auth) {
        return 3;  // no authentication
    }
    if (const Protocol* p = auth_protocol_named(tokens[*f.auth].value)) {
        return p->code;
    }
    return std::nullopt;
}

bool derives_keys(const std::vector<Token>& tokens) {
    DirectiveFields f = directive_fields(tokens);
    return f.auth_secret && !f.auth_secret_is_localized_key && auth_protocol_named(tokens[*f.auth].value);
}

std::optional<std::string> directive_with_privacy(std::string_view line, const std::vector<Token>& tokens,
                                                  const Protocol& wanted) {
    DirectiveFields f = directive_fields(tokens);
    if (!f.auth_secret) {
        return std::nullopt;  // no password: nothing to switch
    }
    auto raw = [&](size_t i) { return line.substr(tokens[i].offset, tokens[i].length); };
    auto end_of = [&](size_t i) { return tokens[i].offset + tokens[i].length; };
    // The authentication secret again, unless it is a key of that protocol.
    // A master key goes with its "-m", so that the agent does not take it for
    // a passphrase.
    std::string secret = f.auth_secret_is_localized_key ? ""
                         : f.auth_secret_is_master_key  ? " -m " + std::string(raw(*f.auth_secret))
                                                        : " " + std::string(raw(*f.auth_secret));
    std::string out;
    if (!f.priv) {
        size_t end = end_of(*f.auth_secret);
        out = std::string(line.substr(0, end)) + " " + wanted.keyword + secret;
        return out + std::string(line.substr(end));
    }
    const Protocol* current = priv_protocol_named(tokens[*f.priv].value);
    if (current == nullptr || current == &wanted) {
        return std::nullopt;
    }
    const Token& priv = tokens[*f.priv];
    out = std::string(line.substr(0, priv.offset)) + wanted.keyword;
    if (f.priv_secret) {
        return out + std::string(line.substr(end_of(*f.priv)));
    }
    return out + secret + std::string(line.substr(end_of(*f.priv)));
}

const ProtocolRow* find_protocol_row(int auth_selector, int priv_selector) {
    // Every authentication protocol with every privacy protocol the library
    // writes and with none; no authentication only with no privacy.
    static const std::vector<ProtocolRow> rows = [] {
        std::vector<ProtocolRow> all;
        all.push_back({2, priv_none_selector, nullptr, nullptr, auth_none_code, priv_none_code});
        for (const auto& auth : auth_protocols) {
            all.push_back({auth.selector, priv_none_selector, auth.keyword, nullptr, auth.code, priv_none_code});
            for (const auto& priv : priv_protocols) {
                if (priv.selector >= 0) {
                    all.push_back({auth.selector, priv.selector, auth.keyword, priv.keyword, auth.code, priv.code});
                }
            }
        }
        return all;
    }();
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
        // the localized authentication key, too short for AES-192 and
        // AES-256 after MD5, SHA-1 and SHA-224.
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
