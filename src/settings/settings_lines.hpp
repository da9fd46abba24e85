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

// Whether the text holds nothing but printable ASCII (0x20 to 0x7E) and
// newlines: no NUL, no byte whose meaning depends on the locale, no white
// space but ' '. A settings file as the library and iniparser write it is.
inline bool is_plain_text(std::string_view text) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i below_space = _mm_set1_epi8(0x20), newline = _mm_set1_epi8('\n'),
                  tilde = _mm_set1_epi8(0x7E);
    for (; i + 64 <= text.size(); i += 64) {
        __m128i odd = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 16 * k));
            // Signed: the bytes above 0x7F are below 0x20 too.
            __m128i control = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, newline), _mm_cmplt_epi8(bytes, below_space));
            odd = _mm_or_si128(odd, _mm_or_si128(control, _mm_cmpgt_epi8(bytes, tilde)));
        }
        if (_mm_movemask_epi8(odd) != 0) {
            return false;
        }
    }
#endif
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c > 0x7E) {
            return false;
        }
    }
    return true;
}

inline char lower(char c) { return ascii_lower(c); }

// iniparser folds section names to lower case (ASCII: the names here are).
inline bool same_name(std::string_view a, std::string_view b) {
    // Names of one length mostly differ at their end (numbered ones do).
    if (a.size() != b.size() || (!a.empty() && lower(a.back()) != lower(b.back()))) {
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
