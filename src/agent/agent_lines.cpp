// SPDX-License-Identifier: Apache-2.0
#include "agent_lines.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <set>

#include "agent_views.hpp"
#include "hex_text.hpp"
#include "line_filter.hpp"
#include "usm_keys.hpp"
#include <cstring>

namespace snmpusers::agent {
namespace {

// Where a memchr or memmem hit stands in the text, npos for none.
size_t offset_in(std::string_view text, const void* hit) {
    return hit == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool token_is(const std::vector<Token>& tokens, size_t i, std::string_view value) {
    return i < tokens.size() && tokens[i].value == value;
}

bool keyword_at(const std::vector<Token>& tokens, size_t i, std::string_view keyword) {
    return i < tokens.size() && is_keyword(tokens[i], keyword);
}

bool names_user(const Token* token, const UserName& user) {
    return token != nullptr && token->value == user.view();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_hex_token(const Token& token) {
    return !token.quoted && token.value.size() >= 2 && token.value[0] == '0' &&
           (token.value[1] == 'x' || token.value[1] == 'X');
}

bool store_token_names(const Token& token, const UserName& user) {
    auto value = store_value(token);
    return value && *value == user.view();
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal ignoring ASCII case, but not equal.
bool differs_only_in_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a == b) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i])) {
            return false;
        }
    }
    return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view part);
size_t find_ignoring_case(std::string_view text, std::string_view part, size_t from);

// The next place a search finds, kept while it lies ahead: texts are
// searched by several finders at once, and each must run over the text only
// once, not again from every line another one found.
template <typename Search>
class NextHit {
public:
    explicit NextHit(Search search) : search_(std::move(search)) {}
    size_t at_or_after(std::string_view text, size_t from) {
        if (!known_ || (hit_ != std::string_view::npos && hit_ < from)) {
            hit_ = search_(text, from);
            known_ = true;
        }
        return hit_;
    }

private:
    Search search_;
    size_t hit_ = std::string_view::npos;
    bool known_ = false;
};

// Calls visit(tokens) for each line that holds a place `next_place` finds
// (next_place(text, from): the first place at or after `from`, or npos): a
// search over the whole text, where one per line would cost a call a line.
template <typename Find, typename Visit>
void for_each_line_found(std::string_view text, Find&& next_place, Visit&& visit) {
    size_t from = 0;
    while (from < text.size()) {
        const size_t at = next_place(text, from);
        if (at == std::string_view::npos || at >= text.size()) {
            return;
        }
        const size_t newline_before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        const size_t begin = newline_before == std::string_view::npos ? 0 : newline_before + 1;
        const size_t newline = text.find('\n', at);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        visit(text.substr(begin, end - begin));
        from = end + 1;
    }
}

// Whether a line, white space aside, begins with the keyword in any case.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    return line.size() >= keyword.size() && strncasecmp(line.data(), keyword.data(), keyword.size()) == 0;
}

// Calls visit(tokens) for the lines `may_matter` lets through: a byte search
// spares the other lines the tokenizer.
template <typename Filter, typename Visit>
void for_each_line(std::string_view text, Filter&& may_matter, Visit&& visit) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (may_matter(line)) {
            visit(tokenize(line));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// Calls visit(tokens) for every line of text.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    for_each_line(text, [](std::string_view) { return true; }, visit);
}

// The name fields of a usmUser line: STORAGE STATUS ENGINEID NAME SECNAME ...
constexpr size_t usm_name_fields[] = {4, 5};

// Every group a block may name: one per access right and security level.
constexpr std::string_view block_groups[] = {"incremental",        "incremental_auth",
                                             "incremental_noauth", "incremental_ro",
                                             "incremental_ro_auth", "incremental_ro_noauth",
                                             disabled_group};

bool is_block_group(const Token& token) {
    for (std::string_view group : block_groups) {
        if (token.value == group) {
            return true;
        }
    }
    return false;
}

// rouser and rwuser take an optional "-s MODEL" before the name.
size_t user_line_name_index(const std::vector<Token>& tokens) {
    return token_is(tokens, 1, "-s") ? 3 : 1;
}

}  // namespace

