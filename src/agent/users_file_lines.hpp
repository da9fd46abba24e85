// SPDX-License-Identifier: Apache-2.0
// The lines of the users file (/conf/snmp_users.conf) as the agent reads
// them: createUser directives and their fields, the group, access and
// rouser/rwuser lines of the library's blocks, and whose line each is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "user_name.hpp"

namespace snmpusers::agent {

// Lines of /conf/snmp_users.conf, recognised by whole tokens only.
bool is_directive_of(const std::vector<Token>& tokens, const UserName& user);
bool is_group_line_of(const std::vector<Token>& tokens, const UserName& user);
// The group line of any user's block, the line each block starts with.
bool is_block_group_line(const std::vector<Token>& tokens);
// A view line of the blocks' view (of the form this build writes or of an
// older one) or an access line of a block group.
bool is_block_view_or_access_line(const std::vector<Token>& tokens);
bool is_user_line_of(const std::vector<Token>& tokens, const UserName& user);

// The token that names the user in a createUser directive, a group line of
// an access block or a rouser/rwuser line; nullptr for any other line.
const Token* directive_name(const std::vector<Token>& tokens);
const Token* group_line_name(const std::vector<Token>& tokens);
const Token* user_line_name(const std::vector<Token>& tokens);

// The public authentication code (3 for none) that a createUser directive
// of the user sets, if the line says one we know.
std::optional<unsigned char> directive_auth_code(const std::vector<Token>& tokens);

// A createUser directive's fields:
// createUser [-e ENGINEID] NAME [AUTH [-m|-l] SECRET [PRIV [-m|-l] [SECRET]]]
// where SECRET is a passphrase, or a master (-m) or localized (-l) key.
struct DirectiveFields {
    size_t name = 0;
    std::optional<size_t> auth, auth_secret, priv, priv_secret;
    bool auth_secret_is_localized_key = false;  // "-l": fixed to its protocol's length
    bool auth_secret_is_master_key = false;     // "-m": what the library writes
    bool priv_secret_is_key = false;            // "-m" or "-l" before the privacy secret
};
DirectiveFields directive_fields(const std::vector<Token>& tokens);

// Whether the agent derives the user's keys from this directive afresh, for
// any privacy protocol: it holds a passphrase (or master key).
bool derives_keys(const std::vector<Token>& tokens);

// The directive line with its privacy protocol made `wanted`, with an
// explicit privacy secret (a copy of the authentication one where it had
// none); nothing when the line is to stay as it is (no secret, an unknown
// privacy word, or already `wanted`).
std::optional<std::string> directive_with_privacy(std::string_view line, const std::vector<Token>& tokens,
                                                  const Protocol& wanted);

// The privacy code (PrivProtocolCode; 3 none) of a createUser directive, if
// the line names one the public codes have.
std::optional<unsigned char> directive_priv_code(const std::vector<Token>& tokens);

// --- Whose line it is, for a reader that does not know the name ------------

// The user a createUser directive creates.
std::optional<std::string> directive_user(const std::vector<Token>& tokens);
// The user of a group line of the library's blocks.
std::optional<std::string> block_group_user(const std::vector<Token>& tokens);
// A rouser or rwuser line: its user, access code (1 read-only, 2 read-write)
// and minimum security level word ("auth" when the line names none, as the
// agent takes it).
struct UserLine {
    std::string name;
    unsigned char access;
    std::string level;
};
std::optional<UserLine> user_line(const std::vector<Token>& tokens);

// The group of a disabled user's block: it has no access line, so the agent
// refuses every request of its members.
inline constexpr std::string_view disabled_group = "snmpusers_disabled";
bool is_disabled_group_line(const std::vector<Token>& tokens);

}  // namespace snmpusers::agent
