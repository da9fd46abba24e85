// SPDX-License-Identifier: Apache-2.0
#include "controller.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace bench {
namespace {

// Builds the text of the agent's store, the settings file and the users file for a made-up
// controller of n users. make_controller starts each text with its fixed part, then asks user_at
// for one User at a time and hands it to the three formatters, so the files agree on who exists
// and in what order. Names, flags and keys are computed from the index, n and fixed salts alone,
// with no random source or clock, so the same n gives the same bytes. The texts are only returned
// here, not written to disk.
constexpr const char* engine_id = "0x80001f88807c0b1c5a2d0f6a6900000000";

// 32 hex digits that depend on the name and a salt, like a localised key.
std::string key_hex(const std::string& name, uint64_t salt) {
    // The salt changes the starting state, so one name gives different digits for different
    // purposes: store_line uses 1 and 2 for its two keys. Unsigned arithmetic wraps modulo 2^64,
    // which both the hash and the generator below rely on.
    uint64_t h = 1469598103934665603ull ^ salt;
    for (unsigned char c : name) {
        h = (h ^ c) * 1099511628211ull;
    }
    std::string out = "0x";
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        // Takes four bits from near the top of the state, because the low bits of a power-of-two
        // linear congruential generator repeat after short periods.
        out += digits[(h >> 59) & 15];
    }
    return out;
}

// How the agent saves a name: quoted when it is letters, digits and spaces,
// else as hex.
std::string store_name(const std::string& name) {
    bool plain = true;
    // The unsigned char matters: isalnum is undefined for negative values other than EOF, and the
    // shifts below need 0 to 255 to index digits. For example svc-00007 fails on its dash and
    // becomes 0x7376632d3030303037, while user00008 is just quoted.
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

}  // namespace

// The user the operations act on. With n = 16 it is index 8, so about half of the entries come
// before it in each file.
size_t target_index(size_t n) { return n / 2; }

User user_at(size_t i, size_t n) {
    char name[32];
    if (i % 8 == 7) {
        std::snprintf(name, sizeof name, "svc-%05zu", i);
    } else {
        std::snprintf(name, sizeof name, "user%05zu", i);
    }
    // The remainder by 4 runs through the hash and cipher pairs: 0 is SHA with AES, 1 MD5 with
    // DES, 2 SHA with DES, 3 MD5 with AES. Read-only follows the remainder by 3, so it falls on
    // each pair in turn.
    User user{name, i % 3 == 2, i % 4 != 1 && i % 4 != 3, i % 4 == 0 || i % 4 == 3};
    // The target must be read-write, SHA and AES with a plain name whatever its index, since
    // run_operation checks for read-write access. Without this, n = 1000 would give index 500,
    // which is read-only as 500 % 3 is 2, and n = 14 would give svc-00007.
    if (i == target_index(n)) {
        std::snprintf(name, sizeof name, "user%05zu", i);
        user = User{name, false, true, true};
    }
    return user;
}

std::string password_of(const User& user) { return "pw" + user.name + "x"; }

// A master key of the hash's length, like the one SNMPAddUser derives (the
// benchmarks need its shape, not its value: deriving 10,000 real ones would
// cost seconds per controller).
std::string master_key_hex(const User& user) {
    // Two runs of 32 digits make 64, enough for either length; substr(2) drops the second 0x. The
    // cut counts the remaining prefix: 42 characters for SHA, 34 for MD5.
    std::string key = key_hex(user.name, 0x6b6579) + key_hex(user.name, 0x6b657932).substr(2);
    return key.substr(0, 2 + (user.sha ? 40 : 32));
}

