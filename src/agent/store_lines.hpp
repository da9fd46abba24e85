// SPDX-License-Identifier: Apache-2.0
// The lines of the agent's store (/var/net-snmp/snmpd.conf) as the agent
// reads them: usmUser rows and their fields, the privacy token, the store's
// values, and which lines belong to a user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "user_name.hpp"

namespace snmpusers::agent {

// The privacy protocol token of a store line: a usmUser line's privacy
// field, in any other line the first token that is the OID of a privacy
// protocol (usmNoPrivProtocol is none).
struct PrivacyToken {
    size_t index;  // into the line's tokens; the key follows it
    const Protocol* protocol;
};
std::optional<PrivacyToken> find_privacy_token(const std::vector<Token>& tokens);

// Whether the key a usmUser line stores for its privacy protocol serves
// `wanted` once only the OID is changed. The agent takes the first bytes of
// a longer key, so the key of a protocol with a longer key serves one with a
// shorter key of the same derivation; a key too short leaves the user unable
// to decrypt anything ("Decryption error" for both protocols).
bool stored_key_serves(const std::vector<Token>& tokens, const PrivacyToken& current,
                       const Protocol& wanted);

// What the agent reads from a token of its store: quoted text as it stands,
// a bare token that starts with "0x" or "0X" as the bytes its hex digits
// spell (nothing when they spell none), any other bare token as it stands.
std::optional<std::string> store_value(const Token& token);

bool is_usm_user_line(const std::vector<Token>& tokens);

// A line of the agent's store that belongs to the user: a usmUser line whose
// name fields read as the name, or any other line with a quoted or hex token
// that reads as the name. The bytes are compared: "0x612d62" quoted is the
// user 0x612d62, bare it is the user a-b.
bool is_store_line_of(const std::vector<Token>& tokens, const UserName& user);

// A vacmGroup line of the agent's store that maps the user to a group: a row
// made over SNMP, not by this library. Its security name is the hex name with
// the terminating zero byte the agent keeps.
bool is_vacm_group_line_of(const std::vector<Token>& tokens, const UserName& user);

// The public authentication code (3 for none) that a usmUser line sets, if
// the line says one we know.
std::optional<unsigned char> stored_auth_code(const std::vector<Token>& tokens);

// The privacy code (PrivProtocolCode; 3 none) of a usmUser line, if the
// line names one the public codes have.
std::optional<unsigned char> stored_priv_code(const std::vector<Token>& tokens);

// The user of a usmUser line of the agent's store, read as the agent writes
// it: quoted text, hex bytes after 0x, or a bare word.
std::optional<std::string> store_user(const std::vector<Token>& tokens);

}  // namespace snmpusers::agent
