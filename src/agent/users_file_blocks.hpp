// SPDX-License-Identifier: Apache-2.0
// What the library writes into the users file: a user's createUser directive
// and access block, and the whole file brought to the form this build writes
// (the shared views at its head, each block in its user's state).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "line_filter.hpp"
#include "secret_buffers.hpp"
#include "settings_states.hpp"
#include "user_name.hpp"

namespace snmpusers::agent {

// "\ncreateUser NAME AUTH -m 0xKU PRIV -m 0xKU\n" and its shorter forms,
// appended to `text`. Each KU is the master key (RFC 3414 A.2) of a password
// through the row's hash: the privacy key's from `priv_password`, or from
// `password` when that is empty. The agent localizes the keys as it would
// the passwords, so no password is ever written. False when a key cannot be
// derived (a hash the crypto library refuses); `text` is then unusable.
bool directive_text(SecretString& text, const UserName& user, const ProtocolRow& row,
                    std::string_view password, std::string_view priv_password = {});

// The same directive written again from the user's current one (`tokens`,
// of `line`) with one part new and the other kept: KeptKey::auth keeps the
// authentication secret as the line holds it and derives the privacy key
// from `password`; KeptKey::priv the other way round (a line without a
// privacy secret of its own gives its authentication secret to keep). The
// protocols are the row's. False when the line holds no secret to keep as
// it is (no authentication, a localized key, an engine ID of its own,
// another authentication protocol than the row's) or no key derives.
enum class KeptKey { auth, priv };
bool directive_keeping_key(SecretString& text, std::string_view line, const std::vector<Token>& tokens,
                           const UserName& user, const ProtocolRow& row, KeptKey kept, std::string_view password);

// A user's access block without the directive: the group line and the
// user line. Each access right and security level has a group of its own;
// read-only groups have no write view. The groups' access lines, and the
// views they name (agent_views.hpp), are the users file's shared head: the
// agent inserts each line it reads into a sorted list, so a line that every
// block repeated made its re-read grow with the square of the users.
std::string group_of(Access access, Level level);
std::string group_line_text(const UserName& user, Access access, Level level);
std::string access_line_text(Access access, Level level);
std::string user_line_text(const UserName& user, Access access, Level level);

// The comment that opens the groups' access lines in the shared head.
inline constexpr std::string_view shared_access_comment =
    "# Access of each group of SNMP users below, written by libsnmpusers: it belongs to no user.";
// That comment and one access line per access right and security level,
// each granting its group at that level alone; the disabled users' group
// has none.
std::string shared_access_text();

// The users' states as their settings sections give them, by folded name
// (as sections are named): SNMPStatus 0 and SNMPStatus 1.
class UserStates {
public:
    UserStates() = default;
    UserStates(std::initializer_list<std::string> disabled, std::initializer_list<std::string> enabled);
    // From each section's status in the order of the settings text; of a
    // name given twice, the last holds.
    explicit UserStates(settings::SectionStatuses statuses);

    bool is_disabled(const std::string& folded) const { return disabled_.contains(folded); }
    bool is_enabled(const std::string& folded) const;

private:
    // Every block asks whether its user is disabled, and few are: a set of
    // those. Only a disabled block asks whether its user is enabled again,
    // so the statuses are sorted by name for it when one first asks.
    std::unordered_set<std::string> disabled_;
    mutable settings::SectionStatuses statuses_;
    mutable bool sorted_ = false;
};

// What the users file must look like, apart from the users' own lines.
struct UsersFileForm {
    std::string_view views;    // the shared views' text
    const UserStates* states;  // nullptr: each block keeps its state
};

// The users file in the form this build writes, in one pass: the shared
// views and the groups' access lines at its head (and nowhere else: older
// builds' view and access lines in the blocks go), the block of a
// disabled user in the group without access and that of a user whose
// section says it is enabled back in its group (from its user line; a
// disabled block without a section stays so), and a lone user line of an
// older build made a block. Everything else is kept byte for byte, so a text
// in the current form comes back unchanged.
std::string in_current_form(std::string_view users_text, const UsersFileForm& form);

}  // namespace snmpusers::agent
