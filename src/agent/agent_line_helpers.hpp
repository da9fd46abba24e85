// SPDX-License-Identifier: Apache-2.0
// The small pieces the readers of the agent's lines share: token and keyword
// tests at a position, hex digits, case folding, and the walks over a text
// that hand its lines (or only the lines a byte search lets through) to a
// reader. Internal to the agent's line readers.
#pragma once


#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tokens.hpp"
#include "ascii_case.hpp"
#include "store_lines.hpp"
#include "user_name.hpp"
#include "users_file_lines.hpp"

namespace snmpusers::agent {

namespace lines {


// Where a memchr or memmem hit stands in the text, npos for none.
inline size_t offset_in(std::string_view text, const void* hit) {
    return hit == nullptr ? std::string_view::npos
                          : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

inline bool token_is(const std::vector<Token>& tokens, size_t i, std::string_view value) {
    return i < tokens.size() && tokens[i].value == value;
}

inline bool keyword_at(const std::vector<Token>& tokens, size_t i, std::string_view keyword) {
    return i < tokens.size() && is_keyword(tokens[i], keyword);
}

inline bool names_user(const Token* token, const UserName& user) {
    return token != nullptr && token->value == user.view();
}

inline int hex_digit(char c) {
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

inline bool is_hex_token(const Token& token) {
    return !token.quoted && token.value.size() >= 2 && token.value[0] == '0' &&
           (token.value[1] == 'x' || token.value[1] == 'X');
}

inline bool store_token_names(const Token& token, const UserName& user) {
    auto value = store_value(token);
    return value && *value == user.view();
}

inline char folded(char c) { return ascii_lower(c); }

// Equal ignoring ASCII case, but not equal.
inline bool differs_only_in_case(std::string_view a, std::string_view b) {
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
inline bool starts_with_keyword(std::string_view line, std::string_view keyword) {
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    return ascii_istarts_with(line, keyword);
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
inline constexpr size_t usm_name_fields[] = {4, 5};

// Every group a block may name: one per access right and security level.
inline constexpr std::string_view block_groups[] = {"incremental",        "incremental_auth",
                                             "incremental_noauth", "incremental_ro",
                                             "incremental_ro_auth", "incremental_ro_noauth",
                                             disabled_group};

inline bool is_block_group(const Token& token) {
    for (std::string_view group : block_groups) {
        if (token.value == group) {
            return true;
        }
    }
    return false;
}

// rouser and rwuser take an optional "-s MODEL" before the name.
inline size_t user_line_name_index(const std::vector<Token>& tokens) {
    return token_is(tokens, 1, "-s") ? 3 : 1;
}


inline bool is_key_flag(const Token& token) { return !token.quoted && (token.value == "-m" || token.value == "-l"); }

}  // namespace lines

}  // namespace snmpusers::agent
