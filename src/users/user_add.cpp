// SPDX-License-Identifier: Apache-2.0
// Adding a user, or changing one without a new password.
#include <unistd.h>

#include <cstring>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "change_plan.hpp"
#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "hex_text.hpp"
#include "last_error.hpp"
#include "library_settings.hpp"
#include "line_filter.hpp"
#include "paths.hpp"
#include "privacy_keys.hpp"
#include "settings_file.hpp"
#include "settings_states.hpp"
#include "snmpusers.h"
#include "store_lines.hpp"
#include "unix_utils.h"
#include "user_mentions.hpp"
#include "user_ops.hpp"
#include "users_file_blocks.hpp"
#include "users_file_lines.hpp"
#include "users_form.hpp"

namespace snmpusers {
namespace {

// Every line the library writes fits the agent's 1024-byte line buffer.
constexpr size_t line_buffer_size = 1024;

bool fits_line_buffer(const std::string& text) {
    return CheckBufferOverflow(text.c_str(), line_buffer_size) == 0;
}

agent::Access access_of(uint8_t selector) {
    switch (selector) {
    case 0:
        return agent::Access::read_only;
    case 1:
        return agent::Access::read_write;
    default:
        return agent::Access::none;
    }
}

unsigned char access_code_of(agent::Access access) {
    switch (access) {
    case agent::Access::read_only:
        return 1;
    case agent::Access::read_write:
        return 2;
    case agent::Access::none:
        return 0;
    }
    return 0;
}

// The pieces of text an add appends, formatted before anything is touched.
struct UserBlock {
    SecretString text;
    bool overflow = false;
    bool no_keys = false;  // the directive's keys could not be derived

