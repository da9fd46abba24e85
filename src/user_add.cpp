// Adding a user, or changing one without a new password.
#include <cstring>

#include "agent_lines.hpp"
#include "backups.hpp"
#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "hex_text.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "settings_file.hpp"
#include "snmpusers.h"
#include "unix_utils.h"
#include "user_ops.hpp"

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

    void add(const std::string& piece) {
        overflow = overflow || !fits_line_buffer(piece);
        text.str() += piece;
    }
};

void compose_block(UserBlock& block, const UserName& user, const agent::ProtocolRow& row,
                   const char* password, agent::Access access) {
    const agent::Level level = agent::level_of(row);
    if (password != nullptr) {
        SecretString directive(agent::directive_text(user, row, password));
        block.add(directive.str());
    }
    if (access == agent::Access::none) {
        return;  // the agent knows the user and grants it nothing
    }
    block.add(agent::group_and_view_text(user, access, level));
    block.add(agent::access_line_text(access, level));
    block.add(agent::user_line_text(user, access, level));
}

// Appends the block by replacing the users file with its old content and the
// block: all or nothing, so no partial block is ever left. A new file is 0600.
bool append_block(std::string_view block) {
    const auto& say_on = messages::add_user;
    UniqueFd old;
    OpenResult opened = open_regular_file(paths::users_file, false, old);
    if (opened == OpenResult::failed) {
        say_on.open_failed(paths::users_file);
        return false;
    }
    AtomicFile file(paths::users_file, FileMode::keep_target);
    if (!file.open()) {
        say_on.open_failed(paths::users_file);
        return false;
    }
    if (opened == OpenResult::opened) {
        switch (copy_into(old.get(), file)) {
        case CopyResult::copied:
            break;
        case CopyResult::read_failed:
            say_on.read_failed(paths::users_file);
            return false;
        case CopyResult::write_failed:
            say_on.write_failed(paths::users_file);
            return false;
        }
    }
    if (!file.write(block) || !file.commit()) {
        say_on.write_failed(paths::users_file);
        return false;
    }
    return true;
}

// The authentication protocol the agent holds for the user: its store line
// decides once there is one, else its createUser directive. Nothing when the
// files do not say.
std::optional<unsigned char> current_auth_code(const UserName& user) {
    std::optional<unsigned char> from_store;
    std::optional<unsigned char> from_directive;
    const std::string hex = hex_name(user.view());
    scan_file(paths::agent_store, [&](std::string_view line) {
        if (from_store || !agent::may_mention(line, user, hex)) {
            return;
        }
        auto tokens = agent::tokenize(line);
        if (!from_store && !tokens.empty() && tokens[0].value == "usmUser" &&
            agent::is_store_line_of(tokens, user, hex)) {
            from_store = agent::stored_auth_code(tokens);
        }
    });
    if (from_store) {
        return from_store;
    }
    scan_file(paths::users_file, [&](std::string_view line) {
        if (!agent::may_mention(line, user, {})) {
            return;
        }
        auto tokens = agent::tokenize(line);
        if (agent::is_directive_of(tokens, user)) {
            from_directive = agent::directive_auth_code(tokens);
        }
    });
    return from_directive;
}

// The add goes on past a missing file (the first add on a new controller)
// and past a user that was not there, but not past a file it failed to
// change: it would append a second block beside the old one.
bool can_go_on(Step step) { return step != Step::failed; }

}  // namespace

int add_user(const UserName& user, const char* password, int auth_selector, int priv_selector,
             uint8_t access_selector) {
    const bool with_password = password != nullptr && password[0] != '\0';
    if (with_password && strnlen(password, min_password_length) < min_password_length) {
        say("%s", messages::short_password);
        return -1;
    }
    const agent::ProtocolRow* row = agent::find_protocol_row(auth_selector, priv_selector);
    if (row == nullptr) {
        say("%s", messages::invalid_protocols);
        return -1;
    }
    if (with_password &&
        !is_valid_password_text(std::string_view(password, strnlen(password, max_password_length + 1)))) {
        say("%s", messages::invalid_password);
        return -1;
    }
    // The keys derive from the password and the authentication protocol
    // together: without a password the protocol cannot change, and a change
    // that claimed to would leave the settings saying one protocol while the
    // agent uses the other.
    if (!with_password) {
        auto current = current_auth_code(user);
        if (current && *current != row->auth_code) {
            say("%s", messages::auth_change_needs_password);
            return -1;
        }
    }
    const agent::Access access = access_of(access_selector);
    UserBlock block;
    compose_block(block, user, *row, with_password ? password : nullptr, access);
    if (block.overflow) {
        say(messages::buffer_overflow, messages::source_unit, __LINE__, "AddSNMPUserPwd");
        return -1;
    }

    // One snapshot of the files as they were before the add; the add goes on
    // without one. It is not refreshed midway: a backup taken between the
    // steps would hold a half-changed user.
    take_backups();
    if (with_password) {
        if (!can_go_on(remove_access_block(user)) || !can_go_on(remove_store_lines(user)) ||
            !can_go_on(remove_directives(user))) {
            return -1;
        }
        if (!can_go_on(remove_directives_via_scratch(user))) {
            return -1;
        }
    } else {
        if (!can_go_on(remove_access_block(user)) ||
            !can_go_on(switch_store_privacy(user, priv_selector)) ||
            !can_go_on(switch_directive_privacy(user, priv_selector))) {
            return -1;
        }
    }

    if (!block.text.str().empty() && !append_block(block.text.str())) {
        return -1;
    }
    SNMPUserSettings settings = SNMP_USER_SETTINGS(1, access_code_of(access), row->auth_code, row->priv_code);
    // Without a settings file the agent's files still hold the user; the
    // section is written once the file exists.
    return settings::write_user(user, settings) == settings::Result::failed ? -1 : 0;
}

}  // namespace snmpusers
