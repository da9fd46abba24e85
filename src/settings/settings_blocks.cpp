// SPDX-License-Identifier: Apache-2.0
#include "settings_blocks.hpp"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#define SNMPUSERS_X86_64 1
#endif

namespace snmpusers::settings::ini_lines {
namespace {

bool is_mark(unsigned char c) { return c == ' ' || c == '#' || c == ';' || c == '[' || c == '=' || c == '\\'; }
bool is_odd(unsigned char c) { return (c < 0x20 && c != '\n') || c > 0x7E; }

// Byte by byte: a short last block, and where no vector look exists.
bool look_bytewise_at(std::string_view text, size_t at, BlockMasks& m) {
    m = {0, 0, 0};
    bool odd = false;
    const size_t end = std::min(text.size(), at + 64);
    for (size_t i = at; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const uint64_t bit = uint64_t{1} << (i - at);
        m.newlines |= c == '\n' ? bit : 0;
        m.stops |= c == '\n' || c == '=' ? bit : 0;
        m.marks |= is_mark(c) ? bit : 0;
        odd = odd || is_odd(c);
    }
    return !odd;
}

[[maybe_unused]] bool look_bytewise(std::string_view text, size_t at, size_t count, BlockMasks* out) {
    for (size_t k = 0; k < count; ++k) {
        if (!look_bytewise_at(text, at + 64 * k, out[k])) {
            return false;
        }
    }
    return true;
}

#if defined(SNMPUSERS_X86_64)

// The blocks that lie whole in the text go to `whole`, a short last one byte
// by byte.
template <typename Whole>
bool look_blocks(std::string_view text, size_t at, size_t count, BlockMasks* out, Whole whole) {
    size_t full = count;
    if (at + 64 * count > text.size()) {
        full = (text.size() - at) / 64;
    }
    if (full > 0 && !whole(text.data() + at, full, out)) {
        return false;
    }
    return full == count || look_bytewise_at(text, at + 64 * full, out[full]);
}

// 16 bytes at a time: SSE2 is in every x86-64.
bool look_sse2(std::string_view text, size_t at, size_t count, BlockMasks* out) {
    return look_blocks(text, at, count, out, [](const char* p, size_t blocks, BlockMasks* m) {
        const __m128i newline = _mm_set1_epi8('\n'), equals = _mm_set1_epi8('='), space = _mm_set1_epi8(' '),
                      hash = _mm_set1_epi8('#'), semicolon = _mm_set1_epi8(';'), bracket = _mm_set1_epi8('['),
                      backslash = _mm_set1_epi8('\\'), one = _mm_set1_epi8(1), above_space = _mm_set1_epi8(0x21);
        __m128i odd = _mm_setzero_si128();
        for (size_t b = 0; b < blocks; ++b) {
            BlockMasks masks{0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 * b + 16 * k));
                const __m128i is_newline = _mm_cmpeq_epi8(bytes, newline), is_equals = _mm_cmpeq_epi8(bytes, equals);
                const __m128i marks = _mm_or_si128(
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), is_equals),
                                 _mm_or_si128(_mm_cmpeq_epi8(bytes, hash), _mm_cmpeq_epi8(bytes, backslash))),
                    _mm_or_si128(_mm_cmpeq_epi8(bytes, semicolon), _mm_cmpeq_epi8(bytes, bracket)));
                // Signed, one up: below 0x21 are the controls, 0x7F and
                // every byte above it; of them only the newline is plain.
                odd = _mm_or_si128(odd, _mm_andnot_si128(is_newline, _mm_cmplt_epi8(_mm_add_epi8(bytes, one), above_space)));
                const int shift = 16 * k;
                masks.newlines |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(is_newline))} << shift;
                masks.stops |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(is_newline, is_equals)))}
                               << shift;
                masks.marks |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(marks))} << shift;
            }
            m[b] = masks;
        }
        return _mm_movemask_epi8(odd) == 0;
    });
}