// The views every block names and the groups' access lines, once at the
// head of the users file, as the library writes them.
const char* const shared_head =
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
    "view snmpusers_write excluded .1.3.6.1.4.1.2021\n"
    "# Access of each group of SNMP users below, written by libsnmpusers: it belongs to no user.\n"
    "access incremental \"\" usm priv exact snmpusers_read snmpusers_write none\n"
    "access incremental_auth \"\" usm auth exact snmpusers_read snmpusers_write none\n"
    "access incremental_noauth \"\" usm noauth exact snmpusers_read snmpusers_write none\n"
    "access incremental_ro \"\" usm priv exact snmpusers_read none none\n"
    "access incremental_ro_auth \"\" usm auth exact snmpusers_read none none\n"
    "access incremental_ro_noauth \"\" usm noauth exact snmpusers_read none none\n";

// The group name must be one that shared_head has an access line for, because the block itself
// carries none. The same master key serves authentication and privacy, and the leading newline
// leaves an empty line between blocks.
std::string users_file_block(const User& user) {
    const std::string group = user.read_only ? "incremental_ro" : "incremental";
    const std::string key = master_key_hex(user);
    return "\ncreateUser " + user.name + " " + (user.sha ? "SHA" : "MD5") + " -m " + key + " " +
           (user.aes ? "AES" : "DES") + " -m " + key + "\n" +
           "\ngroup " + group + " usm " + user.name + "\n" +
           (user.read_only ? "rouser " : "rwuser ") + user.name + " priv\n";
}

// The name is written twice, as user name and as security name, both in the form store_name
// chooses. The OIDs select the protocols: 1.1.3 is SHA and 1.1.2 MD5, 1.2.4 is AES and 1.2.2 DES.
std::string store_line(const User& user) {
    const std::string name = store_name(user.name);
    return std::string("usmUser 1 3 ") + engine_id + " " + name + " " + name + " NULL " +
           (user.sha ? ".1.3.6.1.6.3.10.1.1.3 " : ".1.3.6.1.6.3.10.1.1.2 ") + key_hex(user.name, 1) + " " +
           (user.aes ? ".1.3.6.1.6.3.10.1.2.4 " : ".1.3.6.1.6.3.10.1.2.2 ") + key_hex(user.name, 2) +
           " \"\"\n";
}

std::string settings_section(const std::string& name, const unsigned values[4]) {
    // iniparser_dump_ini: "\n[section]\n", "%-30s = %s\n" per key, "\n".
    static const char* const keys[4] = {"snmpstatus", "snmpaccess", "authprotocol", "privprotocol"};
    std::string text = "\n[" + name + "]\n";
    for (int k = 0; k < 4; ++k) {
        char line[64];
        // The values are matched to the keys by position, so callers must keep the order status,
        // access, authentication, privacy. A line takes at most 30 + 3 + 10 + 1 = 44 characters
        // with a 32-bit unsigned, which fits the buffer.
        std::snprintf(line, sizeof line, "%-30s = %u\n", keys[k], values[k]);
        text += line;
    }
    return text + "\n";
}

std::string settings_section(const User& user) {
    // The numbers run in different directions: read-only is 1 and read-write 2, SHA 1 and MD5 2,
    // but DES 1 and AES 2. The target user therefore gets 1, 2, 1, 2.
    const unsigned values[4] = {1, user.read_only ? 1u : 2u, user.sha ? 1u : 2u, user.aes ? 2u : 1u};
    return settings_section(user.name, values);
}

ControllerFiles make_controller(size_t n) {
    ControllerFiles files;
    files.store = store_head;
    const unsigned root[4] = {0, 0, 0, 0};
    files.settings = settings_section("root", root);
    files.users = shared_head;
    for (size_t i = 0; i < n; ++i) {
        // user_at needs n as well as i, because n decides which index is the target. With n = 0
        // the loop is skipped and only the fixed parts remain.
        const User user = user_at(i, n);
        files.users += users_file_block(user);
        files.store += store_line(user);
        files.settings += settings_section(user);
    }
    files.store += store_tail;
    files.settings += "\n";  // iniparser_dump_ini ends with an empty line
    return files;
}

}  // namespace bench
