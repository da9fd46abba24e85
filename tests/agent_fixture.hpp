// SPDX-License-Identifier: Apache-2.0
// Lines of the agent's files as the library and the agent write them, for
// building controllers in tests.
#pragma once

#include <cctype>
#include <map>
#include <openssl/evp.h>

#include <string>
#include <utility>

namespace fixture {

// The master key (RFC 3414 A.2) of a password through the hash an
// authentication keyword names, in hex: the first 1 MiB of the password
// repeated, hashed at once. Written here on its own, apart from the
// library's derivation, so that the tests check it.
inline std::string master_key(const std::string& auth, const std::string& password) {
    const char* digest = auth == "MD5" ? "MD5" : auth == "SHA" ? "SHA1" : auth == "SHA-224" ? "SHA224"
                       : auth == "SHA-256" ? "SHA256" : auth == "SHA-384" ? "SHA384" : "SHA512";
    constexpr size_t stream_length = 1048576;
    std::string stream;
    stream.reserve(stream_length + password.size());
    while (stream.size() < stream_length) {
        stream += password;
    }
    stream.resize(stream_length);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(stream.data(), stream.size(), out, &length, EVP_get_digestbyname(digest), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex = "0x";
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

// The rest of a createUser directive as the library writes it for a
// password: "AUTH -m 0xKU PRIV -m 0xKU", or "AUTH -m 0xKU " without privacy.
inline std::string keyed(const std::string& auth, const std::string& password, const std::string& priv = "",
                         const std::string& priv_password = "") {
    std::string rest = auth + " -m " + master_key(auth, password) + " ";
    if (!priv.empty()) {
        rest += priv + " -m " + master_key(auth, priv_password.empty() ? password : priv_password);
    }
    return rest;
}

inline const std::string des = ".1.3.6.1.6.3.10.1.2.2";
inline const std::string aes = ".1.3.6.1.6.3.10.1.2.4";

// "\ncreateUser NAME REST\n"
inline std::string directive(const std::string& name, const std::string& rest) {
    return "\ncreateUser " + name + " " + rest + "\n";
}

// The views every block names, as the head of the users file holds them
// once. Written out here rather than built, as the blocks below.
inline const std::string shared_views =
    "# Views of every SNMP user below, written by libsnmpusers: they belong to no user.\n"
    "view snmpusers_read included .1\n"
    "view snmpusers_read excluded .1.3.6.1.2.1.1.1\n"
    "view snmpusers_read excluded .1.3.6.1.2.1.25.4.2\n"
    "view snmpusers_read excluded .1.3.6.1.6.3.12\n"
    "view snmpusers_read excluded .1.3.6.1.6.3.13\n"
    "view snmpusers_read excluded .1.3.6.1.6.3.15\n"
    "view snmpusers_read excluded .1.3.6.1.6.3.16\n"
    "view snmpusers_read excluded .1.3.6.1.6.3.18\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.8072.1.2\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.8072.1.3.2.2\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.8072.1.5\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.8072.1.7\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.8072.1.8\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.8072.1.9\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.2021.8\n"
    "view snmpusers_read excluded .1.3.6.1.4.1.2021.2.1.103\n"
    "view snmpusers_write included .1.3.6.1.2.1.1.4\n"
    "view snmpusers_write included .1.3.6.1.2.1.1.5\n"
    "view snmpusers_write included .1.3.6.1.2.1.1.6\n"
    "view snmpusers_write included .1.3.6.1.4.1\n"
    "view snmpusers_write excluded .1.3.6.1.4.1.8072\n"
    "view snmpusers_write excluded .1.3.6.1.4.1.2021\n";

// The groups' access lines, once after the views: one per access right and
// security level, each granting its own group at that level alone;
// read-only groups have no write view.
inline const std::string shared_access =
    "# Access of each group of SNMP users below, written by libsnmpusers: it belongs to no user.\n"
    "access incremental \"\" usm priv exact snmpusers_read snmpusers_write none\n"
    "access incremental_auth \"\" usm auth exact snmpusers_read snmpusers_write none\n"
    "access incremental_noauth \"\" usm noauth exact snmpusers_read snmpusers_write none\n"
    "access incremental_ro \"\" usm priv exact snmpusers_read none none\n"
    "access incremental_ro_auth \"\" usm auth exact snmpusers_read none none\n"
    "access incremental_ro_noauth \"\" usm noauth exact snmpusers_read none none\n";

// The head of the users file, which belongs to no user.
inline const std::string shared_head = shared_views + shared_access;

// The access blocks as an operator reads them in the users file, one per
// access right and security level, for a user NAME: the group line and the
// user line. Each right and level has a group of its own (its access line
// is in the shared head), so that a lower level's access line never opens
// a higher level's users.
inline const std::map<std::pair<bool, std::string>, std::string> access_blocks = {
    {{false, "priv"}, "\ngroup incremental usm NAME\nrwuser NAME priv\n"},
    {{false, "auth"}, "\ngroup incremental_auth usm NAME\nrwuser NAME auth\n"},
    {{false, "noauth"}, "\ngroup incremental_noauth usm NAME\nrwuser NAME noauth\n"},
    {{true, "priv"}, "\ngroup incremental_ro usm NAME\nrouser NAME priv\n"},
    {{true, "auth"}, "\ngroup incremental_ro_auth usm NAME\nrouser NAME auth\n"},
    {{true, "noauth"}, "\ngroup incremental_ro_noauth usm NAME\nrouser NAME noauth\n"},
};

// The block of a disabled user: its group has no access line.
inline std::string disabled_block(const std::string& name, bool read_only, const std::string& level) {
    return "\ngroup snmpusers_disabled usm " + name + "\n" + (read_only ? "rouser " : "rwuser ") + name + " " +
           level + "\n";
}

// `text` with every NAME replaced by `name`.
inline std::string with_name(std::string text, const std::string& name) {
    for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at + name.size())) {
        text.replace(at, 4, name);
    }
    return text;
}

// The access block of a user (read_only: rouser, else rwuser; level priv,
// auth or noauth).
inline std::string access_block(const std::string& name, bool read_only, const std::string& level) {
    return with_name(access_blocks.at({read_only, level}), name);
}

// A user as the agent stores it: quoted when the name is letters, digits
// and spaces, else as hex.
inline std::string name_field(const std::string& name) {
    bool plain = true;
    for (unsigned char c : name) {
        plain = plain && (std::isalnum(c) || c == ' ');
    }
    if (plain) {
        return "\"" + name + "\"";
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex = "0x";
    for (unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

inline std::string store_line(const std::string& name, const std::string& priv = aes) {
    std::string n = name_field(name);
    return "usmUser 1 3 0x80001f88807c0b1c5a2d0f6a6900000000 " + n + " " + n +
           " NULL .1.3.6.1.6.3.10.1.1.3 0x0a1b2c3d4e5f60718293a4b5c6d7e8f9 " + priv +
           " 0x00112233445566778899aabbccddeeff \"\"\n";
}

inline const std::string store_head =
    "#\n# net-snmp (or ucd-snmp) persistent data file.\n#\n"
    "engineBoots 3\noldEngineID 0x80001f88807c0b1c5a2d0f6a6900000000\n";
inline const std::string store_tail = "setserialno 1234\n\n##############\n";

inline const std::string default_settings =
    "[root]\nSNMPStatus=0\nSNMPAccess=0\nAUTHProtocol=0\nPrivProtocol=0\n\n";

}  // namespace fixture
