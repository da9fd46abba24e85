// SPDX-License-Identifier: Apache-2.0
// The library's own settings: typed reading, defaults where a value is
// missing or not of its kind.
#include "library_settings.hpp"

#include <gtest/gtest.h>

namespace snmpusers {
namespace {

TEST(LibrarySettings, ValuesAreReadByKindWithDefaultsForWhatIsMissingOrWrong) {
    auto settings = LibrarySettings::from_text(
        "[agent]\n"
        "Address = udp:127.0.0.1:1161\n"
        "script_timeout_seconds = 12\n"
        "bad_number = 12s\n"
        "[views]\n"
        "write_allow = .1.3.6.1.4.1.99 , .1.3.6.1.2.1.1.4\t.1.3.6.1.2.1.1.5\n"
        "[audit]\n"
        "enabled = Off\n"
        "odd = maybe\n");
    EXPECT_EQ(settings.text("agent:address", "x"), "udp:127.0.0.1:1161");
    EXPECT_EQ(settings.text("AGENT:missing", "fallback"), "fallback");
    EXPECT_EQ(settings.number("agent:script_timeout_seconds", 60, 1, 3600), 12);
    EXPECT_EQ(settings.number("agent:bad_number", 60, 1, 3600), 60);
    EXPECT_EQ(settings.number("agent:script_timeout_seconds", 60, 20, 3600), 60) << "out of range";
    EXPECT_FALSE(settings.flag("audit:enabled", true));
    EXPECT_TRUE(settings.flag("audit:odd", true));
    EXPECT_EQ(settings.words("views:write_allow"),
              (std::vector<std::string>{".1.3.6.1.4.1.99", ".1.3.6.1.2.1.1.4", ".1.3.6.1.2.1.1.5"}));
    EXPECT_TRUE(settings.words("views:missing").empty());
}

TEST(LibrarySettings, AnUnreadableTextGivesEveryDefault) {
    auto settings = LibrarySettings::from_text("[agent\naddress = x\n");
    EXPECT_EQ(settings.text("agent:address", "default"), "default");
}

}  // namespace
}  // namespace snmpusers
