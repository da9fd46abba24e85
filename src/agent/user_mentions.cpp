// SPDX-License-Identifier: Apache-2.0
#include "user_mentions.hpp"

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

// The longest run of `part` without letters: bytes that have no case, so
// that the run stands in the text as it is.
std::pair<size_t, size_t> caseless_run_of(std::string_view part) {
    size_t best_at = 0, best_size = 0;
    for (size_t i = 0; i < part.size();) {
        if (is_letter(part[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < part.size() && !is_letter(part[end])) {
            ++end;
        }
        if (end - i > best_size) {
            best_at = i;
            best_size = end - i;
        }
        i = end;
    }
    return {best_at, best_size};
}

// The byte of a run to look for: the agent's files are full of hex digits
// and OIDs, so any other byte first, then the digits those hold least.
size_t rarest_in_run(std::string_view run) {
    constexpr std::string_view common = "0136.254789";
    size_t best = 0, best_rank = 0;
    for (size_t i = 0; i < run.size(); ++i) {
        const size_t found = common.find(run[i]);
        const size_t rank = found == std::string_view::npos ? common.size() : found;
        if (rank >= best_rank) {
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

// The letter of a name of letters only that text is least likely to hold:
// the one latest in this order of letters common in the agent's files.
size_t rarest_letter_of(std::string_view part) {
    constexpr std::string_view common = "etaoinsrhldcumfpgwybvkxjqz";
    size_t best = 0, best_rank = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        const size_t rank = common.find(static_cast<char>(part[i] | 0x20));
        if (rank != std::string_view::npos && rank >= best_rank) {
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

// `part` in `text` with ASCII letters compared without regard to case: a
// byte search for a piece of `part` that has no case (or for one of its
// letters in both cases), then the compare where it stands.
size_t find_ignoring_case(std::string_view text, std::string_view part, size_t from) {
    if (part.empty()) {
        return from <= text.size() ? from : std::string_view::npos;
    }
    if (from > text.size() || part.size() > text.size() - from) {
        return std::string_view::npos;
    }
    const auto [run_at, run_size] = caseless_run_of(part);
    if (run_size > 0) {
        // A memchr for the run's rarest byte, where a memmem for the run
        // would pay its tables at every call.
        const size_t anchor = run_at + rarest_in_run(part.substr(run_at, run_size));
        const size_t last_anchor = text.size() - part.size() + anchor;
        for (size_t i = from + anchor; i <= last_anchor;) {
            const size_t hit = offset_in(text, std::memchr(text.data() + i, part[anchor], last_anchor - i + 1));
            if (hit == std::string_view::npos) {
                return hit;
            }
            if (std::memcmp(text.data() + hit - anchor + run_at, part.data() + run_at, run_size) == 0 &&
                equal_ignoring_case_at(text, hit - anchor, part)) {
                return hit - anchor;
            }
            i = hit + 1;
        }
        return std::string_view::npos;
    }
    // Letters only: the rarest of them, in either case, by two searches that
    // each go on from where they stood.
    const size_t anchor = rarest_letter_of(part);
    const char lower = static_cast<char>(part[anchor] | 0x20), upper = static_cast<char>(lower & ~0x20);
    size_t i = from + anchor;
    auto next_of = [&](char c, size_t at) {
        return at >= text.size() ? std::string_view::npos : offset_in(text, std::memchr(text.data() + at, c, text.size() - at));
    };
    size_t next_lower = next_of(lower, i), next_upper = next_of(upper, i);
    while (next_lower != std::string_view::npos || next_upper != std::string_view::npos) {
        const bool take_lower = next_lower < next_upper;
        const size_t hit = take_lower ? next_lower : next_upper;
        if (equal_ignoring_case_at(text, hit - anchor, part)) {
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

MentionSearch::MentionSearch(const UserName& user, std::string hex_name)
    : name_([this](std::string_view text, size_t from) {
          return offset_in(text, memmem(text.data() + from, text.size() - from, name_text_.data(), name_text_.size()));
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
