// SPDX-License-Identifier: Apache-2.0
#include "agent_tokens.hpp"

#include "ascii_case.hpp"


#include <cstring>

#include "agent_line_helpers.hpp"
#include "secret_buffers.hpp"

namespace snmpusers::agent {

using namespace lines;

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
    return ascii_iequal(token.value, keyword);
}

}  // namespace snmpusers::agent
