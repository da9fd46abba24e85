// SPDX-License-Identifier: Apache-2.0
#include "user_mentions.hpp"

#include <cstring>

#include "agent_line_helpers.hpp"
#include "hex_text.hpp"

namespace snmpusers::agent {

using namespace lines;

namespace {

size_t find_ignoring_case(std::string_view text, std::string_view part, size_t from);
size_t find_exactly(std::string_view text, std::string_view part, size_t from);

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

// `part` in `text` byte for byte, by a memchr for its rarest byte: glibc's
// memmem would first look for the part's first byte, most often a letter
// that keywords are full of.
size_t find_exactly(std::string_view text, std::string_view part, size_t from) {
    if (part.empty()) {
        return from <= text.size() ? from : std::string_view::npos;
    }
    if (from > text.size() || part.size() > text.size() - from) {
        return std::string_view::npos;
    }
    const size_t anchor = rarest_byte_of(part);
    const size_t last_anchor = text.size() - part.size() + anchor;
    for (size_t at = from + anchor; at <= last_anchor;) {
        const size_t hit = offset_in(text, std::memchr(text.data() + at, part[anchor], last_anchor - at + 1));
        if (hit == std::string_view::npos) {
            return hit;
        }
        if (text[hit - anchor] == part[0] && text.compare(hit - anchor, part.size(), part) == 0) {
            return hit - anchor;
        }
        at = hit + 1;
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

MentionSearch::MentionSearch(const UserName& user, std::string hex_name)
    : name_([this](std::string_view text, size_t from) {
          return find_exactly(text, name_text_, from);
      }),
      backslash_([](std::string_view text, size_t from) { return text.find('\\', from); }),
      hex_([this](std::string_view text, size_t from) {
          return hex_text_.empty() ? std::string_view::npos : find_ignoring_case(text, hex_text_, from);
      }),
      name_text_(user.view()),
      hex_text_(std::move(hex_name)) {}

size_t MentionSearch::next(std::string_view text, size_t from) {
    if (from >= text.size()) {
        return std::string_view::npos;
    }
    if (name_text_.empty()) {
        return from;  // every line holds the empty name
    }
    return std::min({name_.at_or_after(text, from), backslash_.at_or_after(text, from), hex_.at_or_after(text, from)});
}

void for_each_line_mentioning(std::string_view text, const UserName& user, std::string_view hex_name,
                              const std::function<void(std::string_view line)>& visit) {
    MentionSearch mentions(user, std::string(hex_name));
    for_each_line_found(text, [&](std::string_view t, size_t from) { return mentions.next(t, from); }, visit);
}

}  // namespace snmpusers::agent
