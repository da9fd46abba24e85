// SPDX-License-Identifier: Apache-2.0
// Where a user is named across the agent's files: the byte searches that
// spare other users' lines the tokenizer, and the questions asked of the
// users file and the store together (a case conflict, whether the agent
// knows the user).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "line_filter.hpp"
#include "user_name.hpp"

namespace snmpusers::agent {

// Over the whole texts of the users file and the store. A case conflict: a
// different name, equal to the user's ignoring case, has a directive, an
// access block (group or user line) or a store line. The settings file keeps
// one section for both (iniparser folds section names), so the library
// refuses to add such a name.
bool has_case_conflict(std::string_view users_text, std::string_view store_text,
                       const UserName& user);
// Whether the agent knows the user from its files: a createUser directive or
// a store line of it.
bool is_known_to_agent_files(std::string_view users_text, std::string_view store_text,
                             const UserName& user);
// Whether the line may hold a token that the recognisers above would take for
// the user's name: false only when neither the name's bytes, nor the hex name
// (in either case; leave it empty where no hex name counts), nor a backslash
// (which the tokenizer takes out of a token, so that the name need not stand
// in the line as it is) is in it. A byte search, to spare the lines of
// other users the tokenizer.
bool may_mention(std::string_view line, const UserName& user, std::string_view hex_name);

// may_mention over a whole text: next(text, from) is the first place at or
// after `from` where the name's bytes, a backslash or the hex name (either
// case; empty: none) stand, or npos. One pass over the text tests sixteen
// places at a time for the bytes a mention must hold at two fixed offsets
// (the name's first and last, the hex name's 'x' and last digit), and only
// the few places that hold them are compared in full: the files are full of
// every byte a name holds, so that a search for any one of them would stop
// on every line.
class MentionSearch {
public:
    MentionSearch(const UserName& user, std::string hex_name);
    size_t next(std::string_view text, size_t from) const;

private:
    bool mentioned_at(std::string_view text, size_t at) const;

    std::string name_, hex_;
};

// Calls visit(line), without its newline, for every line of the text that
// may mention the user (may_mention), in order; the other lines cost no call.
void for_each_line_mentioning(std::string_view text, const UserName& user, std::string_view hex_name,
                              const std::function<void(std::string_view line)>& visit);

}  // namespace snmpusers::agent
