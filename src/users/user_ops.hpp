// SPDX-License-Identifier: Apache-2.0
// The operations on a user's lines in the agent's files and on the user as a
// whole. Each takes a checked name and reports what happened; the C layer
// turns that into results.
#pragma once

#include <cstdint>

#include "backups.hpp"
#include "line_filter.hpp"
#include "secret_buffers.hpp"
#include "users_file_blocks.hpp"
#include "user_name.hpp"

struct SNMPUserRecord;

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

// SNMPEraseUser: every file's record of the user (user_erase.cpp).
int erase_user(const UserName& user);
// Finishes the erase that /run/snmpusers.erase-interrupted names, if any;
// run by the first holder of the lock.
void finish_interrupted_erase();

// The whole changes of one user that keep the rest of it (user_change.cpp).
int set_user_enabled(const UserName& user, bool enabled);
int set_user_access(const UserName& user, int access_code);
int change_user_passwords(const UserName& user, const char* auth_password, const char* priv_password);

// SNMPFindUser: one user as SNMPListUsers gives it; -1 with NO_SUCH_USER
// (and its line) when no agent file names it. Takes the lock shared.
int find_user_record(const UserName& user, SNMPUserRecord& record);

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

// A file's text through a change's filters, copied only where one changes
// it: at 10,000 users a copy of a file of keys costs nearly what its write
// does, and most filters of an add find nothing of the user.
class FilteredText {
public:
    explicit FilteredText(std::string_view original) : original_(original) {}
    void apply(const LineDecider& decide);
    std::string_view view() const { return changed_ ? std::string_view(text_.str()) : original_; }
    bool changed() const { return changed_; }
    // The filtered text moved out (wiped with its new owner), or nothing
    // where no filter changed the original.
    std::string& filtered() { return text_.str(); }

private:
    std::string_view original_;
    SecretString text_;
    bool changed_ = false;
};

// The snapshots of a plan (backups.hpp) taken on their own, for a change
// that does not plan.
void take_change_snapshots();

// AddSNMPUserPwd; a null or empty priv_password means one password for both.
// create_only refuses (EXISTS) a user that a directive, an access block or a
// store line names, under the same lock as the add itself.
enum class AddMode { add_or_replace, create_only };
// A change of one part of a user that exists: its SNMPStatus stays as its
// section says, and the snapshots are taken of the files as the change
// leaves them (instead of before it), so that none keeps the old keys.
// check_only runs every refusal of the add and stops where it would start
// writing: nothing is written, and 0 says the add would go on to commit.
struct ChangeOptions {
    bool keep_status = false;
    bool snapshots_after = false;
    bool check_only = false;
};
int add_user(const UserName& user, const char* password, int auth_selector, int priv_selector,
             uint8_t access_selector, const char* priv_password = nullptr, AddMode mode = AddMode::add_or_replace,
             const ChangeOptions& options = {});
// A new key for one part of the user's createUser directive, the other
// part's secret kept as the directive holds it (users_file_blocks.hpp); the
// block and status as they are.
int change_one_key(const UserName& user, const char* password, agent::KeptKey kept, int auth_selector,
                   int priv_selector, uint8_t access_selector);

}  // namespace snmpusers
