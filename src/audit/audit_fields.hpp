// SPDX-License-Identifier: Apache-2.0
// The fields of an audit line, " key=value", written so that no value can
// end the line or pose as another field. Shared by the library's trail and
// the tool's own refusals, so both quote alike. Header only: the tool sees
// the library through its C ABI alone.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace snmpusers::audit_fields {

// A byte that a bare value may hold: printable, and neither a space, which
// ends a field, nor '=', a quote or a backslash, with which a value could
// read as "key=value" of its own or open a quoted one.
constexpr bool bare_byte(char c) {
    return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '=' && c != '\\';
}

// A value as the line shows it: bare when every byte may be, else in double
// quotes with \", \\ and \xNN escapes.
inline void append_value(std::string& line, std::string_view value) {
    bool bare = !value.empty();
    for (char c : value) {
        bare = bare && bare_byte(c);
    }
    if (bare) {
        line.append(value);
        return;
    }
    line += '"';
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (byte < ' ' || byte >= 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    line += '"';
}

inline void append_field(std::string& line, const char* key, std::string_view value) {
    line += ' ';
    line += key;
    line += '=';
    append_value(line, value);
}

}  // namespace snmpusers::audit_fields
