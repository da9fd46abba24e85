// The per-user settings file /conf/snmpcfg.conf.
#include <iniparser/iniparser.h>

#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

constexpr const char* default_file =
    "[root]\nSNMPStatus=0\nSNMPAccess=0\nAUTHProtocol=0\nPrivProtocol=0\n\n";

std::string iniparser_dump_of(const std::string& content) {
    write_file("/tmp/dump-source.ini", content);
    dictionary* d = iniparser_load("/tmp/dump-source.ini");
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    iniparser_dump_ini(d, f);
    fclose(f);
    std::string text(data, size);
    free(data);
    iniparser_freedict(d);
    return text;
}

struct Settings {
    unsigned char status = 0xEE, access = 0xEE, auth = 0xEE, priv = 0xEE;
    bool operator==(const Settings&) const = default;
};

Settings read_user(const char* name) {
    Settings s;
    EXPECT_EQ(SNMPGetUser(name, &s.status, &s.access, &s.auth, &s.priv), 0);
    return s;
}

class SettingsFile : public SandboxTest {};

TEST_F(SettingsFile, DefaultFileHoldsOnlyRootWithZeros) {
    auto out = capture([] { EXPECT_EQ(createDefaultSNMPConfFile(), 0); });
    EXPECT_EQ(read_file(settings_file), default_file);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(stat_of(settings_file).st_mode & 07777, 0600u);
    EXPECT_EQ(read_user("root"), (Settings{0, 0, 0, 0}));
}

TEST_F(SettingsFile, DefaultFileReplacesAnyContent) {
    write_file(settings_file, "[alice]\nSNMPStatus=1\n", 0640);
    EXPECT_EQ(createDefaultSNMPConfFile(), 0);
    EXPECT_EQ(read_file(settings_file), default_file);
    EXPECT_EQ(stat_of(settings_file).st_mode & 07777, 0640u) << "mode of the old file kept";
}

TEST_F(SettingsFile, DefaultFileCannotBeCreatedWithoutItsFolder) {
    std::filesystem::remove_all("/conf");
    auto out = capture([] { EXPECT_EQ(createDefaultSNMPConfFile(), -1); });
    EXPECT_EQ(out.out, "Could not open /conf/snmpcfg.conf config file to write defaults with default values\n");
}

TEST_F(SettingsFile, UserWithoutSectionReadsAsZeros) {
    write_file(settings_file, default_file);
    unsigned char array[4] = {9, 9, 9, 9};
    EXPECT_EQ(GetSNMPUser("alice", array), -1);
    EXPECT_EQ((std::vector<int>(array, array + 4)), (std::vector<int>{9, 9, 9, 9}));
    EXPECT_EQ(read_user("alice"), (Settings{0, 0, 0, 0}));
}

TEST_F(SettingsFile, NewUserIsAppendedAfterTheRewrittenDictionary) {
    write_file(settings_file, default_file);
    auto out = capture([] { EXPECT_EQ(SetSNMPConfig("alice", 0x02010201u), 0); });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(read_file(settings_file),
              iniparser_dump_of(default_file) +
                  "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n");
    EXPECT_EQ(read_user("alice"), (Settings{1, 2, 1, 2}));
    EXPECT_EQ(read_user("root"), (Settings{0, 0, 0, 0}));
}

TEST_F(SettingsFile, ExistingUserIsRewrittenInPlaceAndOthersSurvive) {
    write_file(settings_file, default_file);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    ASSERT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 1, 2, 1)), 0);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 1, 3, 3)), 0);
    EXPECT_EQ(read_user("alice"), (Settings{1, 1, 3, 3}));
    EXPECT_EQ(read_user("bob"), (Settings{1, 1, 2, 1}));
    EXPECT_EQ(read_user("root"), (Settings{0, 0, 0, 0}));
    auto text = *read_file(settings_file);
    EXPECT_EQ(text.find("[alice]"), text.rfind("[alice]")) << "one section per user:\n" << text;
}

