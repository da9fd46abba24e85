// SPDX-License-Identifier: Apache-2.0
// /conf/snmpcfg.conf: one INI section per user with its four settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "user_name.hpp"

struct _dictionary_;

namespace snmpusers::settings {

enum class Result { ok, missing, failed };

// --- The settings text, in memory: no I/O, no diagnostics ------------------

enum class EditStatus {
    changed,     // `text` is the whole new file
    unchanged,   // the file stays as it is
    unparsable,  // iniparser cannot read the file: nothing may change
    unwritable,  // the new text would not read back as written: nothing may change
};
struct Edit {
    EditStatus status;
    std::string text;  // the whole new file when changed
};

// The settings text after writing the user's section (SetSNMPConfig's rules:
// a section present gets its four keys set, an absent one is appended in its
// text form).
Edit plan_write_user(std::string_view current, const UserName& user, uint32_t settings);
// The settings text after removing the user's section (DelFromSNMPConfig's rules).
Edit plan_remove_user(std::string_view current, const UserName& user);
// The user's four values from the text; false when unparsable or no section,
// and then out is untouched.
bool read_user_from(std::string_view text, const UserName& user, unsigned char out[4]);

// Prints why an edit of `text` is unparsable or unwritable, naming the line
// to blame where one is found, and sets the last error (IO).
void report_failed_edit(EditStatus status, std::string_view text, const char* operation);

// --- On the file ------------------------------------------------------------

// Fills out[0..3] (status, access, auth, priv); false when the file cannot be
// loaded or has no such section, and then out is untouched.
bool read_user(const UserName& user, unsigned char out[4]);

// What createDefaultSNMPConfFile writes.
std::string default_file_text();

// SetSNMPConfig: the section present is rewritten in place; an absent one is
// appended in its text form. Either way one replace of the file.
Result write_user(const UserName& user, uint32_t settings);

// DelFromSNMPConfig.
Result remove_user(const UserName& user);

// createDefaultSNMPConfFile.
bool write_default_file();

// DumpToIniFile.
bool write_dictionary(const _dictionary_* dictionary, const char* operation);

}  // namespace snmpusers::settings
