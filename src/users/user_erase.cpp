// SPDX-License-Identifier: Apache-2.0
// Erasing a user from every file, and finishing an erase a kill stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent_confirm.hpp"
#include "changed_names.hpp"
#include "change_lock.hpp"
#include "change_plan.hpp"
#include "diagnostics.hpp"
#include "erased_users.hpp"
#include "file_replace.hpp"
#include "last_error.hpp"
#include "library_settings.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "run_files.hpp"
#include "settings_file.hpp"
#include "snmpusers.h"
#include "unique_fd.hpp"
#include "user_mentions.hpp"
#include "user_ops.hpp"
#include "users_file_blocks.hpp"
#include "users_form.hpp"

namespace snmpusers {
namespace {

constexpr FileMessages erase_messages{"%s: Could not open %s\n", "%s: Could not read %s\n",
                                      "%s: Could not write %s\n", false, true};

// ---- The marker of an erase under way -------------------------------------
// It names the user from before the first file is replaced until the last
// one is; the first holder of the lock after a kill finishes that erase.

bool mark_erase_begun(const UserName& user) {
    if (replace_file(paths::erase_marker, user.str() + "\n", FileMode::private_file)) {
        return true;
    }
    erase_messages.write_failed(paths::erase_marker);
    set_last_error(SNMPUSERS_ERROR_IO);
    return false;
}

void mark_erase_done() { ::unlink(paths::erase_marker); }

// The name the marker holds. Read only when it is a small regular file of
// the library's user, opened without following a link or waiting on a FIFO.
std::optional<std::string> interrupted_erase() {
    RunFile marker = open_run_file(paths::erase_marker, O_RDONLY);
    if (marker.state == RunFileState::not_ours) {
        say_run_file_not_ours(paths::erase_marker, "no erase is finished from it");
    }
    struct stat st {};
    std::string text;
    if (marker.state != RunFileState::ours || ::fstat(marker.fd.get(), &st) != 0 || st.st_size > 64 ||
        !read_all(marker.fd.get(), text)) {
        return std::nullopt;
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// ---- The erase ------------------------------------------------------------

struct EraseFiles {
    FileText users, store, settings;
};

bool load_erase_files(EraseFiles& files) {
    return load_file(paths::users_file, files.users, erase_messages) != LoadResult::failed &&
           load_file(paths::agent_store, files.store, erase_messages) != LoadResult::failed &&
           load_file(paths::settings_file, files.settings, erase_messages) != LoadResult::failed;
}

// The files' texts without the user.
struct ErasedTexts {
    SecretString users, store;
    std::string settings;
    bool settings_changed = false;
};

// The settings section goes unless a user whose name differs only in case
// has lines in the agent's files: the section is that user's too.
bool plan_settings(const UserName& user, const EraseFiles& files, ErasedTexts& out) {
    out.settings = files.settings.text;
    if (!files.settings.exists || agent::has_case_conflict(files.users.text, files.store.text, user)) {
        return true;
    }
    settings::Edit edit = settings::plan_remove_user(files.settings.text, user);
    if (edit.status == settings::EditStatus::unparsable || edit.status == settings::EditStatus::unwritable) {
        settings::report_failed_edit(edit.status, files.settings.text, current_operation());
        return false;
    }
    if (edit.status == settings::EditStatus::changed) {
        out.settings = std::move(edit.text);
        out.settings_changed = true;
    }
    return true;
}

void plan_agent_files(const UserName& user, const EraseFiles& files, ErasedTexts& out) {
    out.users.str() = files.users.text;
    out.store.str() = files.store.text;
    bool removed_user_line = false;
    apply_filter(out.users.str(), access_block_remover(user, removed_user_line));
    apply_filter(out.users.str(), directive_remover(user, true));
    apply_filter(out.store.str(), store_line_remover(user));
}

bool names_user(const EraseFiles& files, const ErasedTexts& after) {
    return after.users.str() != files.users.text || after.store.str() != files.store.text ||
           after.settings_changed;
}

// The blocks that stay in the current form, as every change leaves them.
bool bring_to_current_form(const EraseFiles& files, ErasedTexts& after) {
    if (!files.users.exists) {
        return true;
    }
    const auto states = user_states(after.settings);
    if (!states) {
        say(messages::settings_read, current_operation(), paths::settings_file);
        set_last_error(SNMPUSERS_ERROR_IO);
        return false;
    }
    replace_wiped(after.users.str(), users_file_in_current_form(after.users.str(), &*states, LibrarySettings::read()));
    return true;
}

// The commit order: the store first (no key of the user left on flash for
// the agent to start from), then the settings, then the users file, whose
// directive is what shows that the user is still there should the marker be
// lost with the tmpfs; the snapshots last, taken of the files as they are
// now, so that no copy keeps the user's keys.
bool commit_erase(const EraseFiles& files, const ErasedTexts& after) {
    ChangePlan plan;
    plan.replace(files.store, after.store.str(), FileMode::secret, erase_messages);
    if (after.settings_changed) {
        plan.replace(files.settings, after.settings, FileMode::keep_target, erase_messages);
    }
    plan.replace(files.users, after.users.str(), FileMode::secret, erase_messages);
    if (files.users.exists) {
        plan.snapshot(paths::users_backup, after.users.str(), messages::init_backup);
    }
    if (files.store.exists) {
        plan.snapshot(paths::store_backup, after.store.str(), messages::init_backup);
    }
    return plan.commit();
}

// `finishing`: the erase a kill stopped, run again by the next call. A user
// no file names any more is then no failure: the kill came after the last
// replace.
int erase(const UserName& user, bool finishing) {
    EraseFiles files;
    if (!load_erase_files(files)) {
        set_last_error(SNMPUSERS_ERROR_IO);
        return -1;
    }
    ErasedTexts after;
    plan_agent_files(user, files, after);
    if (!plan_settings(user, files, after)) {
        return -1;
    }
    const bool named = names_user(files, after);
    if (finishing && !named) {
        // Killed after the last live file: the snapshots may be what was
        // left to write.
        commit_erase(files, after);
        mark_erase_done();
        return 0;
    }
    if (!named) {
        say(messages::no_such_user, current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
        return -1;
    }
    if (!bring_to_current_form(files, after)) {
        return -1;
    }
    // A running agent holds every user it read a directive or a store line of.
    const bool agent_may_hold_it = agent::is_known_to_agent_files(files.users.text, files.store.text, user);
    if (!mark_erase_begun(user)) {
        return -1;
    }
    if (agent_may_hold_it && !apply::record_erased_user(user.str())) {
        erase_messages.write_failed(paths::erased_users);
        set_last_error(SNMPUSERS_ERROR_IO);
        mark_erase_done();
        return -1;
    }
    if (!commit_erase(files, after)) {
        // Reported, not killed: the caller decides whether to erase again.
        // The directive goes last, so a user half erased is still found.
        set_last_error(SNMPUSERS_ERROR_IO);
        mark_erase_done();
        return -1;
    }
    // A scratch copy that a killed removeCreateUserEntry left holds the keys.
    remove_stale_temporaries(paths::users_scratch_prefix);
    mark_erase_done();
    return 0;
}

}  // namespace

int erase_user(const UserName& user) { return erase(user, false); }

void finish_interrupted_erase() {
    const std::optional<std::string> name = interrupted_erase();
    if (!name) {
        return;
    }
    if (!is_valid_user_name(*name)) {
        mark_erase_done();  // not the library's: nothing to finish
        return;
    }
    const std::optional<UserName> user = UserName::check(name->c_str(), current_operation());
    // The next apply confirms that the agent forgot the user.
    confirm::record_changed_user(user->str());
    erase(*user, true);  // a failure said its line
    set_last_error(SNMPUSERS_ERROR_NONE);
}

namespace {
const bool erase_finisher_installed = (first_holder_erase_task = finish_interrupted_erase, true);
}  // namespace

}  // namespace snmpusers
