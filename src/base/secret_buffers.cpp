// SPDX-License-Identifier: Apache-2.0
#include "secret_buffers.hpp"

#include <algorithm>
#include <cstring>

namespace snmpusers {

void wipe(std::string& text) {
    // A short text (a token, a name) sits in the string's own bytes: a call
    // into the C library for each of thousands would cost more than the
    // clearing. The empty asm that takes the address keeps the compiler from
    // dropping the stores, as explicit_bzero does.
    if (text.capacity() < 64) {
        std::memset(text.data(), 0, text.capacity());
        asm volatile("" : : "r"(text.data()) : "memory");
        return;
    }
    explicit_bzero(text.data(), text.capacity());
}

void make_room_wiped(std::string& text, size_t extra) {
    if (text.size() + extra > text.capacity()) {
        std::string larger;
        larger.reserve(std::max(2 * text.capacity(), text.size() + extra));
        larger += text;
        wipe(text);
        text.swap(larger);
    }
}

void append_wiped(std::string& text, std::string_view more) {
    make_room_wiped(text, more.size());
    text += more;
}

void replace_wiped(std::string& text, std::string&& replacement) {
    wipe(text);
    text = std::move(replacement);
    wipe(replacement);  // a move may leave the old buffer there
}

void SecretString::append(std::string_view text) { append_wiped(value_, text); }

SecretString::~SecretString() { wipe(value_); }

}  // namespace snmpusers
