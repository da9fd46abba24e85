// SPDX-License-Identifier: Apache-2.0
// Reading a password from standard input into storage that is cleared when
// it goes: one line from a pipe or file, or typed twice without echo at a
// terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace snmpusers_tool {

// A fixed buffer, never copied, cleared with explicit_bzero on destruction.
class Secret {
public:
    static constexpr size_t capacity = 1024;  // the library takes at most 256

    Secret();
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    const char* c_str() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Holds `text` instead; false (empty) when it does not fit.
    bool assign(std::string_view text);

private:
    friend class PasswordReader;
    char data_[capacity];
    size_t size_ = 0;
};

enum class PasswordStatus {
    ok,
    no_input,  // end of input before any character
    too_long,  // the line does not fit the buffer
    holds_nul, // a NUL byte in the line: the library would see only what precedes it
    mismatch,  // typed twice, differently
    read_error,
};

// Which password a prompt asks for.
enum class Prompt {
    both,            // one password for both keys
    authentication,  // the authentication password alone
    privacy,         // the privacy password alone
    current,         // the one the user's createUser line holds (rekey)
    current_privacy,
    check,           // a password to compare with the user's
};

// "new authentication password for alice" and the like; the name printable.
std::string password_prompt(Prompt which, const std::string& name);

class PasswordReader {
public:
    // Reads into out. At a terminal `prompt` asks for it ("new privacy
    // password for alice"), then again.
    static PasswordStatus read(const char* prompt, Secret& out);
};

// Reads one password for a command; on failure says why (in the command's
// context) and returns false. `what` names it in the messages ("" or
// "privacy "). An empty one is refused: the library would read it as "keep
// the keys".
bool read_password(const char* context, const std::string& prompt, const std::string& what, Secret& out);

}  // namespace snmpusers_tool
