// SPDX-License-Identifier: Apache-2.0
// Case folding of names, keywords and keys as the agent reads them: ASCII
// letters only, whatever locale the caller set. tolower() and strcasecmp()
// follow the caller's LC_CTYPE, and in a Turkish locale 'I' does not fold to
// 'i' (in tr_TR.UTF-8 glibc leaves it as it is), so "IVAN" and "ivan" would
// differ there and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace snmpusers {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    if (a == b) {
        return true;  // the files' keywords are nearly all written as the agent documents them
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether `text` begins with `prefix`, ignoring ASCII case.
constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

}  // namespace snmpusers
