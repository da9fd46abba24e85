// SPDX-License-Identifier: Apache-2.0
// The operations on a user's lines in the agent's files and on the user as a
// whole. Each takes a checked name and reports what happened; the C layer
// turns that into results.
#pragma once

#include <cstdint>

#include "line_filter.hpp"
#include "user_name.hpp"

namespace snmpusers {

enum class Step {
    done,       // the file holds what was asked for
    not_found,  // nothing of the user was there to remove
    missing,    // the file does not exist
    failed,     // open, read or write failed; the file is as it was
};

inline Step step_of(FilterStatus status) {
    switch (status) {
    case FilterStatus::unchanged:
    case FilterStatus::rewritten:
        return Step::done;
    case FilterStatus::missing:
        return Step::missing;
    case FilterStatus::failed:
        return Step::failed;
    }
    return Step::failed;
}

inline int result_of(Step step) { return step == Step::done ? 0 : -1; }

// DelUserFromSnmpUserConf: access blocks and lone user lines.
Step remove_access_block(const UserName& user);
// DelUserFromSnmpUserConf_createUser: refreshes the backups first.
Step remove_directives_after_backup(const UserName& user);
// The same without the refresh, for a caller whose backups are current.
Step remove_directives(const UserName& user);
// removeCreateUserEntry: through the scratch file and moveFile.
Step remove_directives_via_scratch(const UserName& user);
// DelUserFromSnmpdConf.
Step remove_store_lines(const UserName& user);

// DelSNMPUser: the chain's first non-zero result, or 0.
int delete_user(const UserName& user);

// ModUserSnmpdConf.
Step switch_store_privacy(const UserName& user, int priv_selector);

// The line deciders behind the steps above, for the plans of the add and the
// delete, which filter texts in memory. Each refers to `user` (and
// `removed_user_line`) for as long as it is used.
LineDecider access_block_remover(const UserName& user, bool& removed_user_line);
LineDecider directive_remover(const UserName& user, bool also_nul_lines);
LineDecider store_line_remover(const UserName& user);
LineDecider store_privacy_switcher(const UserName& user, int priv_selector);
// The lines of the store such a decider may touch: those that may mention
// the user, by name or hex name.
NextCandidate store_mentions(const UserName& user);
// The privacy keyword of the user's createUser directives, for a change
// without a password before the agent has stored the user.
LineDecider directive_privacy_switcher(const UserName& user, int priv_selector);
// Replaces `text` with its filtered form when the filter changes it.
void apply_filter(std::string& text, const LineDecider& decide);

struct FileText;
class ChangePlan;
// The snapshots of InitBackupConf as the first writes of a plan.
void plan_snapshots(ChangePlan& plan, const FileText& users, const FileText& store);
// The same snapshots taken on their own, for a change that does not plan.
void take_change_snapshots();

// AddSNMPUserPwd; a null or empty priv_password means one password for both.
// create_only refuses (EXISTS) a user that a directive, an access block or a
// store line names, under the same lock as the add itself.
enum class AddMode { add_or_replace, create_only };
int add_user(const UserName& user, const char* password, int auth_selector, int priv_selector,
             uint8_t access_selector, const char* priv_password = nullptr, AddMode mode = AddMode::add_or_replace);

}  // namespace snmpusers
