// Lines of the agent's files as the library and the agent write them, for
// building controllers in tests.
#pragma once

#include <string>

namespace fixture {

inline const std::string des = ".1.3.6.1.6.3.10.1.2.2";
inline const std::string aes = ".1.3.6.1.6.3.10.1.2.4";

// "\ncreateUser NAME REST\n"
inline std::string directive(const std::string& name, const std::string& rest) {
    return "\ncreateUser " + name + " " + rest + "\n";
}

// The group of an access right and level: one each, so that a lower level's
// access line never opens a higher level's users.
inline std::string group_of(bool read_only, const std::string& level) {
    std::string group = read_only ? "incremental_ro" : "incremental";
    return level == "priv" ? group : group + "_" + level;
}

// The access block: group and view lines, access line, user line.
inline std::string access_block(const std::string& name, bool read_only, const std::string& level) {
    std::string group = group_of(read_only, level);
    std::string views = read_only ? "new_view none none" : "new_view new_view none";
    return "\ngroup " + group + " usm " + name +
           "\nview new_view included .1"
           "\nview new_view excluded .1.3.6.1.2.1.1.1"
           "\nview new_view excluded .1.3.6.1.2.1.25.4.2.1.2"
           "\nview new_view excluded .1.3.6.1.6.3.12"
           "\nview new_view excluded .1.3.6.1.6.3.13"
           "\nview new_view excluded .1.3.6.1.6.3.15"
           "\nview new_view excluded .1.3.6.1.6.3.16"
           "\nview new_view excluded .1.3.6.1.6.3.18\n"
           "access " + group + " \"\" usm " + level + " exact " + views + "\n" +
           (read_only ? "rouser " : "rwuser ") + name + " " + level + "\n";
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
