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
#include <set>
#include <string>
#include <string_view>

namespace snmpusers::apply {

struct StorePlan {
    std::optional<std::string> text;  // the store without the lines it drops
    size_t pending = 0;               // usmUser lines that disagree with their directive
    size_t foreign = 0;               // usmUser lines of users the users file does not name
    size_t vacm = 0;                  // vacmView, vacmAccess and vacmGroup lines
};

// Pure: no I/O. Drops the pending lines, and, unless `keep_snmp_rows`, every
// row that only a SET makes: the usmUser line of a user whom the users file
// names neither in a createUser directive nor in a block (a user made over
// SNMP), and every vacmView, vacmAccess and vacmGroup row (the library
// writes none; the agent saves those a SET made). A usmUser line the library
// cannot judge (a Reeder privacy protocol, a directive for another engine)
// stays, as does one of a user with a directive whose keys agree. The lines
// of the users in `erased` (erased_users.hpp) go whatever keep_snmp_rows
// says, unless the users file names the user again.
StorePlan plan_store(std::string_view users_text, std::string_view store_text, bool keep_snmp_rows = false,
                     const std::set<std::string>& erased = {});

// The files' edit of an apply, with the agent stopped or about to reload:
// the users file in the current form (shared views, disabled blocks) and
// the store without the lines plan_store drops, both in one plan under the
// caller's lock. Without a users file nothing changes. Whether a file
// changed, or failed (its line printed) when a file cannot be read or
// written. Sets `*dropped_rows_only_a_stop_lets_go` (when given) to whether
// the store lost rows that a running agent keeps in its memory across a
// reload: users made over SNMP and vacm rows.
enum class Edit { unchanged, changed, failed };
Edit edit_files_for_apply(bool* dropped_rows_only_a_stop_lets_go = nullptr);

// Whether the store now holds rows the next apply drops that a reload does
// not make the agent forget (see edit_files_for_apply): then only a stop,
// the edit and a start apply the files.
bool store_holds_rows_only_a_stop_drops();


}  // namespace snmpusers::apply