TEST_F(SettingsFile, SectionNamesIgnoreCase) {
    write_file(settings_file, default_file);
    ASSERT_EQ(SetSNMPConfig("Alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    EXPECT_EQ(read_user("alice"), (Settings{1, 2, 1, 2}));
    ASSERT_EQ(SetSNMPConfig("ALICE", SNMP_USER_SETTINGS(1, 1, 1, 1)), 0);
    EXPECT_EQ(read_user("Alice"), (Settings{1, 1, 1, 1}));
}

TEST_F(SettingsFile, ValuesAboveAByteReadAsTheirLowEightBits) {
    write_file(settings_file, "[alice]\nSNMPStatus=257\nSNMPAccess=514\nAUTHProtocol=3\nPrivProtocol=1027\n");
    unsigned char array[4] = {};
    ASSERT_EQ(GetSNMPUser("alice", array), 0);
    EXPECT_EQ((std::vector<int>(array, array + 4)), (std::vector<int>{1, 2, 3, 3}));
}

TEST_F(SettingsFile, DeleteRemovesTheSectionAndItsKeys) {
    write_file(settings_file, default_file);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    ASSERT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 1, 1, 1)), 0);
    EXPECT_EQ(DelFromSNMPConfig("alice"), 0);
    EXPECT_EQ(read_user("alice"), (Settings{0, 0, 0, 0}));
    EXPECT_EQ(read_user("bob"), (Settings{1, 1, 1, 1}));
    EXPECT_EQ(read_file(settings_file)->find("alice"), std::string::npos);
    EXPECT_EQ(DelFromSNMPConfig("alice"), 0) << "deleting an absent section still succeeds";
}

TEST_F(SettingsFile, MissingFileFailsAndCreatesNothing) {
    auto before = tree_listing();
    auto out = capture([] {
        EXPECT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
        EXPECT_EQ(DelFromSNMPConfig("alice"), -1);
        unsigned char array[4] = {};
        EXPECT_EQ(GetSNMPUser("alice", array), -1);
    });
    EXPECT_EQ(read_user("alice"), (Settings{0, 0, 0, 0}));
    EXPECT_EQ(tree_listing(), before);
    EXPECT_EQ(out.out, "");
}

TEST_F(SettingsFile, ChangeKeepsModeAndLeavesNoTemporaryFile) {
    write_file(settings_file, default_file, 0644);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 1, 1, 1)), 0);
    ASSERT_EQ(DelFromSNMPConfig("alice"), 0);
    EXPECT_EQ(stat_of(settings_file).st_mode & 07777, 0644u);
    EXPECT_EQ(tree_listing(), "/conf/snmp\n/conf/snmpcfg.conf\n/var/tmp\n");
}

TEST_F(SettingsFile, UnparsableFileIsNotOverwritten) {
    const std::string broken = "[alice\nSNMPStatus=1\n";
    write_file(settings_file, broken);
    capture([] {
        EXPECT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
        EXPECT_EQ(DelFromSNMPConfig("alice"), -1);
    });
    EXPECT_EQ(read_file(settings_file), broken);
}

// iniparser's own lines about a file it cannot parse name the file.
TEST_F(SettingsFile, ParserDiagnosticsNameTheSettingsFile) {
    write_file(settings_file, "[root]\nSNMPStatus=0\nthis line has no equals sign\n");
    auto out = capture([] {
        unsigned char settings[4];
        EXPECT_EQ(GetSNMPUser("root", settings), -1);
        EXPECT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
    });
    const std::string syntax_error = "iniparser: syntax error in /conf/snmpcfg.conf (3):\n"
                                     "-> this line has no equals sign\n";
    EXPECT_EQ(out.err, syntax_error + syntax_error);
    EXPECT_EQ(out.out, "SetSNMPConfig: Could not read /conf/snmpcfg.conf\n");
}

TEST_F(SettingsFile, DumpToIniFileWritesTheCallersDictionaryAndKeepsIt) {
    dictionary* d = dictionary_new(0);
    iniparser_set(d, "carol", nullptr);
    iniparser_set(d, "carol:SNMPStatus", "1");
    iniparser_set(d, "carol:SNMPAccess", "1");
    EXPECT_EQ(DumpToIniFile(d), 0);
    EXPECT_EQ(iniparser_getint(d, "carol:snmpstatus", -1), 1) << "dictionary still usable";
    iniparser_freedict(d);
    unsigned char array[4] = {};
    ASSERT_EQ(GetSNMPUser("carol", array), 0);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[1], 1);
    EXPECT_EQ(DumpToIniFile(nullptr), -1);
}

}  // namespace
