// SPDX-License-Identifier: Apache-2.0
// The agent's protocol table: each authentication and privacy protocol with
// its public code, its selector, the keyword and OID the agent's files name
// it by, its key length; and the pairs of them the library writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace snmpusers::agent {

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
// The OID of a usmUser line without authentication.
inline constexpr std::string_view no_auth_oid = ".1.3.6.1.6.3.10.1.1.1";
inline constexpr unsigned char priv_none_code = 3;
inline constexpr int priv_none_selector = 2;

// The accepted pairs of authentication and privacy selectors.
const ProtocolRow* find_protocol_row(int auth_selector, int priv_selector);
// The same pair by its public codes (AuthProtocolCode, PrivProtocolCode).
const ProtocolRow* find_protocol_row_of_codes(unsigned char auth_code, unsigned char priv_code);
Level level_of(const ProtocolRow& row);

}  // namespace snmpusers::agent
