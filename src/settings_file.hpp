// /conf/snmpcfg.conf: one INI section per user with its four settings.
#pragma once

#include <cstdint>

#include "user_name.hpp"

struct _dictionary_;

namespace snmpusers::settings {

enum class Result { ok, missing, failed };

// Fills out[0..3] (status, access, auth, priv); false when the file cannot be
// loaded or has no such section, and then out is untouched.
bool read_user(const UserName& user, unsigned char out[4]);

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
