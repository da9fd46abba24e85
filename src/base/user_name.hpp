// SPDX-License-Identifier: Apache-2.0
// The one validator for what callers hand in: user names and passwords.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace snmpusers {

// A user name that passed the check: 1 to 32 bytes of printable ASCII
// (0x21..0x7E), none of " ' \ # [ ] = ; : and not starting with '-'. Such a
// name cannot add a directive, an argument or an INI section, and needs no
// quoting in any file the library writes.
class UserName {
public:
    static constexpr size_t max_length = 32;  // SNMP's own limit for user names

    // Prints "<operation>: invalid user name" and gives nothing on a bad name.
    static std::optional<UserName> check(const char* text, const char* operation);

    const std::string& str() const { return name_; }
    const char* c_str() const { return name_.c_str(); }
    std::string_view view() const { return name_; }

private:
    explicit UserName(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

bool is_valid_user_name(std::string_view text);

// Passwords: 8 to 256 bytes of printable ASCII, space allowed.
inline constexpr size_t min_password_length = 8;
inline constexpr size_t max_password_length = 256;
bool is_valid_password_text(std::string_view text);

}  // namespace snmpusers
