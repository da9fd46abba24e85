// SPDX-License-Identifier: Apache-2.0
// How iniparser sees the lines of the settings file, as far as both the scan
// for a user's sections and the splice of one section need it: its white
// space, a trimmed line, the lines of a text in turn, section names compared
// as it folds them. Internal to those two.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ascii_case.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace snmpusers::settings::ini_lines {

inline bool is_ini_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_ini_space(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_ini_space(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Hands out the lines of a text in turn. A memchr per line of 35 bytes pays
// its start-up each time: with SSE2 the newlines of 64 bytes are found at
// once (a sixth less time for the whole scan), elsewhere memchr does it.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // The next line, [begin, end) without its newline, and where the one
    // after it begins; false after the last.
    bool next(size_t& begin, size_t& end, size_t& after) {
        if (pos_ >= text_.size()) {
            return false;
        }
        begin = pos_;
        size_t newline = next_newline();
        end = newline == std::string_view::npos ? text_.size() : newline;
        after = newline == std::string_view::npos ? text_.size() : newline + 1;
        pos_ = after;
        return true;
    }

private:
    size_t next_newline() {
#if defined(__SSE2__)
        for (;;) {
            if (newlines_ != 0) {
                size_t at = block_ + static_cast<size_t>(std::countr_zero(newlines_));
                newlines_ &= newlines_ - 1;
                return at;
            }
            if (scanned_ + 64 > text_.size()) {
                break;
            }
            block_ = scanned_;
            newlines_ = newlines_in_block(text_.data() + block_);
            scanned_ += 64;
        }
#endif
        size_t from = std::max(pos_, scanned_);
        const void* hit = std::memchr(text_.data() + from, '\n', text_.size() - from);
        return hit == nullptr ? std::string_view::npos
                              : static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
    }

#if defined(__SSE2__)
    static uint64_t newlines_in_block(const char* p) {
        const __m128i newline = _mm_set1_epi8('\n');
        uint64_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
            mask |= static_cast<uint64_t>(bits) << (16 * i);
        }
        return mask;
    }
    size_t block_ = 0;       // where the 64 bytes of `newlines_` start
    uint64_t newlines_ = 0;  // their newlines not yet handed out
#endif
    std::string_view text_;
    size_t pos_ = 0;
    size_t scanned_ = 0;  // the newlines before this are known
};

inline char lower(char c) { return ascii_lower(c); }

// iniparser folds section names to lower case (ASCII: the names here are).
inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace snmpusers::settings::ini_lines
