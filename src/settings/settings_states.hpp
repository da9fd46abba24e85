// SPDX-License-Identifier: Apache-2.0
// The users' states (SNMPStatus) as the settings file gives them, and a
// change of one user's section planned together with the states of the text
// it leaves, so that the change path reads the settings text once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings_file.hpp"
#include "user_name.hpp"

namespace snmpusers::settings {

// The SNMPStatus of a section: its name folded to lower case, as iniparser
// folds it, and the value its getint gives.
struct SectionStatus {
    std::string name;
    int status;
};
// In the order of the text; where a name comes twice (a section repeated,
// or a key given twice), the last is iniparser's. A section without the
// key has none.
using SectionStatuses = std::vector<SectionStatus>;

// What iniparser's reading of the whole text gives; nothing when it refuses
// the text. Certain files are read line by line, without a dictionary.
std::optional<SectionStatuses> section_statuses(std::string_view text);

// A change of one user's section and the statuses of the text it leaves
// (nothing when that text cannot be read; only where the edit is changed
// or unchanged do they matter).
struct StatusEdit {
    Edit edit;
    std::optional<SectionStatuses> statuses;
};
// plan_write_user and plan_remove_user (settings_file.hpp), with the states.
StatusEdit plan_write_user_with_statuses(std::string_view current, const UserName& user, uint32_t settings);
StatusEdit plan_remove_user_with_statuses(std::string_view current, const UserName& user);

// strtol(digits, nullptr, 0) of a run of decimal digits, without a copy for
// its terminating zero: a leading 0 reads octal, up to the first 8 or 9.
long strtol_of_digits(std::string_view digits);

}  // namespace snmpusers::settings
