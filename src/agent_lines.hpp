// What the agent's lines look like: how the agent splits a line into tokens,
// which lines belong to a user, and the text of the lines the library writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
std::vector<Token> tokenize(std::string_view line);

inline constexpr std::string_view des_identifier = ".1.3.6.1.6.3.10.1.2.2";
inline constexpr std::string_view aes_identifier = ".1.3.6.1.6.3.10.1.2.4";

// Lines of /conf/snmp_users.conf, recognised by whole tokens only.
bool is_directive_of(const std::vector<Token>& tokens, const UserName& user);
bool is_group_line_of(const std::vector<Token>& tokens, const UserName& user);
bool is_block_view_or_access_line(const std::vector<Token>& tokens);
bool is_user_line_of(const std::vector<Token>& tokens, const UserName& user);

// A line of the agent's store that belongs to the user: a usmUser line whose
// name fields hold the name (quoted, bare or as hex), or any other line with
// a token that is the quoted name or the hex name.
bool is_store_line_of(const std::vector<Token>& tokens, const UserName& user,
                      std::string_view hex_name);

// Whether the line may hold a token that the recognisers above would take for
// the user's name: false only when neither the name's bytes, nor the hex name
// (in either case; leave it empty where no hex name counts), nor a backslash
// (which the tokenizer takes out of a token, so that the name need not stand
// in the line as it is) is in it. A byte search, to spare the lines of
// other users the tokenizer.
bool may_mention(std::string_view line, const UserName& user, std::string_view hex_name);

// The token of the first privacy identifier in the line, if any.
const Token* find_token(const std::vector<Token>& tokens, std::string_view value);

// The authentication code (1 SHA, 2 MD5, 3 none) that a usmUser line or a
// createUser directive of the user sets, if the line says one we know.
std::optional<unsigned char> stored_auth_code(const std::vector<Token>& tokens);
std::optional<unsigned char> directive_auth_code(const std::vector<Token>& tokens);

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

// The accepted pairs of authentication and privacy selectors.
const ProtocolRow* find_protocol_row(int auth_selector, int priv_selector);
Level level_of(const ProtocolRow& row);

// A password as one token of a createUser directive: written as it is when the
// agent reads it back unchanged, else in double quotes with '"' and '\' escaped.
std::string password_token(std::string_view password);

// "\ncreateUser NAME AUTH PASSWORD PRIV\n" and its shorter forms.
std::string directive_text(const UserName& user, const ProtocolRow& row, std::string_view password);

// The access block without the directive: the group and view lines, the
// access line and the user line. Each access right and security level has a
// group of its own; read-only groups have no write view.
std::string group_of(Access access, Level level);
std::string group_and_view_text(const UserName& user, Access access, Level level);
std::string access_line_text(Access access, Level level);
std::string user_line_text(const UserName& user, Access access, Level level);

}  // namespace snmpusers::agent
