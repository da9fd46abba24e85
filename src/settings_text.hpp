// The settings file as text: the key names and text form of a section, and
// today's reading of a whole file through iniparser, which the section
// splice falls back to and is checked against.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings_file.hpp"
#include "user_name.hpp"

namespace snmpusers::settings {

inline constexpr std::array<const char*, 4> setting_keys = {"SNMPStatus", "SNMPAccess",
                                                            "AUTHProtocol", "PrivProtocol"};

// The four bytes of a settings word, low byte first.
std::array<unsigned, 4> split_settings(uint32_t settings);

// The text form of a section: "[name]", four "key=value" lines, an empty line.
std::string section_text(std::string_view name, const std::array<unsigned, 4>& values);

// The whole file loaded into one dictionary, changed there and dumped.
namespace whole_file {
Edit plan_write_user(std::string_view current, const UserName& user, uint32_t settings);
Edit plan_remove_user(std::string_view current, const UserName& user);
bool read_user_from(std::string_view text, const UserName& user, unsigned char out[4]);
}  // namespace whole_file

}  // namespace snmpusers::settings
