// SPDX-License-Identifier: Apache-2.0
// Passwords arrive on a file descriptor (a pipe), never in a D-Bus message:
// the authentication password, then, after one newline, the privacy
// password if there is one. They are read with a time and a size bound into
// fixed buffers that are wiped when they die.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace snmpusersd {

// A password: at most max_length bytes and a terminator, wiped on destruction.
class Secret {
public:
    static constexpr size_t max_length = 256;  // the library's bound

    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    const char* c_str() const { return text_.data(); }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    // False when text is longer than max_length; the secret is then empty.
    bool assign(const char* text, size_t length);

private:
    std::array<char, max_length + 1> text_{};
    size_t length_ = 0;
};

struct Secrets {
    Secret auth;
    Secret priv;  // empty: none given
};

enum class SecretsRead {
    ok,
    timed_out,    // no end of input within the bound
    too_long,     // more than two passwords and their newlines
    malformed,    // a NUL byte, a second newline in the privacy password, a password too long
    unreadable,   // not a descriptor that can be read
};

// Reads fd to its end, within `bound`. With one_only, the input holds one
// password (and at most a trailing newline).
SecretsRead read_secrets(int fd, std::chrono::milliseconds bound, bool one_only, Secrets& out);

// Text for an error reply; never holds any of the input.
const char* describe(SecretsRead outcome);

}  // namespace snmpusersd