// 32 bytes at a time, where the processor has AVX2: the library is built for
// the baseline of its architecture, so these functions are built for AVX2 and
// called only where the processor says it has it. Each byte is sorted into
// classes by two table lookups, one by its low half and one by its high half:
// a byte is in a class when both halves' entries have its bit.
enum ByteClass : uint8_t {
    newline_class = 0x80,
    equals_class = 0x40,
    space_or_hash = 0x20,         // 0x20 and 0x23
    semicolon_or_equals = 0x10,   // 0x3B and 0x3D
    bracket_or_backslash = 0x08,  // 0x5B and 0x5C
    printable_class = 0x01,       // 0x20 to 0x6F
    printable_7x = 0x02,          // 0x70 to 0x7E
};
constexpr uint8_t mark_classes = space_or_hash | semicolon_or_equals | bracket_or_backslash;
constexpr uint8_t plain_classes = newline_class | printable_class | printable_7x;

struct Avx2Tables {
    __m256i by_low, by_high, low_half, marks, plain, zero;
};

__attribute__((target("avx2"))) Avx2Tables avx2_tables() {
    constexpr uint8_t p = printable_class, p7 = printable_7x;
    // Entry by the low half of a byte (pshufb gives 0 for a byte above 0x7F).
    alignas(16) constexpr uint8_t low[16] = {
        p | p7 | space_or_hash,
        p | p7,
        p | p7,
        p | p7 | space_or_hash,
        p | p7,
        p | p7,
        p | p7,
        p | p7,
        p | p7,
        p | p7,
        p | p7 | newline_class,
        p | p7 | semicolon_or_equals | bracket_or_backslash,
        p | p7 | bracket_or_backslash,
        p | p7 | semicolon_or_equals | equals_class,
        p | p7,
        p,
    };
    alignas(16) constexpr uint8_t high[16] = {
        newline_class, 0, p | space_or_hash, p | semicolon_or_equals | equals_class, p, p | bracket_or_backslash, p, p7,
        0,             0, 0,                 0,                                      0, 0,                        0, 0,
    };
    const __m128i low_table = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i high_table = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
    return {_mm256_broadcastsi128_si256(low_table), _mm256_broadcastsi128_si256(high_table), _mm256_set1_epi8(0x0F),
            _mm256_set1_epi8(static_cast<char>(mark_classes)), _mm256_set1_epi8(static_cast<char>(plain_classes)),
            _mm256_setzero_si256()};
}

// The masks of 32 bytes, in the low 32 bits; kept in registers (a 64-bit
// load of two 32-bit stores would wait for both).
__attribute__((target("avx2"), always_inline)) inline void look_avx2_half(const Avx2Tables& t, const char* at,
                                                                          __m256i& odd, uint64_t& newlines,
                                                                          uint64_t& equals, uint64_t& unmarked) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), t.low_half);
    const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(t.by_low, bytes), _mm256_shuffle_epi8(t.by_high, high));
    odd = _mm256_or_si256(odd, _mm256_cmpeq_epi8(_mm256_and_si256(classes, t.plain), t.zero));
    newlines = static_cast<uint32_t>(_mm256_movemask_epi8(classes));
    equals = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_add_epi8(classes, classes)));
    unmarked = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(classes, t.marks), t.zero)));
}

__attribute__((target("avx2"))) bool look_avx2_whole(const char* p, size_t blocks, BlockMasks* m) {
    const Avx2Tables t = avx2_tables();
    __m256i odd = _mm256_setzero_si256();
    for (size_t b = 0; b < blocks; ++b) {
        uint64_t newlines_low, equals_low, unmarked_low, newlines_high, equals_high, unmarked_high;
        look_avx2_half(t, p + 64 * b, odd, newlines_low, equals_low, unmarked_low);
        look_avx2_half(t, p + 64 * b + 32, odd, newlines_high, equals_high, unmarked_high);
        const uint64_t newlines = newlines_low | newlines_high << 32;
        m[b] = {newlines, newlines | equals_low | equals_high << 32, ~(unmarked_low | unmarked_high << 32)};
    }
    return _mm256_testz_si256(odd, odd) != 0;
}

bool look_avx2(std::string_view text, size_t at, size_t count, BlockMasks* out) {
    return look_blocks(text, at, count, out, look_avx2_whole);
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

}  // namespace

bool has_block_look(BlockLook look) {
#if defined(SNMPUSERS_X86_64)
    return look != BlockLook::avx2 || has_avx2();
#else
    return look != BlockLook::avx2;
#endif
}

BlockLookFunction block_look(BlockLook look) {
#if defined(SNMPUSERS_X86_64)
    return look != BlockLook::portable && has_avx2() ? look_avx2 : look_sse2;
#else
    (void)look;
    return look_bytewise;
#endif
}

}  // namespace snmpusers::settings::ini_lines
