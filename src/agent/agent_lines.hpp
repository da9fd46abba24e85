// SPDX-License-Identifier: Apache-2.0
// What the agent's lines look like: how the agent splits a line into tokens,
// which lines belong to a user, and the text of the lines the library writes.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "line_filter.hpp"
#include "user_name.hpp"

namespace snmpusers::agent {

// One token of a line as the agent reads it: a token that starts with a quote
// runs to the matching quote, a backslash makes the next character literal, an
// unquoted token ends at white space, and '#' at the start of a token begins a
// comment.
struct Token {
    size_t offset;       // where the raw token starts in the line
    size_t length;       // raw length, quotes included
    std::string value;   // what the agent reads
    bool quoted;
};
// A line's tokens; their values are wiped when they go, as a token may be a
// password or a key.
struct Tokens : std::vector<Token> {
    Tokens() = default;
    Tokens(Tokens&&) = default;
    Tokens& operator=(Tokens&&) = default;
    ~Tokens();
};
Tokens tokenize(std::string_view line);

// --- Protocols ---------------------------------------------------------------

// An authentication or privacy protocol as the agent knows it. Protocols
// the library does not write (the Reeder AES variants) have selector -1 and
// code 0: they are recognised in the files, never offered.
struct Protocol {
    const char* keyword;   // as the library writes it in a createUser directive
    std::string_view oid;  // as the agent's store names it
    int selector;          // AuthSelector / PrivSelector
    unsigned char code;    // public and stored code
    size_t key_length;     // bytes of the key the agent stores
    bool reeder = false;   // privacy key extended as Reeder's draft does
};

const Protocol* auth_protocol_of_selector(int selector);
const Protocol* priv_protocol_of_selector(int selector);
const Protocol* auth_protocol_of_oid(std::string_view oid);
const Protocol* priv_protocol_of_oid(std::string_view oid);

// A protocol word of a createUser directive as the agent reads it: ignoring
// case, and as the start of a name it knows ("sha", "SHA1", "aes128",
// "SHA-2" for SHA-224), the first of its names that matches.
const Protocol* auth_protocol_named(std::string_view word);
const Protocol* priv_protocol_named(std::string_view word);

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

// The agent matches directive keywords without regard to case (createUser,
// Group and RWUSER are one to it); names of users, groups and views are
// compared byte for byte.
bool is_keyword(const Token& token, std::string_view keyword);

// What the agent reads from a token of its store: quoted text as it stands,
// a bare token that starts with "0x" or "0X" as the bytes its hex digits
// spell (nothing when they spell none), any other bare token as it stands.
std::optional<std::string> store_value(const Token& token);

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

bool is_usm_user_line(const std::vector<Token>& tokens);

// A line of the agent's store that belongs to the user: a usmUser line whose
// name fields read as the name, or any other line with a quoted or hex token
// that reads as the name. The bytes are compared: "0x612d62" quoted is the
// user 0x612d62, bare it is the user a-b.
bool is_store_line_of(const std::vector<Token>& tokens, const UserName& user);

// Over the whole texts of the users file and the store. A case conflict: a
// different name, equal to the user's ignoring case, has a directive, an
// access block (group or user line) or a store line. The settings file keeps
// one section for both (iniparser folds section names), so the library
// refuses to add such a name.
bool has_case_conflict(std::string_view users_text, std::string_view store_text,
                       const UserName& user);
// Whether the agent knows the user from its files: a createUser directive or
// a store line of it.
bool is_known_to_agent_files(std::string_view users_text, std::string_view store_text,
                             const UserName& user);
// Whether the line may hold a token that the recognisers above would take for
// the user's name: false only when neither the name's bytes, nor the hex name
// (in either case; leave it empty where no hex name counts), nor a backslash
// (which the tokenizer takes out of a token, so that the name need not stand
// in the line as it is) is in it. A byte search, to spare the lines of
// other users the tokenizer.
bool may_mention(std::string_view line, const UserName& user, std::string_view hex_name);

// may_mention over a whole text: next(text, from) is the first place at or
// after `from` where the name's bytes, a backslash or the hex name (either
// case; empty: none) stand, or npos. Each byte search runs over the text
// once while `from` grows.
class MentionSearch {
public:
    MentionSearch(const UserName& user, std::string hex_name);
    MentionSearch(const MentionSearch&) = delete;  // its searches refer to its own texts
    MentionSearch& operator=(const MentionSearch&) = delete;
    size_t next(std::string_view text, size_t from);

private:
    ForwardSearch name_, backslash_, hex_;
    std::string name_text_, hex_text_;
};

// Calls visit(line), without its newline, for every line of the text that
// may mention the user (may_mention), in order; the other lines cost no call.
void for_each_line_mentioning(std::string_view text, const UserName& user, std::string_view hex_name,
                              const std::function<void(std::string_view line)>& visit);

// A vacmGroup line of the agent's store that maps the user to a group: a row
// made over SNMP, not by this library. Its security name is the hex name with
// the terminating zero byte the agent keeps.
bool is_vacm_group_line_of(const std::vector<Token>& tokens, const UserName& user);

// The public authentication code (3 for none) that a usmUser line or a
// createUser directive of the user sets, if the line says one we know.
std::optional<unsigned char> stored_auth_code(const std::vector<Token>& tokens);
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

// The privacy code (PrivProtocolCode; 3 none) of a usmUser line or a
// createUser directive, if the line names one the public codes have.
std::optional<unsigned char> stored_priv_code(const std::vector<Token>& tokens);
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
// The user of a usmUser line of the agent's store, read as the agent writes
// it: quoted text, hex bytes after 0x, or a bare word.
std::optional<std::string> store_user(const std::vector<Token>& tokens);

// --- What the library writes ------------------------------------------------

enum class Access { read_only, read_write, none };
enum class Level { noauth, auth, priv };

struct ProtocolRow {
    int auth_selector;
    int priv_selector;
    const char* auth_keyword;  // nullptr for no authentication
    const char* priv_keyword;  // nullptr for no privacy
    unsigned char auth_code;
    unsigned char priv_code;
};
inline constexpr unsigned char auth_none_code = 3;
inline constexpr unsigned char priv_none_code = 3;
inline constexpr int priv_none_selector = 2;

// The accepted pairs of authentication and privacy selectors.
const ProtocolRow* find_protocol_row(int auth_selector, int priv_selector);
Level level_of(const ProtocolRow& row);

// "\ncreateUser NAME AUTH -m 0xKU PRIV -m 0xKU\n" and its shorter forms,
// appended to `text`. Each KU is the master key (RFC 3414 A.2) of a password
// through the row's hash: the privacy key's from `priv_password`, or from
// `password` when that is empty. The agent localizes the keys as it would
// the passwords, so no password is ever written. False when a key cannot be
// derived (a hash the crypto library refuses); `text` is then unusable.
bool directive_text(SecretString& text, const UserName& user, const ProtocolRow& row,
                    std::string_view password, std::string_view priv_password = {});

// The access block without the directive: the group line, the access line
// and the user line. Each access right and security level has a group of
// its own; read-only groups have no write view. The views they name are
// defined once, at the head of the users file (agent_views.hpp).
std::string group_of(Access access, Level level);
std::string group_line_text(const UserName& user, Access access, Level level);
std::string access_line_text(Access access, Level level);
std::string user_line_text(const UserName& user, Access access, Level level);

// The group of a disabled user's block: it has no access line, so the agent
// refuses every request of its members.
inline constexpr std::string_view disabled_group = "snmpusers_disabled";
bool is_disabled_group_line(const std::vector<Token>& tokens);

// The users' states as their settings sections give them, by folded name
// (as sections are named): SNMPStatus 0 and SNMPStatus 1.
struct UserStates {
    std::set<std::string> disabled, enabled;
};

// What the users file must look like, apart from the users' own lines.
struct UsersFileForm {
    std::string_view views;    // the shared views' text
    const UserStates* states;  // nullptr: each block keeps its state
};

// The users file in the form this build writes, in one pass: the shared
// views at its head (and nowhere else: older builds' view lines in the
// blocks go), every block's access line naming them, the block of a
// disabled user in the group without access and that of a user whose
// section says it is enabled back in its group (from its user line; a
// disabled block without a section stays so), and a lone user line of an
// older build made a block. Everything else is kept byte for byte, so a text
// in the current form comes back unchanged.
std::string in_current_form(std::string_view users_text, const UsersFileForm& form);

}  // namespace snmpusers::agent
