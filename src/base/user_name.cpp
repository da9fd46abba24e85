// SPDX-License-Identifier: Apache-2.0
#include "user_name.hpp"

#include <cstring>

#include "diagnostics.hpp"
#include "last_error.hpp"

namespace snmpusers {

bool is_valid_user_name(std::string_view text) {
    if (text.empty() || text.size() > UserName::max_length || text.front() == '-') {
        return false;
    }
    for (unsigned char c : text) {
        // The range test comes first: strchr would also match a zero byte, as the terminator of
        // the list.
        if (c < 0x21 || c > 0x7E || std::strchr("\"'\\#[]=;:", c) != nullptr) {
            return false;
        }
    }
    return true;
}

// The scan stops at 33 bytes, so a 40-byte name gives length 33 and fails the limit of 32 without
// being read further.
std::optional<UserName> UserName::check(const char* text, const char* operation) {
    // Bounded scan: a name without a terminator in reach is invalid anyway.
    size_t length = text == nullptr ? 0 : strnlen(text, max_length + 1);
    if (text == nullptr || !is_valid_user_name(std::string_view(text, length))) {
        say(messages::invalid_user_name, operation);
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return std::nullopt;
    }
    return UserName(std::string(text, length));
}

bool is_valid_password_text(std::string_view text) {
    if (text.size() < min_password_length || text.size() > max_password_length) {
        return false;
    }
    // As unsigned char, a byte of 0x80 or more compares above 0x7E and is refused, whatever the
    // signedness of plain char.
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

}  // namespace snmpusers
