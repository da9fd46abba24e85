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

// Buffers of a whole file's size, kept from one call to the next. Every
// change reads its files and builds their new texts in buffers of the
// files' size; fresh ones, from the heap, are new pages that the kernel
// faults in and zeroes on each call, which at thousands of users costs as
// much as the change's own work. A buffer given back is wiped whole before
// it waits; a few wait at most, and only large ones (a small one the heap
// serves from pages it already has).
// An empty string, with the room of a buffer given back before if one waits.
std::string reused_buffer();
// Wipes the text's buffer and keeps it for the next reused_buffer(); the
// string is left empty, without a buffer of its own.
void give_back_wiped(std::string& text);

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
