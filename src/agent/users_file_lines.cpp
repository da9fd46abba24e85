// SPDX-License-Identifier: Apache-2.0
#include "users_file_lines.hpp"

#include "agent_line_helpers.hpp"
#include "agent_views.hpp"

namespace snmpusers::agent {

using namespace lines;

// Reads the lines of the users file from their tokens: which user a line names, what a createUser
// directive sets, and the same directive with another privacy protocol. directive_name,
// group_line_name and user_line_name find the naming token, and the ownership tests and the
// readers that copy the name out build on them. directive_fields turns a directive into token
// indices, which the code readers, derives_keys and directive_with_privacy use. No state is kept;
// a returned pointer refers into the caller's vector and is valid only as long as that vector is
// unchanged.
const Token* directive_name(const std::vector<Token>& tokens) {
    if (!keyword_at(tokens, 0, "createUser")) {
        return nullptr;
    }
    size_t name = directive_fields(tokens).name;
    return name < tokens.size() ? &tokens[name] : nullptr;
}

// The line reads `group GROUP usm NAME`, so the name is at index 3 and later tokens are ignored.
// The size is tested first because the four tokens are then read unchecked.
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

// Only the view's name or the access line's group is compared, not the fields after it, so lines
// with other rights or subtrees match too.
bool is_block_view_or_access_line(const std::vector<Token>& tokens) {
    if (keyword_at(tokens, 0, "view")) {
        return token_is(tokens, 1, "new_view");
    }
    return keyword_at(tokens, 0, "access") && tokens.size() > 1 && is_block_group(tokens[1]);
}

bool is_user_line_of(const std::vector<Token>& tokens, const UserName& user) {
    return names_user(user_line_name(tokens), user);
}

// Walks left to right and stops at the first missing field, so a later field is set only if those
// before it are. `createUser bob SHA -m 0x12 AES` gives name 1, auth 2, auth_secret 4, priv 5 and
// no priv_secret. The name index is not checked against the size; callers must do that before
// using it.
DirectiveFields directive_fields(const std::vector<Token>& tokens) {
    DirectiveFields f;
    f.name = token_is(tokens, 1, "-e") ? 3 : 1;
    size_t i = f.name + 1;
    if (i >= tokens.size()) {
        return f;
    }
    f.auth = i++;
    // When the flag is the last token, its bool is set but auth_secret stays empty, so callers
    // test the secret first.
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
    // A set auth_secret implies a set auth, so the dereference is valid.
    return f.auth_secret && !f.auth_secret_is_localized_key && auth_protocol_named(tokens[*f.auth].value);
}

// Edits by token offsets, so `tokens` must come from this very `line`; the text around the edited
// fields is copied unchanged.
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
    // Built in one buffer sized at once: the line holds secrets, and no
    // partial copy of it may be left behind.
    const std::string_view secret_prefix = f.auth_secret_is_localized_key ? ""
                                           : f.auth_secret_is_master_key  ? " -m "
                                                                          : " ";
    const std::string_view secret = f.auth_secret_is_localized_key ? "" : raw(*f.auth_secret);
    const std::string_view keyword = wanted.keyword;
    std::string out;
    out.reserve(line.size() + 1 + keyword.size() + secret_prefix.size() + secret.size());
    if (!f.priv) {
        // With the keyword AES, `createUser bob SHA -m 0x12` becomes `createUser bob SHA -m 0x12
        // AES -m 0x12`.
        size_t end = end_of(*f.auth_secret);
        out.append(line.substr(0, end)).append(" ").append(keyword).append(secret_prefix).append(secret);
        out.append(line.substr(end));
        return out;
    }
    const Protocol* current = priv_protocol_named(tokens[*f.priv].value);
    // Protocols are compared by address: `wanted` must be the entry priv_protocol_named returns,
    // not a copy of it.
    if (current == nullptr || current == &wanted) {
        return std::nullopt;
    }
    const Token& priv = tokens[*f.priv];
    out.append(line.substr(0, priv.offset)).append(keyword);
    // A privacy secret already on the line stays, flag included, with the remainder appended
    // below.
    if (!f.priv_secret) {
        out.append(secret_prefix).append(secret);
    }
    out.append(line.substr(end_of(*f.priv)));
    return out;
}

std::optional<unsigned char> directive_priv_code(const std::vector<Token>& tokens) {
    DirectiveFields f = directive_fields(tokens);
    if (!f.priv) {
        return 3;
    }
    const Protocol* p = priv_protocol_named(tokens[*f.priv].value);
    // An entry with code 0 has no public code and gives nothing, like an unknown word.
    return p != nullptr && p->code != 0 ? std::optional<unsigned char>(p->code) : std::nullopt;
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
    // The name points into `tokens`, so the difference is its index and the level word is the next
    // token.
    const size_t index = static_cast<size_t>(name - tokens.data());
    std::string level = index + 1 < tokens.size() ? tokens[index + 1].value : "auth";
    const bool read_only = keyword_at(tokens, 0, "rouser");
    return UserLine{name->value, static_cast<unsigned char>(read_only ? 1 : 2), level};
}

bool is_disabled_group_line(const std::vector<Token>& tokens) {
    // A non-null name proves there are at least four tokens, so tokens[1] exists.
    return group_line_name(tokens) != nullptr && tokens[1].value == disabled_group;
}

}  // namespace snmpusers::agent
