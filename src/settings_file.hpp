// /conf/snmpcfg.conf: one INI section per user with its four settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "user_name.hpp"

struct _dictionary_;

namespace snmpusers::settings {

enum class Result { ok, missing, failed };

// Fills out[0..3] (status, access, auth, priv); false when the file cannot be
// loaded or has no such section, and then out is untouched.
bool read_user(const UserName& user, unsigned char out[4]);

// The pure halves of the changes below, over the file's text: no I/O, no
// diagnostics. The add and the delete plan with them.
enum class EditStatus { changed, unchanged, unparsable };
struct Edit {
    EditStatus status;
    std::string text;  // the whole new file when changed
};
Edit plan_write_user(std::string_view current, const UserName& user, uint32_t settings);
Edit plan_remove_user(std::string_view current, const UserName& user);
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