    void add(const std::string& piece) {
        overflow = overflow || !fits_line_buffer(piece);
        text.append(piece);
    }
};

void compose_block(UserBlock& block, const UserName& user, const agent::ProtocolRow& row,
                   const char* password, const char* priv_password, agent::Access access) {
    const agent::Level level = agent::level_of(row);
    if (password != nullptr) {
        SecretString directive;
        block.no_keys = !agent::directive_text(directive, user, row, password,
                                               priv_password != nullptr ? priv_password : "");
        block.add(directive.str());
    }
    if (access == agent::Access::none) {
        return;  // the agent knows the user and grants it nothing
    }
    block.add(agent::group_line_text(user, access, level));
    block.add(agent::user_line_text(user, access, level));
}

// The authentication protocol the agent holds for the user: its store line
// decides once there is one, else its createUser directive. Nothing when the
// files do not say.
std::optional<unsigned char> current_auth_code(const UserName& user, const FileText& users,
                                               const FileText& store) {
    std::optional<unsigned char> from_store;
    std::optional<unsigned char> from_directive;
    const std::string hex = hex_name(user.view());
    agent::for_each_line_mentioning(store.text, user, hex, [&](std::string_view line) {
        if (from_store) {
            return;
        }
        auto tokens = agent::tokenize(line);
        if (!from_store && agent::is_usm_user_line(tokens) && agent::is_store_line_of(tokens, user)) {
            from_store = agent::stored_auth_code(tokens);
        }
    });
    if (from_store) {
        return from_store;
    }
    agent::for_each_line_mentioning(users.text, user, {}, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        if (agent::is_directive_of(tokens, user)) {
            from_directive = agent::directive_auth_code(tokens);
        }
    });
    return from_directive;
}

// The three files as the add read them. A missing file is no failure (the
// first add on a new controller); one that exists but cannot be read is.
struct AddFiles {
    FileText users, store, settings;
};

bool load_add_files(AddFiles& files) {
    return load_file(paths::users_file, files.users, messages::add_user) != LoadResult::failed &&
           load_file(paths::agent_store, files.store, messages::remove_store_lines) != LoadResult::failed &&
           load_file(paths::settings_file, files.settings, messages::set_settings) != LoadResult::failed;
}

// A name that differs only in case from another user's would share that
// user's settings section; a change without a password needs a user that
// the agent knows.
bool agent_files_allow(const UserName& user, bool with_password, const AddFiles& files) {
    if (agent::has_case_conflict(files.users.text, files.store.text, user)) {
        say(messages::case_conflict, current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_CASE_CONFLICT);
        return false;
    }
    if (!with_password && !agent::is_known_to_agent_files(files.users.text, files.store.text, user)) {
        say(messages::no_such_user, current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
        return false;
    }
    return true;
}

// Whether a createUser directive, an access block or a store line names the
// user (a settings section alone does not).
bool agent_files_name(const UserName& user, const AddFiles& files) {
    bool named = false;
    for_each_line(files.users.text, [&](std::string_view line) {
        if (named || !agent::may_mention(line, user, "")) {
            return;
        }
        auto tokens = agent::tokenize(line);
        named = agent::is_directive_of(tokens, user) || agent::is_group_line_of(tokens, user) ||
                agent::is_user_line_of(tokens, user);
    });
    const std::string hex = hex_name(user.view());
    for_each_line(files.store.text, [&](std::string_view line) {
        if (named || !agent::may_mention(line, user, hex)) {
            return;
        }
        auto tokens = agent::tokenize(line);
        named = agent::is_usm_user_line(tokens) && agent::is_store_line_of(tokens, user);
    });
    return named;
}

// Plans the whole add from the files as read and commits it. The commit
// order keeps the user working as before or as asked wherever it stops:
// the snapshots first; then the store, whose dropped line makes the agent
// derive the keys from the directive that is still the old one (a password
// change never leaves the user with neither password), or whose switched
// line only changes the privacy protocol; then the users file with the new
// directive and block; the settings, which only record the user, last.
int commit_add(AddFiles& files, const UserName& user, const std::string& block,
               SNMPUserSettings settings, bool with_password, int priv_selector, const ChangeOptions& options) {
    FilteredText users(files.users.text);
    FilteredText store(files.store.text);
    bool removed_user_line = false;
    users.apply(access_block_remover(user, removed_user_line));
    if (with_password) {
        users.apply(directive_remover(user, true));
        store.apply(store_line_remover(user));
    } else {
        store.apply(store_privacy_switcher(user, priv_selector));
        users.apply(directive_privacy_switcher(user, priv_selector));
    }
    // A controller without a settings file gets the default one with the
    // user's section, so that the settings never miss a user the agent has.
    const std::string default_text = files.settings.exists ? std::string() : settings::default_file_text();
    const std::string_view base = files.settings.exists ? std::string_view(files.settings.text) : default_text;
    unsigned char current[4] = {};
    if (options.keep_status && settings::read_user_from(base, user, current)) {
        settings = (settings & ~static_cast<SNMPUserSettings>(0xff)) | current[0];
    }
    // The settings read once: the user's section planned, and every
    // section's state in the text it leaves.
    settings::StatusEdit settings_plan = settings::plan_write_user_with_statuses(base, user, settings);
    settings::Edit& section = settings_plan.edit;
    if (section.status == settings::EditStatus::unparsable || section.status == settings::EditStatus::unwritable) {
        settings::report_failed_edit(section.status, base, current_operation());
        return -1;
    }
    if (section.status == settings::EditStatus::unchanged) {
        section.text = std::string(base);
    }
    // The other users' blocks in the current form on the way: the shared
    // views, and each block as its user's section says.
    if (!settings_plan.statuses) {
        say(messages::settings_read, current_operation(), paths::settings_file);
        return -1;
    }
    const agent::UserStates states = user_states_of(std::move(*settings_plan.statuses));
    if (options.check_only) {
        return 0;  // every refusal of the add lies behind; the rest only writes
    }
    // A change that keeps the status has its own block formed too, so that
    // a disabled user's new block is the disabled one.
    SecretString formed;
    std::string& new_users = formed.str();
    if (options.keep_status) {
        SecretString with_block(users.view());
        with_block.append(block);  // grows without leaving a copy of the keys behind
        new_users = users_file_in_current_form(with_block.str(), &states, LibrarySettings::read());
    } else {
        new_users = users_file_in_current_form(users.view(), &states, LibrarySettings::read());
        formed.append(block);
    }
    // Where no filter changed the store, it is the file as read.
    const std::string& new_store = store.changed() ? store.filtered() : files.store.text;

    ChangePlan plan;
    if (!options.snapshots_after) {
        plan_snapshots(plan, files.users, files.store);
    }
    // The new texts move into the plan, unless the snapshots taken after
    // the change need them too: a copy of a file of keys costs as much as
    // its write.
    auto planned = [&](std::string& text) { return options.snapshots_after ? std::string(text) : std::move(text); };
    if (store.changed()) {
        plan.replace(files.store, planned(store.filtered()), FileMode::secret,
                     with_password ? messages::remove_store_lines : messages::privacy_switch);
    }
    plan.replace(files.users, planned(new_users), FileMode::secret, messages::add_user);
    plan.replace(files.settings, std::move(section.text), FileMode::keep_target, messages::set_settings);
    if (options.snapshots_after && files.users.exists && files.store.exists) {
        // Of the files as the change leaves them: no copy keeps the old keys.
        plan.snapshot(paths::users_backup, new_users, messages::init_backup);
        plan.snapshot(paths::store_backup, new_store, messages::init_backup);
    }
    if (!plan.commit()) {
        return -1;
    }
    if (with_password) {
        // A scratch copy that a killed removeCreateUserEntry left behind
        // holds the old password: it goes with it.
        remove_stale_temporaries(paths::users_scratch_prefix);
    }
    return 0;
}

bool is_given(const char* password) { return password != nullptr && password[0] != '\0'; }

bool is_short(const char* password) { return strnlen(password, min_password_length) < min_password_length; }

bool is_valid_password(const char* password) {
    return is_valid_password_text(std::string_view(password, strnlen(password, max_password_length + 1)));
}

// The refusals of a password given, in the order the add has always
// checked them: its length, then (after the protocols) its characters and
// whether it is the name. Each says its line and sets the code.
bool refuse(const char* line) {
    say(line, current_operation());
    set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
    return false;
}

bool lengths_allowed(std::initializer_list<const char*> passwords) {
    for (const char* p : passwords) {
        if (is_given(p) && is_short(p)) {
            say("%s", messages::short_password);
            set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
            return false;
        }
    }
    return true;
}

bool texts_allowed(const UserName& user, std::initializer_list<const char*> passwords) {
    for (const char* p : passwords) {
        if (is_given(p) && !is_valid_password(p)) {
            return refuse(messages::invalid_password);
        }
    }
    // The first password anyone tries.
    for (const char* p : passwords) {
        if (is_given(p) && user.view() == p) {
            return refuse(messages::password_is_user_name);
        }
    }
    return true;
}

const agent::ProtocolRow* protocol_row(int auth_selector, int priv_selector) {
    const agent::ProtocolRow* row = agent::find_protocol_row(auth_selector, priv_selector);
    if (row == nullptr) {
        say("%s", messages::invalid_protocols);
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
    }
    return row;
}

// The user's last createUser directive, as the agent takes it.
std::optional<std::string> last_directive(const UserName& user, std::string_view users_text) {
    std::optional<std::string> found;
    agent::for_each_line_mentioning(users_text, user, {}, [&](std::string_view line) {
        if (agent::is_directive_of(agent::tokenize(line), user)) {
            found.emplace(line);
        }
    });
    return found;
}

}  // namespace

int add_user(const UserName& user, const char* password, int auth_selector, int priv_selector,
             uint8_t access_selector, const char* priv_password, AddMode mode, const ChangeOptions& options) {
    const bool with_password = is_given(password);
    const bool with_priv_password = is_given(priv_password);
    if (!lengths_allowed({password, priv_password})) {
        return -1;
    }
    const agent::ProtocolRow* row = protocol_row(auth_selector, priv_selector);
    if (row == nullptr || !texts_allowed(user, {password, priv_password})) {
        return -1;
    }
    if (with_priv_password && !with_password) {
        say(messages::priv_password_without_password, current_operation());
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    if (with_priv_password && row->priv_code == agent::priv_none_code) {
        say(messages::priv_password_without_privacy, current_operation());
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    const agent::Access access = access_of(access_selector);
    UserBlock block;
    compose_block(block, user, *row, with_password ? password : nullptr,
                  with_priv_password ? priv_password : nullptr, access);
    if (block.no_keys) {
        say(messages::no_keys, current_operation());
        return -1;
    }
    if (block.overflow) {
        say(messages::buffer_overflow, messages::source_unit, __LINE__, current_operation());
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    AddFiles files;
    if (!load_add_files(files) || !agent_files_allow(user, with_password, files)) {
        return -1;
    }
    if (mode == AddMode::create_only && agent_files_name(user, files)) {
        say(messages::user_exists, current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_EXISTS);
        return -1;
    }
    // The keys derive from the password and the authentication protocol
    // together: without a password the protocol cannot change, and a change
    // that claimed to would leave the settings saying one protocol while the
    // agent uses the other.
    if (!with_password) {
        auto current = current_auth_code(user, files.users, files.store);
        if (current && *current != row->auth_code) {
            say(messages::auth_change_needs_password, current_operation());
            set_last_error(SNMPUSERS_ERROR_NEEDS_PASSWORD);
            return -1;
        }
        if (!privacy_switch_possible(files.users.text, files.store.text, user, priv_selector)) {
            return -1;
        }
    }

    SNMPUserSettings settings = SNMP_USER_SETTINGS(1, access_code_of(access), row->auth_code, row->priv_code);
    return commit_add(files, user, block.text.str(), settings, with_password, priv_selector, options);
}

int change_one_key(const UserName& user, const char* password, agent::KeptKey kept, int auth_selector,
                   int priv_selector, uint8_t access_selector) {
    if (!lengths_allowed({password})) {
        return -1;
    }
    const agent::ProtocolRow* row = protocol_row(auth_selector, priv_selector);
    if (row == nullptr || !texts_allowed(user, {password})) {
        return -1;
    }
    if (kept == agent::KeptKey::auth && row->priv_code == agent::priv_none_code) {
        refuse(messages::priv_password_without_privacy);
        return -1;
    }
    AddFiles files;
    if (!load_add_files(files) || !agent_files_allow(user, true, files)) {
        return -1;
    }
    const std::optional<std::string> line = last_directive(user, files.users.text);
    if (!line) {
        say(messages::no_such_user, current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
        return -1;
    }
    SecretString current(*line);
    UserBlock block;
    SecretString directive;
    if (!agent::directive_keeping_key(directive, current.str(), agent::tokenize(current.str()), user, *row, kept,
                                      password)) {
        say("%s: %s's createUser line holds no key to keep as it is: give both passwords\n", current_operation(),
            user.c_str());
        set_last_error(SNMPUSERS_ERROR_NEEDS_PASSWORD);
        return -1;
    }
    block.add(directive.str());
    const agent::Access access = access_of(access_selector);
    compose_block(block, user, *row, nullptr, nullptr, access);
    if (block.overflow) {
        say(messages::buffer_overflow, messages::source_unit, __LINE__, current_operation());
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    SNMPUserSettings settings = SNMP_USER_SETTINGS(1, access_code_of(access), row->auth_code, row->priv_code);
    return commit_add(files, user, block.text.str(), settings, true, priv_selector,
                      ChangeOptions{.keep_status = true, .snapshots_after = true});
}

}  // namespace snmpusers
