// SPDX-License-Identifier: Apache-2.0
#include "agent_tokens.hpp"

#include "ascii_case.hpp"


#include <array>
#include <cstring>

#include "agent_line_helpers.hpp"
#include "secret_buffers.hpp"

namespace snmpusers::agent {

using namespace lines;

namespace {

// The token's value from its raw bytes [begin, end): a backslash makes the
// next byte literal. One buffer, sized at once: a value may be a key, and a
// string that grows leaves copies of its start behind.
void set_value(std::string& value, std::string_view line, size_t begin, size_t end, bool escaped) {
    const std::string_view raw = line.substr(begin, end - begin);
    if (!escaped) {
        value.assign(raw);
        return;
    }
    value.reserve(raw.size());
    for (size_t j = 0; j < raw.size(); ++j) {
        if (raw[j] == '\\' && j + 1 < raw.size()) {
            ++j;
        }
        value += raw[j];
    }
}

// The bytes that end a bare token's plain run: white space, and the
// backslash that makes the next byte literal.
constexpr std::array<bool, 256> bare_run_stops = [] {
    std::array<bool, 256> stops{};
    for (char c : {' ', '\t', '\r', '\n', '\f', '\v', '\\'}) {
        stops[static_cast<unsigned char>(c)] = true;
    }
    return stops;
}();

// Where an escaped run ends: at `stop` (or white space for a bare token),
// a backslash taking the byte after it along; `escaped` tells whether the
// run held one. A bare run is passed over a byte per table look.
size_t run_end(std::string_view line, size_t i, char stop, bool bare, bool& escaped) {
    escaped = false;
    while (i < line.size()) {
        if (bare) {
            while (i < line.size() && !bare_run_stops[static_cast<unsigned char>(line[i])]) {
                ++i;
            }
            if (i == line.size() || line[i] != '\\') {
                break;  // the end of the line, or white space
            }
        } else if (line[i] == stop) {
            break;
        }
        if (line[i] == '\\' && i + 1 < line.size()) {
            escaped = true;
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
    tokens.reserve(8);  // a createUser directive has eight
    tokenize(line, tokens);
    return tokens;
}

void tokenize(std::string_view line, Tokens& tokens) {
    for (Token& t : tokens) {
        wipe(t.value);
    }
    // The tokens of the last line are filled anew in place: a pass over a
    // file's lines then frees and allocates no value of a line that has no
    // more tokens, nor longer ones, than a line before it.
    size_t count = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        if (count == tokens.size()) {
            make_room(tokens);
            tokens.emplace_back();
        }
        Token& token = tokens[count++];
        token.offset = i;
        token.length = 0;
        token.quoted = false;
        token.value.clear();
        bool escaped = false;
        if (line[i] == '"' || line[i] == '\'') {
            const char quote = line[i++];
            token.quoted = true;
            const size_t end = run_end(line, i, quote, false, escaped);
            set_value(token.value, line, i, end, escaped);
            i = end < line.size() ? end + 1 : end;  // past the closing quote
        } else {
            const size_t end = run_end(line, i, 0, true, escaped);
            set_value(token.value, line, i, end, escaped);
            i = end;
        }
        token.length = i - token.offset;
    }
    tokens.resize(count);  // the values beyond were wiped above
}

// The agent reads a line's first word as any other token, quotes and all.
bool is_keyword(const Token& token, std::string_view keyword) {
    return ascii_iequal(token.value, keyword);
}

}  // namespace snmpusers::agent
