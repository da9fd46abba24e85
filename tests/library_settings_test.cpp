// SPDX-License-Identifier: Apache-2.0
// The library's own settings: typed reading, defaults where a value is
// missing or not of its kind.
#include "library_settings.hpp"

#include <gtest/gtest.h>

#include "diagnostics.hpp"
#include "last_error.hpp"

namespace snmpusers {
namespace {

// Feeds small configuration texts to LibrarySettings and checks that each typed reader returns the
// written value when it fits and the caller's default when it does not. The last test also counts
// the lines that refused values cause within one Operation.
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
    // The same 12 that passed the range 1 to 3600 is below 20 here, and the result is the default
    // 60, not a value clamped to 20.
    EXPECT_EQ(settings.number("agent:script_timeout_seconds", 60, 20, 3600), 60) << "out of range";
    EXPECT_FALSE(settings.flag("audit:enabled", true));
    EXPECT_TRUE(settings.flag("audit:odd", true));
    // A comma with spaces around it and a lone tab both separate words, and neither leaves an
    // empty word behind.
    EXPECT_EQ(settings.words("views:write_allow"),
              (std::vector<std::string>{".1.3.6.1.4.1.99", ".1.3.6.1.2.1.1.4", ".1.3.6.1.2.1.1.5"}));
    EXPECT_TRUE(settings.words("views:missing").empty());
}

TEST(LibrarySettings, AnUnreadableTextGivesEveryDefault) {
    auto settings = LibrarySettings::from_text("[agent\naddress = x\n");
    EXPECT_EQ(settings.text("agent:address", "default"), "default");
}

// A call reads the settings at several of its steps; a value it cannot use
// is named in one line per call, not per reading.
TEST(LibrarySettings, ABadValueIsNamedOncePerCall) {
    auto settings = LibrarySettings::from_text("[agent]\napply_attempts = many\n[views]\nwrite_allow = x\n");
    std::string handed;
    set_diagnostic_handler([](const char*, const char* line, void* into) {
        *static_cast<std::string*>(into) += std::string(line) + "\n";
    }, &handed);
    auto one_call = [&] {
        handed.clear();
        Operation call("SNMPApplyUsers");
        // Three rounds refuse two values each, so six refusals must come out as two lines.
        for (int step = 0; step < 3; ++step) {
            EXPECT_EQ(settings.number("agent:apply_attempts", 4, 1, 20), 4);
            settings.refused_value("views:write_allow", "x", "is no OID");
        }
        call.finish(0);
        return handed;
    };
    const std::string lines =
        "/conf/libsnmpusers.conf: agent:apply_attempts = \"many\" is not a value of this setting; its default holds\n"
        "/conf/libsnmpusers.conf: views:write_allow \"x\" is no OID: ignored\n";
    EXPECT_EQ(one_call(), lines);
    EXPECT_EQ(one_call(), lines) << "the next call says it again";
    // The handler holds the address of the local string, so it has to be removed before that
    // string goes out of scope.
    set_diagnostic_handler(nullptr, nullptr);
}

}  // namespace
}  // namespace snmpusers