namespace {

// The token's value from its raw bytes [begin, end): a backslash makes the
// next byte literal. One buffer, sized at once: a value may be a key, and a
// string that grows leaves copies of its start behind.
std::string token_value(std::string_view line, size_t begin, size_t end) {
    std::string value;
    const std::string_view raw = line.substr(begin, end - begin);
    if (raw.find('\\') == std::string_view::npos) {
        value.assign(raw);
        return value;
    }
    value.reserve(raw.size());
    for (size_t j = 0; j < raw.size(); ++j) {
        if (raw[j] == '\\' && j + 1 < raw.size()) {
            ++j;
        }
        value += raw[j];
    }
    return value;
}

// Where an escaped run ends: at `stop` (or white space for a bare token),
// a backslash taking the byte after it along.
size_t run_end(std::string_view line, size_t i, char stop, bool bare) {
    while (i < line.size() && (bare ? !is_space(line[i]) : line[i] != stop)) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        ++i;
    }
    return i;
}

// Room for one more token; on growth the values left in the old storage
// (short ones sit inside it) are wiped.
void make_room(Tokens& tokens) {
    if (tokens.size() < tokens.capacity()) {
        return;
    }
    Tokens larger;
    larger.reserve(2 * tokens.capacity());
    for (Token& t : tokens) {
        larger.push_back(std::move(t));
        wipe(t.value);
    }
    tokens.swap(larger);
}

}  // namespace

Tokens::~Tokens() {
    for (Token& t : *this) {
        wipe(t.value);
    }
}

