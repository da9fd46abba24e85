// SPDX-License-Identifier: Apache-2.0
// How the agent splits a line of its files into tokens, and how it matches
// a directive's keyword.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace snmpusers::agent {

// One token of a line as the agent reads it: a token that starts with a quote
// runs to the matching quote, a backslash makes the next character literal, an
// unquoted token ends at white space, and '#' at the start of a token begins a
// comment.
struct Token {
    size_t offset;       // where the raw token starts in the line
    size_t length;       // raw length, quotes included
    std::string value;   // what the agent reads
    bool quoted;
};
// A line's tokens; their values are wiped when they go, as a token may be a
// password or a key.
struct Tokens : std::vector<Token> {
    Tokens() = default;
    Tokens(Tokens&&) = default;
    Tokens& operator=(Tokens&&) = default;
    ~Tokens();
};
Tokens tokenize(std::string_view line);
// The same into `tokens`, whose storage a pass over many lines reuses: the
// values it held are wiped first.
void tokenize(std::string_view line, Tokens& tokens);

// The agent matches directive keywords without regard to case (createUser,
// Group and RWUSER are one to it); names of users, groups and views are
// compared byte for byte.
bool is_keyword(const Token& token, std::string_view keyword);

}  // namespace snmpusers::agent
