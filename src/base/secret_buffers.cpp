// SPDX-License-Identifier: Apache-2.0
#include "secret_buffers.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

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

namespace {

// Below this the heap serves a buffer from pages it keeps anyway.
constexpr size_t smallest_kept = 64 * 1024;
// A change holds about this many file-sized buffers at once; what waits
// stays within a bound, as a firmware's memory is small.
constexpr size_t buffers_kept = 6;
constexpr size_t bytes_kept = 16 * 1024 * 1024;

class BufferPool {
public:
    BufferPool() { buffers_.reserve(buffers_kept); }

    std::string take() {
        std::lock_guard lock(mutex_);
        if (buffers_.empty()) {
            return {};
        }
        // The largest: the files of one controller are of a size, and a
        // buffer too small would move its content to a new one as it grows.
        auto largest = std::max_element(buffers_.begin(), buffers_.end(), [](const std::string& a, const std::string& b) {
            return a.capacity() < b.capacity();
        });
        std::string buffer = std::move(*largest);
        buffers_.erase(largest);
        bytes_ -= buffer.capacity();
        return buffer;
    }

    void keep(std::string& text) {
        wipe(text);
        text.clear();
        if (text.capacity() >= smallest_kept) {
            std::lock_guard lock(mutex_);
            if (buffers_.size() < buffers_kept && bytes_ + text.capacity() <= bytes_kept) {
                bytes_ += text.capacity();
                buffers_.push_back(std::move(text));
            }
        }
        std::string().swap(text);  // one not kept goes back to the heap
    }

private:
    std::mutex mutex_;
    std::vector<std::string> buffers_;
    size_t bytes_ = 0;  // the room of the buffers that wait
};

// Never destroyed: a call on another thread as the process exits still
// finds it. The buffers that wait are wiped already.
BufferPool& pool() {
    static BufferPool* const buffers = new BufferPool;
    return *buffers;
}

}  // namespace

std::string reused_buffer() { return pool().take(); }

void give_back_wiped(std::string& text) { pool().keep(text); }

void SecretString::append(std::string_view text) { append_wiped(value_, text); }

SecretString::~SecretString() { wipe(value_); }

}  // namespace snmpusers
