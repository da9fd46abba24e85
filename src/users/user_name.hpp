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

// Texts that hold a password or a key are wiped before their memory goes
// back to the heap: every byte the string's buffer holds, and the buffer it
// leaves behind when it grows.
void wipe(std::string& text);
// Room for `extra` more bytes: where the buffer must grow, the content moves
// to a larger one (twice as large at least) and the old one is wiped.
void make_room_wiped(std::string& text, size_t extra);
// Appends, moving to a larger buffer first where needed and wiping the old.
void append_wiped(std::string& text, std::string_view more);
// Gives `text` the content of `replacement`, wiping the old content first.
void replace_wiped(std::string& text, std::string&& replacement);

// Wipes the string when the scope ends, on every path.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { wipe(text_); }

private:
    std::string& text_;
};

// A string that clears its bytes when it dies, for anything that held a
// password.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : value_(text) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString();

    std::string& str() { return value_; }
    const std::string& str() const { return value_; }
    // Appends without leaving a copy behind: when the text must grow, it
    // moves to a larger buffer and the old one is wiped before it is freed.
    void append(std::string_view text);

private:
    std::string value_;
};

}  // namespace snmpusers
