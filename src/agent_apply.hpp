// SPDX-License-Identifier: Apache-2.0
// Bringing the agent's store in line with the users file.
//
// The users file is the record of the users; the store is what the running
// agent last saved of them. Between a change and the agent's next read of
// its files, any SET that changes persistent data makes the agent write its
// whole store from memory, which puts back the keys of a user's old password
// or old privacy protocol, and at the next start the store wins over the
// directive. A store line is pending when the keys or protocols it holds
// differ from what the user's createUser directive gives; dropping it makes
// the agent derive the user from the directive again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace snmpusers::apply {

struct StorePlan {
    std::optional<std::string> text;  // the store without its pending lines
    size_t pending = 0;               // usmUser lines that disagree with their directive
};

// Pure: no I/O. A usmUser line whose user has no directive (a user made
// over SNMP, or one whose directive an erase removed) is no business of
// the files and stays; so does a line the library cannot judge (a Reeder
// privacy protocol, a directive for another engine).
StorePlan plan_store(std::string_view users_text, std::string_view store_text);

// The apply's edit of the files: drops the store's pending lines. Under the
// lock; prints its line when a file cannot be read or written.
enum class Edit { unchanged, changed, failed };
Edit edit_files_for_apply();

// Whether the store holds rows that a reload cannot make the agent let go
// of (it keeps them in memory and writes them back): those need the agent
// stopped while the store is edited.
bool store_holds_rows_only_a_stop_releases();

}  // namespace snmpusers::apply
