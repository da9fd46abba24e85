// SPDX-License-Identifier: Apache-2.0
// Buffers for passwords and keys, wiped before their memory goes back to
// the heap.
#pragma once

#include <string>
#include <string_view>

namespace snmpusers {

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
