// SPDX-License-Identifier: Apache-2.0
// Removing a user's lines from the users file and the agent's store, and the
// delete chain.
#include <unistd.h>

#include <cerrno>

#include <memory>

#include "agent_tokens.hpp"
#include "change_plan.hpp"
#include "file_replace.hpp"
#include "hex_text.hpp"
#include "last_error.hpp"
#include "library_settings.hpp"
#include "paths.hpp"
#include "settings_file.hpp"
#include "settings_states.hpp"
#include "store_lines.hpp"
#include "user_mentions.hpp"
#include "user_ops.hpp"
#include "users_file_blocks.hpp"
#include "users_file_lines.hpp"
#include "users_form.hpp"

namespace snmpusers {
namespace {

// Lines that begin with a zero byte carry no directive: the removals of the
// users file drop them.
bool starts_with_nul(std::string_view line) { return !line.empty() && line.front() == '\0'; }

// The lines a remover of the users file may touch: those that may mention
// the user, and those with a zero byte (a line that begins with one goes).
NextCandidate mention_or_nul(const UserName& user, std::shared_ptr<bool> in_block = nullptr) {
    auto mentions = std::make_shared<agent::MentionSearch>(user, std::string());
    auto nul = std::make_shared<ForwardSearch>([](std::string_view text, size_t from) { return text.find('\0', from); });
    return [mentions, nul, in_block](std::string_view text, size_t from) {
        if (in_block && *in_block) {
            return from;  // every line of an open block is asked
        }
        return std::min(mentions->next(text, from), nul->at_or_after(text, from));
    };
}

}  // namespace

NextCandidate store_mentions(const UserName& user) {
    auto mentions = std::make_shared<agent::MentionSearch>(user, hex_name(user.view()));
    return [mentions](std::string_view text, size_t from) { return mentions->next(text, from); };
}

LineDecider access_block_remover(const UserName& user, bool& removed_user_line) {
    auto open_block = std::make_shared<bool>(false);
    auto decide = [&user, &removed_user_line, open_block](std::string_view line, std::string&) {
        bool& in_block = *open_block;
        if (starts_with_nul(line)) {
            return LineAction::drop;
        }
        if (!in_block && !agent::may_mention(line, user, {})) {
            return LineAction::keep;
        }
        auto tokens = agent::tokenize(line);
        if (in_block) {
            if (agent::is_user_line_of(tokens, user)) {
                in_block = false;
                removed_user_line = true;
                return LineAction::drop;
            }
            if (agent::is_block_view_or_access_line(tokens)) {
                return LineAction::drop;
            }
            // Anything else ends a block that has no user line of its own,
            // so that it never swallows the next user's lines.
            in_block = false;
        }
        if (agent::is_group_line_of(tokens, user)) {
            in_block = true;
            return LineAction::drop;
        }
        if (agent::is_user_line_of(tokens, user)) {
            // A lone user line, left by a change without a password.
            removed_user_line = true;
            return LineAction::drop;
        }
        return LineAction::keep;
    };
    return LineDecider(decide, mention_or_nul(user, open_block));
}

LineDecider directive_remover(const UserName& user, bool also_nul_lines) {
    auto decide = [&user, also_nul_lines](std::string_view line, std::string&) {
        if (also_nul_lines && starts_with_nul(line)) {
            return LineAction::drop;
        }
        return agent::may_mention(line, user, {}) && agent::is_directive_of(agent::tokenize(line), user)
                   ? LineAction::drop
                   : LineAction::keep;
    };
    return LineDecider(decide, mention_or_nul(user));
}

LineDecider store_line_remover(const UserName& user) {
    auto decide = [&user, hex = hex_name(user.view())](std::string_view line, std::string&) {
        if (!agent::may_mention(line, user, hex)) {
            return LineAction::keep;
        }
        // The user's usmUser line, and the group rows the agent saved for a
        // user made over SNMP.
        auto tokens = agent::tokenize(line);
        return agent::is_store_line_of(tokens, user) || agent::is_vacm_group_line_of(tokens, user)
                   ? LineAction::drop
                   : LineAction::keep;
    };
    return LineDecider(decide, store_mentions(user));
}

void apply_filter(std::string& text, const LineDecider& decide) {
    if (auto changed = filter_text(text, decide)) {
        replace_wiped(text, std::move(*changed));
    }
}

void FilteredText::apply(const LineDecider& decide) {
    if (auto changed = filter_text(view(), decide)) {
        replace_wiped(text_.str(), std::move(*changed));
        changed_ = true;
    }
}

Step remove_access_block(const UserName& user) {
    bool removed_user_line = false;
    Step step = step_of(filter_file(paths::users_file, access_block_remover(user, removed_user_line),
                                    messages::remove_block));
    if (step == Step::done && !removed_user_line) {
        return Step::not_found;
    }
    return step;
}

Step remove_directives(const UserName& user) {
    return step_of(filter_file(paths::users_file, directive_remover(user, true),
                               messages::remove_directive));
}

Step remove_directives_after_backup(const UserName& user) {
    // A snapshot that cannot be taken is reported; the removal goes on, so
    // that nothing planted at a backup path can keep a password on flash.
    take_change_snapshots();
    return remove_directives(user);
}

Step remove_directives_via_scratch(const UserName& user) {
    // A scratch file that a kill left behind is a copy of the users file,
    // passwords and all: it goes even when nothing is to change.
    remove_stale_temporaries(paths::users_scratch_prefix);
    return step_of(filter_file(paths::users_file, directive_remover(user, false),
                               messages::remove_directive_scratch, paths::users_scratch_prefix));
}

Step remove_store_lines(const UserName& user) {
    return step_of(filter_file(paths::agent_store, store_line_remover(user), messages::remove_store_lines));
}

void take_change_snapshots() {
    FileText users, store;
    if (load_file(paths::users_file, users, messages::init_backup) == LoadResult::failed ||
        load_file(paths::agent_store, store, messages::init_backup) == LoadResult::failed) {
        return;
    }
    ChangePlan plan;
    plan_snapshots(plan, users, store);
    plan.commit();
}

// The delete: the store lines, the settings section and the access block go,
// the createUser directive stays. The block goes last: it is what tells a
// user that is still there, so a delete that a failure or a kill stopped
// midway is finished by the next call.
int delete_user(const UserName& user) {
    FileText users, store, settings_text;
    // A missing store holds no users: an agent that never ran has none.
    if (!load_existing_file(paths::users_file, users, messages::remove_block) ||
        load_file(paths::agent_store, store, messages::remove_store_lines) == LoadResult::failed ||
        load_file(paths::settings_file, settings_text, messages::remove_settings) == LoadResult::failed) {
        return -1;
    }

    FilteredText users_after(users.text);
    bool removed_user_line = false;
    users_after.apply(access_block_remover(user, removed_user_line));
    if (!removed_user_line) {
        // No access block: nothing of this user is deleted.
        say(messages::no_such_user, current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
        return -1;
    }
    FilteredText store_after(store.text);
    store_after.apply(store_line_remover(user));

    ChangePlan plan;
    plan_snapshots(plan, users, store);
    if (store_after.changed()) {
        plan.replace(store, std::move(store_after.filtered()), FileMode::secret, messages::remove_store_lines);
    }
    // The settings are read once: the section's removal planned, and the
    // states of the sections that stay.
    std::optional<settings::SectionStatuses> statuses_after = settings::SectionStatuses{};
    if (settings_text.exists) {
        auto [edit, statuses] = settings::plan_remove_user_with_statuses(settings_text.text, user);
        if (edit.status == settings::EditStatus::unparsable || edit.status == settings::EditStatus::unwritable) {
            settings::report_failed_edit(edit.status, settings_text.text, current_operation());
            return -1;
        }
        statuses_after = std::move(statuses);
        if (edit.status == settings::EditStatus::changed) {
            plan.replace(settings_text, std::move(edit.text), FileMode::keep_target,
                         messages::remove_settings);
        }
    }
    // The shared views stay whoever goes, and the blocks that stay are
    // brought to the current form.
    if (!statuses_after) {
        say(messages::settings_read, current_operation(), paths::settings_file);
        return -1;
    }
    const agent::UserStates states = user_states_of(std::move(*statuses_after));
    SecretString new_users;
    new_users.str() = users_file_in_current_form(users_after.view(), &states, LibrarySettings::read());
    plan.replace(users, std::move(new_users.str()), FileMode::secret, messages::remove_block);
    if (!plan.commit()) {
        return -1;
    }
    // Without a settings file the rest of the user still goes, and the
    // result is the settings step's.
    return settings_text.exists ? 0 : -1;
}

}  // namespace snmpusers
