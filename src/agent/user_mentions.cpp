// SPDX-License-Identifier: Apache-2.0
#include "user_mentions.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "agent_line_helpers.hpp"
#include "hex_text.hpp"

namespace snmpusers::agent {

using namespace lines;

namespace {

size_t find_ignoring_case(std::string_view text, std::string_view part, size_t from);

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Whether "0x" and the hex of the name in some case of its letters stand at
// `at` (the hex digits in either case too).
bool hex_name_any_case_at(std::string_view line, size_t at, std::string_view name) {
    if (at + 2 * name.size() > line.size()) {
        return false;
    }
    for (size_t j = 0; j < name.size(); ++j) {
        const auto c = static_cast<unsigned char>(name[j]);
        const int high = hex_value(line[at + 2 * j]), low = hex_value(line[at + 2 * j + 1]);
        if (low != (c & 15)) {
            return false;
        }
        const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (high != (c >> 4) && !(letter && high == ((c ^ 0x20) >> 4))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool has_case_conflict(std::string_view users_text, std::string_view store_text,
                       const UserName& user) {
    bool conflict = false;
    // A name of another case holds the user's letters in some case, unless a
    // backslash hides them from a byte search.
    ForwardSearch name_in_users([&](std::string_view text, size_t from) { return find_ignoring_case(text, user.view(), from); });
    ForwardSearch backslash_in_users([](std::string_view text, size_t from) { return text.find('\\', from); });
    auto next_name_or_backslash = [&](std::string_view text, size_t from) {
        return std::min(name_in_users.at_or_after(text, from), backslash_in_users.at_or_after(text, from));
    };
    for_each_line_found(users_text, next_name_or_backslash, [&](std::string_view line) {
        const auto tokens = tokenize(line);
        for (const Token* name : {directive_name(tokens), group_line_name(tokens), user_line_name(tokens)}) {
            conflict = conflict || (name != nullptr && differs_only_in_case(name->value, user.view()));
        }
    });
    // Only a line that holds the name in some case, quoted, bare or in hex,
    // is tokenized.
    ForwardSearch hex_in_store([&](std::string_view text, size_t from) {
        // Two memchr that each go on from their last place, where
        // find_first_of tests every byte against both.
        auto next_of = [&](char c, size_t at) {
            return at >= text.size() ? std::string_view::npos
                                     : offset_in(text, std::memchr(text.data() + at, c, text.size() - at));
        };
        size_t lower = next_of('x', from), upper = next_of('X', from);
        while (lower != std::string_view::npos || upper != std::string_view::npos) {
            const size_t x = std::min(lower, upper);
            if (x > 0 && text[x - 1] == '0' && hex_name_any_case_at(text, x + 1, user.view())) {
                return x;
            }
            (x == lower ? lower : upper) = next_of(text[x], x + 1);
        }
        return std::string_view::npos;
    });
    ForwardSearch name_in_store([&](std::string_view text, size_t from) { return find_ignoring_case(text, user.view(), from); });
    ForwardSearch backslash_in_store([](std::string_view text, size_t from) { return text.find('\\', from); });
    auto next_place = [&](std::string_view text, size_t from) {
        return std::min({name_in_store.at_or_after(text, from), backslash_in_store.at_or_after(text, from),
                         hex_in_store.at_or_after(text, from)});
    };
    for_each_line_found(store_text, next_place, [&](std::string_view line) {
        if (!starts_with_keyword(line, "usmUser") && !starts_with_keyword(line, "\"")) {
            return;
        }
        const auto tokens = tokenize(line);
        if (!is_usm_user_line(tokens)) {
            return;
        }
        for (size_t i : usm_name_fields) {
            if (i < tokens.size()) {
                auto value = store_value(tokens[i]);
                conflict = conflict || (value && differs_only_in_case(*value, user.view()));
            }
        }
    });
    return conflict;
}

bool is_known_to_agent_files(std::string_view users_text, std::string_view store_text,
                             const UserName& user) {
    bool known = false;
    const std::string hex = hex_name(user.view());
    for_each_line_mentioning(users_text, user, {}, [&](std::string_view line) {
        known = known || is_directive_of(tokenize(line), user);
    });
    for_each_line_mentioning(store_text, user, hex, [&](std::string_view line) {
        known = known || is_store_line_of(tokenize(line), user);
    });
    return known;
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equal_ignoring_case_at(std::string_view text, size_t at, std::string_view part) {
    return at <= text.size() && ascii_istarts_with(text.substr(at), part);
}

// How seldom a byte stands in the agent's files, higher for rarer: their
// keys, engine IDs and OIDs are hex digits and dots, "0x" opens every hex
// token, and the other letters come in keywords and names, most of them in
// the order of English text.
int rarity(char c) {
    constexpr std::string_view digits_by_use = "0136.254789";
    constexpr std::string_view letters_by_use = "etaoinsrhldcumfpgwybvkxjqz";
    if (const size_t at = digits_by_use.find(c); at != std::string_view::npos) {
        return static_cast<int>(at);
    }
    if (!is_letter(c)) {
        return 100;  // '_', '-', '@' and the like
    }
    const char lower = static_cast<char>(c | 0x20);
    if (lower == 'x') {
        return 0;
    }
    if (lower <= 'f') {
        return 5;  // as common as a digit in a key
    }
    return 50 + static_cast<int>(letters_by_use.find(lower));
}

// The byte of `part` to search for: its rarest, the first of equals.
size_t rarest_byte_of(std::string_view part) {
    size_t best = 0;
    for (size_t i = 1; i < part.size(); ++i) {
        if (rarity(part[i]) > rarity(part[best])) {
            best = i;
        }
    }
    return best;
}

// `part` in `text` with ASCII letters compared without regard to case: a
// memchr for its rarest byte (a letter in both of its cases, by two
// searches that each go on from where they stood), then the compare where
// it stands. The files hold keys of hex digits, so a search for a digit
// that the files are full of would stop at every few bytes.
size_t find_ignoring_case(std::string_view text, std::string_view part, size_t from) {
    if (part.empty()) {
        return from <= text.size() ? from : std::string_view::npos;
    }
    if (from > text.size() || part.size() > text.size() - from) {
        return std::string_view::npos;
    }
    const size_t anchor = rarest_byte_of(part);
    const bool letter = is_letter(part[anchor]);
    const char lower = letter ? static_cast<char>(part[anchor] | 0x20) : part[anchor];
    const char upper = letter ? static_cast<char>(lower & ~0x20) : lower;
    // The last place where the anchor of a whole match can stand.
    const size_t last_anchor = text.size() - part.size() + anchor;
    auto next_of = [&](char c, size_t at) {
        return at > last_anchor ? std::string_view::npos
                                : offset_in(text, std::memchr(text.data() + at, c, last_anchor - at + 1));
    };
    size_t next_lower = next_of(lower, from + anchor);
    size_t next_upper = letter ? next_of(upper, from + anchor) : std::string_view::npos;
    while (next_lower != std::string_view::npos || next_upper != std::string_view::npos) {
        const bool take_lower = next_lower < next_upper;
        const size_t hit = take_lower ? next_lower : next_upper;
        // The first byte before the whole compare: most hits fail there.
        if (ascii_lower(text[hit - anchor]) == ascii_lower(part[0]) && equal_ignoring_case_at(text, hit - anchor, part)) {
            return hit - anchor;
        }
        if (take_lower) {
            next_lower = next_of(lower, hit + 1);
        } else {
            next_upper = next_of(upper, hit + 1);
        }
    }
    return std::string_view::npos;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    return find_ignoring_case(text, part, 0) != std::string_view::npos;
}

}  // namespace

bool may_mention(std::string_view line, const UserName& user, std::string_view hex_name) {
    return line.find(user.view()) != std::string_view::npos || line.find('\\') != std::string_view::npos ||
           (!hex_name.empty() && contains_ignoring_case(line, hex_name));
}

namespace {

// Thirty-two bytes of a text, compared at once: the compiler's vector lanes
// (SSE2 or NEON, AVX2 where the processor has it; plain code elsewhere).
// Lanes pass only between the inline helpers of this file, never across a
// call another build could make: the note on the wider registers' ABI does
// not concern them (given for the whole file, as the compiler gives it at
// the file's end).
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = signed char __attribute__((vector_size(32)));
constexpr size_t lane_count = sizeof(Lanes);

[[gnu::always_inline]] inline Lanes lanes_at(const char* at) {
    Lanes v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

[[gnu::always_inline]] inline Lanes each(char c) {
    Lanes v;
    std::memset(&v, c, sizeof v);  // one broadcast, where a vector plus a scalar sets lane by lane
    return v;
}

// A byte with its 0x20 bit set: ASCII letters in lower case, a few other
// bytes moved too. A byte equal to a letter in either case, or to any other
// byte, stays equal to it so folded, so a compare of such folds misses no
// match that ignores case.
[[gnu::always_inline]] inline Lanes folded_lanes(Lanes v) { return v | each(0x20); }
[[gnu::always_inline]] inline char folded_byte(char c) { return static_cast<char>(c | 0x20); }

// A bit for each lane that is set (all ones), the first lane lowest: eight
// lanes at a time, their low bits gathered into the top byte by a multiply.
[[gnu::always_inline]] inline uint32_t lane_bits(Lanes v) {
    uint32_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t part = 0; part < lane_count / 8; ++part) {
            uint64_t lanes = 0;
            std::memcpy(&lanes, reinterpret_cast<const char*>(&v) + 8 * part, sizeof lanes);
            const uint64_t gathered = ((lanes & 0x0101010101010101u) * 0x0102040810204080u) >> 56;
            bits |= static_cast<uint32_t>(gathered) << (8 * part);
        }
    } else {
        for (size_t i = 0; i < lane_count; ++i) {
            bits |= static_cast<uint32_t>(v[i] != 0) << i;
        }
    }
    return bits;
}

[[gnu::always_inline]] inline bool any_lane(Lanes v) {
    uint64_t parts[lane_count / 8];
    std::memcpy(parts, &v, sizeof parts);
    uint64_t any = 0;
    for (uint64_t part : parts) {
        any |= part;
    }
    return any != 0;
}

// The bytes a mention at a place holds at fixed offsets from it: the
// name's first and last two (names of one controller tend to share a
// beginning and differ at the end, and a name's first and last byte alone
// stand at the same distance in many lines of other users), a backslash, or
// the hex name's 'x' and last digit (folded, as the hex name is found in
// either case).
struct Anchors {
    char name_first, name_before_end, name_end, hex_x, hex_end;
    size_t name_before_end_at, name_last_at, hex_x_at, hex_last_at;
};

// From block `s` on (blocks of lane_count places; the last starts at
// `last_block`), the first block where a place holds the anchor bytes, with
// those places as bits; none: `bits` 0. The loop makes no call, so that its
// lanes stay in registers.
template <bool Hex>
[[gnu::always_inline]] inline size_t first_block_with_anchors(const char* text, size_t s, size_t last_block, const Anchors& a,
                                       uint32_t& bits) {
    const Lanes name_first = each(a.name_first), name_before_end = each(a.name_before_end);
    const Lanes name_end = each(a.name_end), backslash = each('\\');
    const Lanes hex_x = each(a.hex_x), hex_end = each(a.hex_end);
    for (; s <= last_block; s += lane_count) {
        const char* p = text + s;
        const Lanes first = lanes_at(p);
        Lanes hit = ((first == name_first) & (lanes_at(p + a.name_before_end_at) == name_before_end) &
                     (lanes_at(p + a.name_last_at) == name_end)) |
                    (first == backslash);
        if constexpr (Hex) {
            hit |= (folded_lanes(lanes_at(p + a.hex_x_at)) == hex_x) &
                   (folded_lanes(lanes_at(p + a.hex_last_at)) == hex_end);
        }
        if (any_lane(hit)) {
            bits = lane_bits(hit);
            return s;
        }
    }
    bits = 0;
    return s;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SNMPUSERS_WIDE_LANES __attribute__((target_clones("avx2", "default")))
#else
#define SNMPUSERS_WIDE_LANES
#endif

SNMPUSERS_WIDE_LANES size_t first_block_with_name(const char* text, size_t s, size_t last_block, const Anchors& a,
                                                  uint32_t& bits) {
    return first_block_with_anchors<false>(text, s, last_block, a, bits);
}

SNMPUSERS_WIDE_LANES size_t first_block_with_name_or_hex(const char* text, size_t s, size_t last_block,
                                                         const Anchors& a, uint32_t& bits) {
    return first_block_with_anchors<true>(text, s, last_block, a, bits);
}

}  // namespace

MentionSearch::MentionSearch(const UserName& user, std::string hex_name)
    : name_(user.view()), hex_(std::move(hex_name)) {}

bool MentionSearch::mentioned_at(std::string_view text, size_t at) const {
    const std::string_view rest = text.substr(at);
    return rest[0] == '\\' || rest.starts_with(name_) || (!hex_.empty() && ascii_istarts_with(rest, hex_));
}

size_t MentionSearch::next(std::string_view text, size_t from) const {
    if (from >= text.size()) {
        return std::string_view::npos;
    }
    if (name_.empty()) {
        return from;  // every line holds the empty name
    }
    const bool hex = !hex_.empty();
    const size_t before_end = name_.size() > 1 ? name_.size() - 2 : 0;
    const Anchors anchors{name_[0],
                          name_[before_end],
                          name_.back(),
                          hex ? folded_byte(hex_[hex_.size() > 1 ? 1 : 0]) : '\0',
                          hex ? folded_byte(hex_.back()) : '\0',
                          before_end,
                          name_.size() - 1,
                          hex && hex_.size() > 1 ? 1u : 0u,
                          hex ? hex_.size() - 1 : 0};
    const size_t reach = std::max(anchors.name_last_at, anchors.hex_last_at);
    size_t s = from;
    if (text.size() - from >= reach + lane_count) {
        const size_t last_block = text.size() - reach - lane_count;
        for (;;) {
            uint32_t bits = 0;
            s = hex ? first_block_with_name_or_hex(text.data(), s, last_block, anchors, bits)
                    : first_block_with_name(text.data(), s, last_block, anchors, bits);
            if (bits == 0) {
                break;
            }
            for (; bits != 0; bits &= bits - 1) {
                const size_t at = s + static_cast<size_t>(__builtin_ctz(bits));
                if (mentioned_at(text, at)) {
                    return at;
                }
            }
            s += lane_count;
        }
    }
    for (; s < text.size(); ++s) {
        if (mentioned_at(text, s)) {
            return s;
        }
    }
    return std::string_view::npos;
}

void for_each_line_mentioning(std::string_view text, const UserName& user, std::string_view hex_name,
                              const std::function<void(std::string_view line)>& visit) {
    MentionSearch mentions(user, std::string(hex_name));
    for_each_line_found(text, [&](std::string_view t, size_t from) { return mentions.next(t, from); }, visit);
}

}  // namespace snmpusers::agent