Tokens tokenize(std::string_view line) {
    Tokens tokens;
    tokens.reserve(16);
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        Token token{i, 0, {}, false};
        if (line[i] == '"' || line[i] == '\'') {
            const char quote = line[i++];
            token.quoted = true;
            const size_t end = run_end(line, i, quote, false);
            token.value = token_value(line, i, end);
            i = end < line.size() ? end + 1 : end;  // past the closing quote
        } else {
            const size_t end = run_end(line, i, 0, true);
            token.value = token_value(line, i, end);
            i = end;
        }
        token.length = i - token.offset;
        make_room(tokens);
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The agent reads a line's first word as any other token, quotes and all.
bool is_keyword(const Token& token, std::string_view keyword) {
    return token.value.size() == keyword.size() &&
           strncasecmp(token.value.c_str(), keyword.data(), keyword.size()) == 0;
}

std::optional<std::string> store_value(const Token& token) {
    if (!is_hex_token(token)) {
        return token.value;
    }
    // The agent takes an odd number of digits, or anything not a digit, for
    // no value at all.
    std::string_view digits = std::string_view(token.value).substr(2);
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int high = hex_digit(digits[i]);
        int low = hex_digit(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

const Token* directive_name(const std::vector<Token>& tokens) {
    if (!keyword_at(tokens, 0, "createUser")) {
        return nullptr;
    }
    size_t name = directive_fields(tokens).name;
    return name < tokens.size() ? &tokens[name] : nullptr;
}

const Token* group_line_name(const std::vector<Token>& tokens) {
    if (tokens.size() >= 4 && is_keyword(tokens[0], "group") && is_block_group(tokens[1]) &&
        is_keyword(tokens[2], "usm")) {
        return &tokens[3];
    }
    return nullptr;
}

const Token* user_line_name(const std::vector<Token>& tokens) {
    if (!keyword_at(tokens, 0, "rouser") && !keyword_at(tokens, 0, "rwuser")) {
        return nullptr;
    }
    size_t name = user_line_name_index(tokens);
    return name < tokens.size() ? &tokens[name] : nullptr;
}

bool is_directive_of(const std::vector<Token>& tokens, const UserName& user) {
    return names_user(directive_name(tokens), user);
}

bool is_block_group_line(const std::vector<Token>& tokens) { return group_line_name(tokens) != nullptr; }

bool is_group_line_of(const std::vector<Token>& tokens, const UserName& user) {
    return names_user(group_line_name(tokens), user);
}

bool is_block_view_or_access_line(const std::vector<Token>& tokens) {
    if (keyword_at(tokens, 0, "view")) {
        return token_is(tokens, 1, "new_view");
    }
    return keyword_at(tokens, 0, "access") && tokens.size() > 1 && is_block_group(tokens[1]);
}

bool is_user_line_of(const std::vector<Token>& tokens, const UserName& user) {
    return names_user(user_line_name(tokens), user);
}

bool is_usm_user_line(const std::vector<Token>& tokens) { return keyword_at(tokens, 0, "usmUser"); }

bool is_store_line_of(const std::vector<Token>& tokens, const UserName& user) {
    if (is_usm_user_line(tokens)) {
        // Only the two name fields, so that a name like "3" or "NULL" cannot
        // match another field.
        for (size_t i : usm_name_fields) {
            if (i < tokens.size() && store_token_names(tokens[i], user)) {
                return true;
            }
        }
        return false;
    }
    for (const auto& token : tokens) {
        if ((token.quoted || is_hex_token(token)) && store_token_names(token, user)) {
            return true;
        }
    }
    return false;
}

namespace {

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
    NextHit name_in_users([&](std::string_view text, size_t from) { return find_ignoring_case(text, user.view(), from); });
    NextHit backslash_in_users([](std::string_view text, size_t from) { return text.find('\\', from); });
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
    NextHit hex_in_store([&](std::string_view text, size_t from) {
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
    NextHit name_in_store([&](std::string_view text, size_t from) { return find_ignoring_case(text, user.view(), from); });
    NextHit backslash_in_store([](std::string_view text, size_t from) { return text.find('\\', from); });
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

bool is_vacm_group_line_of(const std::vector<Token>& tokens, const UserName& user) {
    // vacmGroup STATUS STORAGE MODEL SECNAME GROUP: the agent writes the
    // security name as hex, with a trailing zero byte.
    if (!keyword_at(tokens, 0, "vacmGroup") || tokens.size() <= 4) {
        return false;
    }
    auto value = store_value(tokens[4]);
    return value && *value == std::string(user.view()) + '\0';
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equal_ignoring_case_at(std::string_view text, size_t at, std::string_view part) {
    return at + part.size() <= text.size() && strncasecmp(text.data() + at, part.data(), part.size()) == 0;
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

namespace {

// The protocols, with the agent's names for each in the order it tries them
// (measured with net-snmp 5.9.3: a word is taken for the first of these names
// it begins, ignoring case).
struct Named {
    const char* name;
    size_t protocol;  // index into the protocol list
};

// MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512.
constexpr Protocol auth_protocols[] = {
    {"MD5", ".1.3.6.1.6.3.10.1.1.2", 0, 2, 16},      {"SHA", ".1.3.6.1.6.3.10.1.1.3", 1, 1, 20},
    {"SHA-224", ".1.3.6.1.6.3.10.1.1.4", 3, 4, 28},  {"SHA-256", ".1.3.6.1.6.3.10.1.1.5", 4, 5, 32},
    {"SHA-384", ".1.3.6.1.6.3.10.1.1.6", 5, 6, 48},  {"SHA-512", ".1.3.6.1.6.3.10.1.1.7", 6, 7, 64},
};
constexpr Named auth_names[] = {
    {"MD5", 0},     {"SHA", 1},     {"SHA1", 1},    {"SHA-1", 1},   {"SHA-224", 2}, {"SHA224", 2},
    {"SHA-256", 3}, {"SHA256", 3},  {"SHA-384", 4}, {"SHA384", 4},  {"SHA-512", 5}, {"SHA512", 5},
};
constexpr std::string_view no_auth_oid = ".1.3.6.1.6.3.10.1.1.1";

// DES, AES-128, Blumenthal's AES-192 and AES-256 (the library writes
// these), and Reeder's AES-192 and AES-256 (recognised only).
constexpr Protocol priv_protocols[] = {
    {"DES", ".1.3.6.1.6.3.10.1.2.2", 0, 1, 16},
    {"AES", ".1.3.6.1.6.3.10.1.2.4", 1, 2, 16},
    {"AES-192", ".1.3.6.1.4.1.14832.1.3", 3, 4, 24},
    {"AES-256", ".1.3.6.1.4.1.14832.1.4", 4, 5, 32},
    {"AES-192-C", ".1.3.6.1.4.1.9.12.6.1.1", -1, 0, 24, true},
    {"AES-256-C", ".1.3.6.1.4.1.9.12.6.1.2", -1, 0, 32, true},
};
constexpr Named priv_names[] = {
    {"DES", 0},     {"AES", 1},       {"AES128", 1}, {"AES-128", 1},   {"AES-192", 2}, {"AES192", 2},
    {"AES-256", 3}, {"AES256", 3},    {"AES-192-C", 4}, {"AES192C", 4}, {"AES-256-C", 5}, {"AES256C", 5},
};

template <size_t N>
const Protocol* of_selector(const Protocol (&protocols)[N], int selector) {
    for (const auto& p : protocols) {
        if (p.selector >= 0 && p.selector == selector) {
            return &p;
        }
    }
    return nullptr;
}

template <size_t N>
const Protocol* of_oid(const Protocol (&protocols)[N], std::string_view oid) {
    for (const auto& p : protocols) {
        if (p.oid == oid) {
            return &p;
        }
    }
    return nullptr;
}

template <size_t N, size_t M>
const Protocol* named(const Protocol (&protocols)[N], const Named (&names)[M], std::string_view word) {
    if (word.empty()) {
        return nullptr;
    }
    for (const auto& n : names) {
        std::string_view name = n.name;
        if (word.size() <= name.size() && strncasecmp(word.data(), name.data(), word.size()) == 0) {
            return &protocols[n.protocol];
        }
    }
    return nullptr;
}

bool is_key_flag(const Token& token) { return !token.quoted && (token.value == "-m" || token.value == "-l"); }

}  // namespace

const Protocol* auth_protocol_of_selector(int selector) { return of_selector(auth_protocols, selector); }
const Protocol* priv_protocol_of_selector(int selector) { return of_selector(priv_protocols, selector); }
const Protocol* auth_protocol_of_oid(std::string_view oid) { return of_oid(auth_protocols, oid); }
const Protocol* priv_protocol_of_oid(std::string_view oid) { return of_oid(priv_protocols, oid); }
const Protocol* auth_protocol_named(std::string_view word) { return named(auth_protocols, auth_names, word); }
const Protocol* priv_protocol_named(std::string_view word) { return named(priv_protocols, priv_names, word); }

std::optional<PrivacyToken> find_privacy_token(const std::vector<Token>& tokens) {
    auto privacy_at = [&](size_t i) -> const Protocol* {
        return i < tokens.size() && !tokens[i].quoted ? priv_protocol_of_oid(tokens[i].value) : nullptr;
    };
    // usmUser STORAGE STATUS ENGINEID NAME SECNAME CLONEFROM AUTHPROTOCOL
    // AUTHKEY PRIVPROTOCOL ...: its privacy field, else a privacy OID past
    // the authentication field (never the authentication field itself).
    size_t first = 0;
    if (keyword_at(tokens, 0, "usmUser")) {
        if (const Protocol* p = privacy_at(9)) {
            return PrivacyToken{9, p};
        }
        first = 8;
    }
    for (size_t i = first; i < tokens.size(); ++i) {
        if (const Protocol* p = privacy_at(i)) {
            return PrivacyToken{i, p};
        }
    }
    return std::nullopt;
}

bool stored_key_serves(const std::vector<Token>& tokens, const PrivacyToken& current, const Protocol& wanted) {
    // The agent stores a key of its protocol's length (measured: 16 bytes
    // for DES and AES even after SHA-512).
    if (wanted.key_length > current.protocol->key_length) {
        return false;
    }
    // Both extensions begin with the key the hash gives; past the hash's
    // length Reeder's and Blumenthal's bytes differ.
    if (current.protocol->reeder != wanted.reeder) {
        const Protocol* auth = tokens.size() > 7 ? auth_protocol_of_oid(tokens[7].value) : nullptr;
        return auth != nullptr && wanted.key_length <= auth->key_length;
    }
    return true;
}

std::optional<unsigned char> stored_auth_code(const std::vector<Token>& tokens) {
    // usmUser STORAGE STATUS ENGINEID NAME SECNAME CLONEFROM AUTHPROTOCOL ...
    if (tokens.size() < 8) {
        return std::nullopt;
    }
    if (tokens[7].value == no_auth_oid) {
        return 3;
    }
    if (const Protocol* p = auth_protocol_of_oid(tokens[7].value)) {
        return p->code;
    }
    return std::nullopt;
}

DirectiveFields directive_fields(const std::vector<Token>& tokens) {
    DirectiveFields f;
    f.name = token_is(tokens, 1, "-e") ? 3 : 1;
    size_t i = f.name + 1;
    if (i >= tokens.size()) {
        return f;
    }
    f.auth = i++;
    if (i < tokens.size() && is_key_flag(tokens[i])) {
        f.auth_secret_is_localized_key = tokens[i].value == "-l";
        f.auth_secret_is_master_key = tokens[i].value == "-m";
        ++i;
    }
    if (i >= tokens.size()) {
        return f;
    }
    f.auth_secret = i++;
    if (i >= tokens.size()) {
        return f;
    }
    f.priv = i++;
    if (i < tokens.size() && is_key_flag(tokens[i])) {
        f.priv_secret_is_key = true;
        ++i;
    }
    if (i < tokens.size()) {
        f.priv_secret = i;
    }
    return f;
}

std::optional<unsigned char> directive_auth_code(const std::vector<Token>& tokens) {
    DirectiveFields f = directive_fields(tokens);
    if (!f.auth) {
        return 3;  // no authentication
    }
    if (const Protocol* p = auth_protocol_named(tokens[*f.auth].value)) {
        return p->code;
    }
    return std::nullopt;
}

bool derives_keys(const std::vector<Token>& tokens) {
    DirectiveFields f = directive_fields(tokens);
    return f.auth_secret && !f.auth_secret_is_localized_key && auth_protocol_named(tokens[*f.auth].value);
}

std::optional<std::string> directive_with_privacy(std::string_view line, const std::vector<Token>& tokens,
                                                  const Protocol& wanted) {
    DirectiveFields f = directive_fields(tokens);
    if (!f.auth_secret) {
        return std::nullopt;  // no password: nothing to switch
    }
    auto raw = [&](size_t i) { return line.substr(tokens[i].offset, tokens[i].length); };
    auto end_of = [&](size_t i) { return tokens[i].offset + tokens[i].length; };
    // The authentication secret again, unless it is a key of that protocol.
    // A master key goes with its "-m", so that the agent does not take it for
    // a passphrase.
    // Built in one buffer sized at once: the line holds secrets, and no
    // partial copy of it may be left behind.
    const std::string_view secret_prefix = f.auth_secret_is_localized_key ? ""
                                           : f.auth_secret_is_master_key  ? " -m "
                                                                          : " ";
    const std::string_view secret = f.auth_secret_is_localized_key ? "" : raw(*f.auth_secret);
    const std::string_view keyword = wanted.keyword;
    std::string out;
    out.reserve(line.size() + 1 + keyword.size() + secret_prefix.size() + secret.size());
    if (!f.priv) {
        size_t end = end_of(*f.auth_secret);
        out.append(line.substr(0, end)).append(" ").append(keyword).append(secret_prefix).append(secret);
        out.append(line.substr(end));
        return out;
    }
    const Protocol* current = priv_protocol_named(tokens[*f.priv].value);
    if (current == nullptr || current == &wanted) {
        return std::nullopt;
    }
    const Token& priv = tokens[*f.priv];
    out.append(line.substr(0, priv.offset)).append(keyword);
    if (!f.priv_secret) {
        out.append(secret_prefix).append(secret);
    }
    out.append(line.substr(end_of(*f.priv)));
    return out;
}

std::optional<unsigned char> stored_priv_code(const std::vector<Token>& tokens) {
    // ... AUTHPROTOCOL AUTHKEY PRIVPROTOCOL ...
    if (tokens.size() < 10) {
        return std::nullopt;
    }
    if (tokens[9].value == ".1.3.6.1.6.3.10.1.2.1") {  // usmNoPrivProtocol
        return 3;
    }
    const Protocol* p = priv_protocol_of_oid(tokens[9].value);
    return p != nullptr && p->code != 0 ? std::optional<unsigned char>(p->code) : std::nullopt;
}

std::optional<unsigned char> directive_priv_code(const std::vector<Token>& tokens) {
    DirectiveFields f = directive_fields(tokens);
    if (!f.priv) {
        return 3;
    }
    const Protocol* p = priv_protocol_named(tokens[*f.priv].value);
    return p != nullptr && p->code != 0 ? std::optional<unsigned char>(p->code) : std::nullopt;
}

std::optional<std::string> directive_user(const std::vector<Token>& tokens) {
    const Token* name = directive_name(tokens);
    return name != nullptr ? std::optional<std::string>(name->value) : std::nullopt;
}

std::optional<std::string> block_group_user(const std::vector<Token>& tokens) {
    const Token* name = group_line_name(tokens);
    return name != nullptr ? std::optional<std::string>(name->value) : std::nullopt;
}

std::optional<UserLine> user_line(const std::vector<Token>& tokens) {
    const Token* name = user_line_name(tokens);
    if (name == nullptr) {
        return std::nullopt;
    }
    const size_t index = static_cast<size_t>(name - tokens.data());
    std::string level = index + 1 < tokens.size() ? tokens[index + 1].value : "auth";
    const bool read_only = keyword_at(tokens, 0, "rouser");
    return UserLine{name->value, static_cast<unsigned char>(read_only ? 1 : 2), level};
}

std::optional<std::string> store_user(const std::vector<Token>& tokens) {
    // usmUser STORAGE STATUS ENGINEID NAME ...
    if (!is_usm_user_line(tokens) || tokens.size() < 5) {
        return std::nullopt;
    }
    return store_value(tokens[4]);
}

const ProtocolRow* find_protocol_row(int auth_selector, int priv_selector) {
    // Every authentication protocol with every privacy protocol the library
    // writes and with none; no authentication only with no privacy.
    static const std::vector<ProtocolRow> rows = [] {
        std::vector<ProtocolRow> all;
        all.push_back({2, priv_none_selector, nullptr, nullptr, auth_none_code, priv_none_code});
        for (const auto& auth : auth_protocols) {
            all.push_back({auth.selector, priv_none_selector, auth.keyword, nullptr, auth.code, priv_none_code});
            for (const auto& priv : priv_protocols) {
                if (priv.selector >= 0) {
                    all.push_back({auth.selector, priv.selector, auth.keyword, priv.keyword, auth.code, priv.code});
                }
            }
        }
        return all;
    }();
    for (const auto& row : rows) {
        if (row.auth_selector == auth_selector && row.priv_selector == priv_selector) {
            return &row;
        }
    }
    return nullptr;
}

Level level_of(const ProtocolRow& row) {
    if (row.auth_code == 3 && row.priv_code == 3) {
        return Level::noauth;
    }
    return row.priv_code == 3 ? Level::auth : Level::priv;
}

namespace {

// The master key of a password through the hash, in hex.
std::optional<usm::SecretHex> master_key_hex(usm::Hash hash, std::string_view password) {
    auto key = usm::password_to_key(hash, password);
    if (!key) {
        return std::nullopt;
    }
    return std::optional<usm::SecretHex>(std::in_place, *key);
}

}  // namespace

bool directive_text(SecretString& text, const UserName& user, const ProtocolRow& row,
                    std::string_view password, std::string_view priv_password) {
    text.append("\ncreateUser ");
    text.append(user.str());
    text.append(" ");
    if (row.auth_keyword == nullptr) {
        text.append("\n");
        return true;
    }
    auto hash = usm::hash_of_keyword(row.auth_keyword);
    if (!hash) {
        return false;
    }
    // One derivation serves both keys when the passwords are the same.
    auto auth_key = master_key_hex(*hash, password);
    if (!auth_key) {
        return false;
    }
    text.append(row.auth_keyword);
    text.append(" -m ");
    text.append(auth_key->view());
    text.append(" ");
    if (row.priv_keyword != nullptr) {
        // The privacy key is always written: without one the agent reuses
        // the localized authentication key, too short for AES-192 and
        // AES-256 after MD5, SHA-1 and SHA-224.
        std::optional<usm::SecretHex> own_priv_key;
        if (!priv_password.empty() && priv_password != password) {
            own_priv_key = master_key_hex(*hash, priv_password);
            if (!own_priv_key) {
                return false;
            }
        }
        text.append(row.priv_keyword);
        text.append(" -m ");
        text.append(own_priv_key ? own_priv_key->view() : auth_key->view());
    }
    text.append("\n");
    return true;
}

// The agent grants access per group: an access line of a lower level in a
// shared group would let every member in at that level. So each access right
// and level has a group of its own; the read-write and read-only groups of
// level priv keep their plain names.
std::string group_of(Access access, Level level) {
    std::string group = access == Access::read_only ? "incremental_ro" : "incremental";
    switch (level) {
    case Level::noauth:
        return group + "_noauth";
    case Level::auth:
        return group + "_auth";
    case Level::priv:
        return group;
    }
    return group;
}

namespace {

std::optional<Level> level_named(const std::string& keyword) {
    if (keyword == "noauth") {
        return Level::noauth;
    }
    if (keyword == "auth") {
        return Level::auth;
    }
    if (keyword == "priv") {
        return Level::priv;
    }
    return std::nullopt;
}

// A user line of the form the library writes: "rouser NAME LEVEL" or
// "rwuser NAME LEVEL". An older build's change without a password left one
// alone; without a group line before it the agent puts the user into a
// group of its own with the view _all_, the whole tree.
struct LibraryUserLine {
    std::string_view raw_name;  // as written, so that the agent reads the same name
    std::string name;
    Access access;
    Level level;
};

std::optional<LibraryUserLine> as_library_user_line(std::string_view line, const std::vector<Token>& tokens) {
    if (tokens.size() != 3 || (!keyword_at(tokens, 0, "rouser") && !keyword_at(tokens, 0, "rwuser"))) {
        return std::nullopt;
    }
    auto level = level_named(tokens[2].value);
    if (!level || tokens[1].value.empty()) {
        return std::nullopt;
    }
    return LibraryUserLine{line.substr(tokens[1].offset, tokens[1].length), tokens[1].value,
                           keyword_at(tokens, 0, "rouser") ? Access::read_only : Access::read_write, *level};
}

// The access right and level a block group stands for; nothing for the
// group of disabled users, which has no access line.
struct GroupRights {
    Access access;
    Level level;
};
std::optional<GroupRights> rights_of_group(std::string_view group) {
    for (Access access : {Access::read_write, Access::read_only}) {
        for (Level level : {Level::priv, Level::auth, Level::noauth}) {
            if (group == group_of(access, level)) {
                return GroupRights{access, level};
            }
        }
    }
    return std::nullopt;
}

std::string folded_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = folded(c);
    }
    return out;
}

std::string group_line(std::string_view group, std::string_view raw_name) {
    return "group " + std::string(group) + " usm " + std::string(raw_name) + "\n";
}

// The one pass behind in_current_form. A block's group line waits for the
// block's user line: whether a disabled user is enabled again, and into
// which group, the user line tells.
class FormPass {
public:
    FormPass(std::string_view users_text, const UsersFileForm& form) : form_(form) {
        // Room for every insertion up front: the text holds keys, and a
        // buffer that moved would leave a copy of them behind. A line grows
        // at most by a group line (with a copy of its name) and an access line.
        size_t blocks = 0;
        for (std::string_view word : {"group", "user"}) {
            for (size_t at = users_text.find(word); at != std::string_view::npos;
                 at = users_text.find(word, at + 1)) {
                ++blocks;
            }
        }
        out_.reserve(2 * users_text.size() + form.views.size() + blocks * 192);
        append_wiped(out_, form.views);
    }

    void line(std::string_view line) {
        if (without_newline(line) == shared_views_comment) {
            return;  // the shared views are written anew at the head
        }
        if (!may_be_block_line(line)) {
            // Most lines (the directives with their keys among them) start
            // with no keyword of a block: the tokenizer would tell no more.
            finish_block();
            append_wiped(out_, line);
            return;
        }
        const auto tokens = tokenize(line);
        if (is_library_view_line(tokens)) {
            return;
        }
        if (keyword_at(tokens, 0, "access") && tokens.size() > 1 && is_block_group(tokens[1])) {
            // Each group line is followed by its group's access line; one
            // already as this build writes it keeps its bytes.
            if (pending_ && pending_->group == tokens[1].value) {
                pending_->access_line = line;
            }
            return;
        }
        if (tokens.size() >= 4 && keyword_at(tokens, 0, "group") && keyword_at(tokens, 2, "usm")) {
            grouped_.insert(tokens[3].value);  // any group: its user line is no lone line
        }
        if (const Token* name = group_line_name(tokens)) {
            finish_block();
            pending_ = Pending{std::string(line), tokens[1].value, std::string(raw(line, *name)), name->value, {}};
            return;
        }
        if (auto user = as_library_user_line(line, tokens)) {
            if (pending_ && pending_->name == user->name) {
                finish_block(&*user);
            } else if (!grouped_.contains(user->name)) {
                finish_block();
                // A lone user line becomes a block of the current form.
                grouped_.insert(user->name);
                Pending lone{{}, {}, std::string(user->raw_name), user->name, {}};
                write_block(lone, &*user);
            } else {
                finish_block();
            }
            append_wiped(out_, line);
            return;
        }
        finish_block();
        append_wiped(out_, line);
    }

    std::string finish() {
        finish_block();
        return std::move(out_);
    }

private:
    struct Pending {
        std::string line;   // the group line as written
        std::string group;  // empty for a lone user line
        std::string raw_name, name;
        std::string access_line;  // the block's access line as written, if any
    };

    // Whether the line's first word, as the tokenizer would read it, may be
    // a keyword of a block's lines; a word with a quote or a backslash the
    // tokenizer reads otherwise, so it may be.
    static bool may_be_block_line(std::string_view line) {
        size_t begin = 0;
        while (begin < line.size() && is_space(line[begin])) {
            ++begin;
        }
        size_t end = begin;
        while (end < line.size() && !is_space(line[end])) {
            if (line[end] == '"' || line[end] == '\'' || line[end] == '\\') {
                return true;
            }
            ++end;
        }
        const std::string_view first = line.substr(begin, end - begin);
        for (std::string_view keyword : {"group", "view", "access", "rouser", "rwuser"}) {
            if (first.size() == keyword.size() && strncasecmp(first.data(), keyword.data(), keyword.size()) == 0) {
                return true;
            }
        }
        return false;
    }

    static std::string_view raw(std::string_view line, const Token& token) {
        return line.substr(token.offset, token.length);
    }

    bool in_states(const std::set<std::string> UserStates::*which, const std::string& name) const {
        return form_.states != nullptr && (form_.states->*which).contains(folded_name(name));
    }

    // The group line and access line of a block, by the user's state: a
    // disabled block is enabled again only when the user's section says so.
    void write_block(const Pending& block, const LibraryUserLine* user) {
        if (in_states(&UserStates::disabled, block.name)) {
            append_wiped(out_, block.group == disabled_group ? block.line : group_line(disabled_group, block.raw_name));
            return;
        }
        std::optional<GroupRights> rights = rights_of_group(block.group);
        if (!rights && user != nullptr &&
            (block.group.empty() || in_states(&UserStates::enabled, block.name))) {
            rights = GroupRights{user->access, user->level};  // a lone user line, or enabled again
        }
        if (!rights) {
            append_wiped(out_, block.line);  // a disabled block stays so
            return;
        }
        append_wiped(out_, rights_of_group(block.group)
                               ? block.line
                               : group_line(group_of(rights->access, rights->level), block.raw_name));
        const std::string access = access_line_text(rights->access, rights->level);
        const bool written_so = !block.access_line.empty() &&
                                without_line_end(block.access_line) == without_line_end(access);
        append_wiped(out_, written_so ? block.access_line : access);
    }

    static std::string_view without_line_end(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        return line;
    }

    void finish_block(const LibraryUserLine* user = nullptr) {
        if (pending_) {
            if (!pending_->line.empty() && pending_->line.back() != '\n') {
                pending_->line += '\n';
            }
            write_block(*pending_, user);
            pending_.reset();
        }
    }

    const UsersFileForm& form_;
    std::string out_;
    std::optional<Pending> pending_;
    std::set<std::string> grouped_;  // names a group line has put into a group
};

}  // namespace

std::string group_line_text(const UserName& user, Access access, Level level) {
    return "\n" + group_line(group_of(access, level), user.view());
}

std::string in_current_form(std::string_view users_text, const UsersFileForm& form) {
    FormPass pass(users_text, form);
    size_t start = 0;
    while (start < users_text.size()) {
        size_t end = users_text.find('\n', start);
        end = end == std::string_view::npos ? users_text.size() : end + 1;
        pass.line(users_text.substr(start, end - start));
        start = end;
    }
    return pass.finish();
}

bool is_disabled_group_line(const std::vector<Token>& tokens) {
    return group_line_name(tokens) != nullptr && tokens[1].value == disabled_group;
}

namespace {
const char* level_keyword(Level level) {
    switch (level) {
    case Level::noauth:
        return "noauth";
    case Level::auth:
        return "auth";
    case Level::priv:
        return "priv";
    }
    return "priv";
}
}  // namespace

std::string access_line_text(Access access, Level level) {
    // A read-only group gets no write view: the group line decides the
    // rights, not the rouser keyword.
    const std::string write_view = access == Access::read_only ? "none" : std::string(write_view_name);
    return "access " + group_of(access, level) + " \"\" usm " + level_keyword(level) + " exact " +
           std::string(read_view_name) + " " + write_view + " none\n";
}

std::string user_line_text(const UserName& user, Access access, Level level) {
    const char* keyword = access == Access::read_only ? "rouser" : "rwuser";
    return std::string(keyword) + " " + user.str() + " " + level_keyword(level) + "\n";
}

}  // namespace snmpusers::agent
