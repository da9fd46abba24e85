// SPDX-License-Identifier: Apache-2.0
// The per-user settings file /conf/snmpcfg.conf.
#include <iniparser/iniparser.h>

#include <cstdio>
#include <functional>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

// The exact bytes a fresh default file must hold, last blank line included. Tests compare whole
// files and append sections straight after this text, so one changed byte here alters their
// results.
constexpr const char* default_file =
    "[root]\nSNMPStatus=0\nSNMPAccess=0\nAUTHProtocol=0\nPrivProtocol=0\n\n";

// Loads the content through iniparser and returns what its dump writes, so an expectation follows
// the library's own layout and not a hand-made copy. The buffer from open_memstream is complete
// only once the stream is flushed or closed, hence fclose before the string is built; after that
// the buffer is ours to free.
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

// The fields start at 0xEE, a value no test here expects, so a setting that SNMPGetUser leaves
// unwritten shows up in the comparison instead of passing as zero.
struct Settings {
    unsigned char status = 0xEE, access = 0xEE, auth = 0xEE, priv = 0xEE;
    bool operator==(const Settings&) const = default;
};

// Expects a return of 0 in every use, for SNMPGetUser reports success even for a user without a
// section or when the file is missing. Callers recognise those cases by four zeros.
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
    // The mask 07777 drops the file type from st_mode and keeps the permission bits, so this
    // compares the mode alone.
    EXPECT_EQ(stat_of(settings_file).st_mode & 07777, 0600u);
    EXPECT_EQ(read_user("root"), (Settings{0, 0, 0, 0}));
}

TEST_F(SettingsFile, DefaultFileReplacesAnyContent) {
    // The mode 0640 differs from the 0600 of a newly made file, so the last check can tell a kept
    // mode from a fresh one.
    write_file(settings_file, "[alice]\nSNMPStatus=1\n", 0640);
    EXPECT_EQ(createDefaultSNMPConfFile(), 0);
    EXPECT_EQ(read_file(settings_file), default_file);
    EXPECT_EQ(stat_of(settings_file).st_mode & 07777, 0640u) << "mode of the old file kept";
}

TEST_F(SettingsFile, DefaultFileCannotBeCreatedWithoutItsFolder) {
    // With the folder gone the file cannot be opened for writing, which must yield -1 and one line
    // on standard output.
    std::filesystem::remove_all("/conf");
    auto out = capture([] { EXPECT_EQ(createDefaultSNMPConfFile(), -1); });
    EXPECT_EQ(out.out, "Could not open /conf/snmpcfg.conf config file to write defaults with default values\n");
}

TEST_F(SettingsFile, UserWithoutSectionReadsAsZeros) {
    write_file(settings_file, default_file);
    // The nines show that GetSNMPUser leaves the caller's array alone when it fails, whereas
    // SNMPGetUser, read just below, fills in zeros for the same user.
    unsigned char array[4] = {9, 9, 9, 9};
    EXPECT_EQ(GetSNMPUser("alice", array), -1);
    EXPECT_EQ((std::vector<int>(array, array + 4)), (std::vector<int>{9, 9, 9, 9}));
    EXPECT_EQ(read_user("alice"), (Settings{0, 0, 0, 0}));
}

TEST_F(SettingsFile, NewUserIsAppendedToTheFileAsItWas) {
    write_file(settings_file, default_file);
    // The packed word holds the status in its lowest byte, then access, authentication and
    // privacy: 0x02010201 gives 1, 2, 1, 2 from the low end up. The other tests build the same
    // word with SNMP_USER_SETTINGS.
    auto out = capture([] { EXPECT_EQ(SetSNMPConfig("alice", 0x02010201u), 0); });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(read_file(settings_file),
              std::string(default_file) + "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n");
    EXPECT_EQ(read_user("alice"), (Settings{1, 2, 1, 2}));
    EXPECT_EQ(read_user("root"), (Settings{0, 0, 0, 0}));
}

TEST_F(SettingsFile, ExistingUserIsRewrittenInPlaceAndOthersSurvive) {
    write_file(settings_file, default_file);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    ASSERT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 1, 2, 1)), 0);
    // Alice's section now lies before bob's, so a second set has to replace text in the middle of
    // the file, not at its end.
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 1, 3, 3)), 0);
    EXPECT_EQ(read_user("alice"), (Settings{1, 1, 3, 3}));
    EXPECT_EQ(read_user("bob"), (Settings{1, 1, 2, 1}));
    EXPECT_EQ(read_user("root"), (Settings{0, 0, 0, 0}));
    auto text = *read_file(settings_file);
    // The first and the last place of the header are the same only if it occurs once. That it
    // occurs at all follows from the values read above.
    EXPECT_EQ(text.find("[alice]"), text.rfind("[alice]")) << "one section per user:\n" << text;
}

TEST_F(SettingsFile, SectionNamesIgnoreCase) {
    write_file(settings_file, default_file);
    ASSERT_EQ(SetSNMPConfig("Alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    EXPECT_EQ(read_user("alice"), (Settings{1, 2, 1, 2}));
    // A third spelling must reach the section made as Alice. Were it taken for a new user, the
    // values read next under the first spelling would tell.
    ASSERT_EQ(SetSNMPConfig("ALICE", SNMP_USER_SETTINGS(1, 1, 1, 1)), 0);
    EXPECT_EQ(read_user("Alice"), (Settings{1, 1, 1, 1}));
}

TEST_F(SettingsFile, ValuesAboveAByteReadAsTheirLowEightBits) {
    // 257 is 256 + 1 and reads as 1, 514 is 2 * 256 + 2 and reads as 2, 1027 is 4 * 256 + 3 and
    // reads as 3; the plain 3 is there for comparison.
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
    // Searches the whole file for the name, since zeros from read_user could also come from a
    // section that is still there but empty.
    EXPECT_EQ(read_file(settings_file)->find("alice"), std::string::npos);
    EXPECT_EQ(DelFromSNMPConfig("alice"), 0) << "deleting an absent section still succeeds";
}

TEST_F(SettingsFile, MissingFileFailsAndCreatesNothing) {
    // Taken before any call, so that a settings file or a temporary one created along the way
    // makes the listings differ.
    auto before = tree_listing();
    auto out = capture([] {
        EXPECT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
        EXPECT_EQ(DelFromSNMPConfig("alice"), -1);
        unsigned char array[4] = {};
        EXPECT_EQ(GetSNMPUser("alice", array), -1);
    });
    // Called outside the capture, so the output checked below comes from the three calls above
    // alone.
    EXPECT_EQ(read_user("alice"), (Settings{0, 0, 0, 0}));
    EXPECT_EQ(tree_listing(), before);
    EXPECT_EQ(out.out,
              "SetSNMPConfig: Could not open /conf/snmpcfg.conf\n"
              "DelFromSNMPConfig: Could not open /conf/snmpcfg.conf\n"
              "GetSNMPUser: Could not open /conf/snmpcfg.conf\n");
}

TEST_F(SettingsFile, ChangeKeepsModeAndLeavesNoTemporaryFile) {
    // 0644 is not the mode of a newly created file, so a change that swapped in a new file without
    // copying the mode would be caught.
    write_file(settings_file, default_file, 0644);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 1, 1, 1)), 0);
    ASSERT_EQ(DelFromSNMPConfig("alice"), 0);
    EXPECT_EQ(stat_of(settings_file).st_mode & 07777, 0644u);
    // The listing names every path under the three folders, so a leftover temporary file would add
    // a line. The two directories in it are those that fresh_root makes.
    EXPECT_EQ(tree_listing(), "/conf/snmp\n/conf/snmpcfg.conf\n/var/tmp\n");
}

TEST_F(SettingsFile, UnparsableFileIsNotOverwritten) {
    // The header lacks its closing bracket and has no equals sign either, so the line is neither a
    // section nor a key. Both changes must then fail and leave the bytes alone, even the one for
    // bob, whom the file does not mention.
    const std::string broken = "[alice\nSNMPStatus=1\n";
    write_file(settings_file, broken);
    capture([] {
        EXPECT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
        EXPECT_EQ(DelFromSNMPConfig("alice"), -1);
    });
    EXPECT_EQ(read_file(settings_file), broken);
}

// A section as iniparser writes it back: keys in lower case, padded.
std::string dumped(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "[" + name + "]\n";
    for (const auto& [key, value] : keys) {
        char line[128];
        // The key is padded with blanks to 30 columns before the equals sign, so "note" gets 26 of
        // them. Spacing counts, because the result is compared byte by byte.
        std::snprintf(line, sizeof line, "%-30s = %s\n", key.c_str(), value.c_str());
        text += line;
    }
    // The blank line that closes a dumped section is part of the expected text.
    return text + "\n";
}

// One row of the table below: with the file holding before, call must return 0, print nothing and
// leave exactly after. The call is stored as a function because it may run only once the file has
// been written.
struct Change {
    const char* what;
    std::string before;
    std::function<int()> call;
    std::string after;
};

// Only the user's sections change; every other line stays as it was, odd
// spacing, comments and a missing last newline included.
TEST_F(SettingsFile, ChangesTouchOnlyTheUsersSections) {
    // Holds what a full rewrite would lose: comments, indented keys, trailing blanks and a header
    // in mixed case. It must come through each change unaltered.
    const std::string head = "# settings\n[Root]\n  SNMPStatus = 0 \n\n; bob below\n[bob]\nSNMPStatus=1\n\n";
    // Has two of the four settings and a key of its own. A set must change the two where they
    // stand, keep note in its place and add the two missing keys after it.
    const std::string alice = "[alice]\nSNMPStatus=0\nSNMPAccess=1\nnote=kept\n\n";
    // Ends without a newline, so appending a section must first end this line; otherwise the new
    // header would run on from "SNMPStatus=1". Its leading comment follows alice's section and
    // must outlive it.
    const std::string tail = "# carol\n[carol]\nSNMPStatus=1";
    // The second section differs in case and has blanks inside the brackets, yet belongs to the
    // same user. A set merges both into the place of the first and drops the second, while the
    // comment after it stays.
    const std::string twice = "[alice]\nSNMPStatus=0\n\n[bob]\nSNMPStatus=1\n\n[ ALICE ]\nSNMPAccess=2\n# end\n";
    std::string far = "[carol]\n";
    // These lines come to 1,690 bytes (10 of 7, 90 of 8 and 100 of 9), about 26 blocks of 64, so
    // the tab lies well beyond the block that holds alice's section.
    for (int i = 0; i < 200; ++i) {
        far += "key" + std::to_string(i) + "=1\n";
    }
    const std::string tab_below = "[dave]\nnote=\tkept\n";
    // Both helpers only build the call and touch no file yet. They capture the bare pointer, which
    // is fine for the string literals passed here, as those live as long as the program.
    auto set = [](const char* name) { return [name] { return SetSNMPConfig(name, SNMP_USER_SETTINGS(1, 2, 1, 2)); }; };
    auto del = [](const char* name) { return [name] { return DelFromSNMPConfig(name); }; };
    const std::vector<Change> changes = {
        {"set in place", head + alice + tail, set("alice"),
         head +
             dumped("alice", {{"snmpstatus", "1"}, {"snmpaccess", "2"}, {"note", "kept"}, {"authprotocol", "1"},
                              {"privprotocol", "2"}}) +
             tail},
        {"delete", head + alice + tail, del("alice"), head + tail},
        {"append after a last line without newline", head + tail, set("Dave"),
         head + tail + "\n[Dave]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n"},
        {"delete an absent section", head + tail, del("alice"), head + tail},
        // iniparser reads a header after blanks as any other.
        {"set an indented section", head + "  [alice]\nSNMPStatus=0\nnote=kept\n\n" + tail, set("alice"),
         head +
             dumped("alice", {{"snmpstatus", "1"}, {"note", "kept"}, {"snmpaccess", "2"}, {"authprotocol", "1"},
                              {"privprotocol", "2"}}) +
             tail},
        {"delete an indented section", head + "\t[alice] \nSNMPStatus=0\n\n" + tail, del("alice"), head + tail},
        {"set a section that appears twice", twice, set("alice"),
         dumped("alice", {{"snmpstatus", "1"}, {"snmpaccess", "2"}, {"authprotocol", "1"}, {"privprotocol", "2"}}) +
             "[bob]\nSNMPStatus=1\n\n# end\n"},
        {"delete a section that appears twice", twice, del("Alice"), "[bob]\nSNMPStatus=1\n\n# end\n"},
        // A byte that only the reading line by line takes (a tab) far past
        // the section: the sections found before it was met do not count twice.
        {"set before a tab far below", head + alice + far + tab_below, set("alice"),
         head +
             dumped("alice", {{"snmpstatus", "1"}, {"snmpaccess", "2"}, {"note", "kept"}, {"authprotocol", "1"},
                              {"privprotocol", "2"}}) +
             far + tab_below},
        {"delete before a tab far below", head + alice + far + tab_below, del("alice"), head + far + tab_below},
        {"set what is there already", dumped("alice", {{"snmpstatus", "1"}, {"snmpaccess", "2"}, {"authprotocol", "1"},
                                                      {"privprotocol", "2"}}),
         set("alice"),
         dumped("alice", {{"snmpstatus", "1"}, {"snmpaccess", "2"}, {"authprotocol", "1"}, {"privprotocol", "2"}})},
    };
    for (const auto& c : changes) {
        // Each row starts from its own text, so no row depends on the outcome of the one before.
        write_file(settings_file, c.before);
        auto out = capture([&] { EXPECT_EQ(c.call(), 0) << c.what; });
        EXPECT_EQ(out.out, "") << c.what;
        EXPECT_EQ(read_file(settings_file), c.after) << c.what;
    }
}

// A file the scan cannot read with certainty (here a quoted value) goes
// through iniparser whole, as it always did.
TEST_F(SettingsFile, OddFilesAreRewrittenWhole) {
    const std::string odd = "[bob]\nnote=\"a b\"\n\n[alice]\nSNMPStatus=0\n";
    write_file(settings_file, odd);
    ASSERT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    // The expected text is loaded without the quotes, because iniparser strips them on reading and
    // the old value must come back as a b. Bob's section is dumped too, unlike in the table above.
    EXPECT_EQ(read_file(settings_file),
              iniparser_dump_of("[bob]\nnote=a b\n[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n"));
}

// Where iniparser's dump of another section would not read back as it was
// read, the change is refused as it always was: the file goes through the
// whole-file path, whose check sees it. The line says which line it is.
TEST_F(SettingsFile, SectionsTheDumpWouldChangeStillRefuseTheChange) {
    // The line to plant in bob's section and the form in which the message shows it. They differ
    // only in the last row, where the backslash is printed as \x5c.
    struct Case {
        std::string line, shown;
    };
    const Case cases[] = {
        {"note = \"a;b\"", "note = \"a;b\""},
        {"key=\"a ; b\"", "key=\"a ; b\""},
        {"[k = v] ; c", "[k = v] ; c"},
        {"x=a\\ ; c", "x=a\\x5c ; c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string file = default_settings + "[bob]\n" + c.line + "\n\n[alice]\nSNMPStatus=0\n";
        // The number 8 rests on default_settings filling six lines and [bob] taking the seventh; a
        // change to that text moves it.
        const std::string tail = ": Could not write /conf/snmpcfg.conf: line 8 would not read back as written: " +
                                 c.shown + "\n";
        write_file(settings_file, file);
        write_file(users_file, directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "priv"));
        write_file(agent_store, store_head + store_line("alice") + store_tail);
        // Alice now stands in all three files and the snapshot covers all three, so an add or
        // delete that touched the users file or the store before the settings refused would be
        // seen.
        auto before = snapshot();
        auto out = capture([] {
            EXPECT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
            EXPECT_EQ(SNMPAddUser("alice", "alicepass2", 2, 1, 2), -1);
            EXPECT_EQ(SNMPAddUser("alice", "", 1, 1, 2), -1);
            EXPECT_EQ(SNMPDelUser("alice"), -1);
        });
        // The four calls report in order, each under the name of the function the caller used, so
        // SNMPAddUser does not speak as SetSNMPConfig.
        EXPECT_EQ(out.out, "SetSNMPConfig" + tail + "SNMPAddUser" + tail + "SNMPAddUser" + tail + "SNMPDelUser" + tail);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(SettingsFile, SectionThatAppearsTwiceReadsAsOne) {
    write_file(settings_file, "[alice]\nSNMPStatus=1\n[bob]\nSNMPStatus=5\n  [ALICE]\nSNMPAccess=2\nSNMPStatus=3\n");
    // The later SNMPStatus wins, so 3 replaces 1, while SNMPAccess comes from the second section
    // only. The two settings named in neither read as 0, and bob in between keeps his own 5.
    EXPECT_EQ(read_user("alice"), (Settings{3, 2, 0, 0}));
    EXPECT_EQ(read_user("bob"), (Settings{5, 0, 0, 0}));
}

// What iniparser refuses as a whole is refused without a change: a line
// that is neither section, comment nor key, a key without a name, a line of
// 1,023 bytes or more (1,022 still reads).
TEST_F(SettingsFile, LinesIniparserRefusesAreRefused) {
    const std::string ok = "[alice]\nSNMPStatus=1\n";
    // Both long lines hit the limit exactly: "note=" with 1,018 bytes makes 1,023, and so do 1,021
    // bytes between two brackets.
    for (const std::string& bad : {std::string("no equals sign\n"), std::string("  = 1\n"),
                                   "note=" + std::string(1018, 'x') + "\n",
                                   "[" + std::string(1021, 'x') + "]\n"}) {
        // The bad line stands once after alice's section and once before it, so finding the user
        // early must not hide an error further down.
        for (const std::string& file : {ok + bad, bad + ok}) {
            write_file(settings_file, file);
            auto out = capture([] {
                EXPECT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
                EXPECT_EQ(DelFromSNMPConfig("alice"), -1);
                unsigned char array[4];
                EXPECT_EQ(GetSNMPUser("alice", array), -1);
            });
            // The changes name the line; a long one is shown in part.
            const std::string text = bad.substr(0, bad.size() - 1);
            const std::string line = std::string(file == bad + ok ? "1" : "3") + " is no INI line: " +
                                     (text.size() > 80 ? text.substr(0, 80) + "..." : text) + "\n";
            EXPECT_EQ(out.out, "SetSNMPConfig: Could not read /conf/snmpcfg.conf: line " + line +
                                   "DelFromSNMPConfig: Could not read /conf/snmpcfg.conf: line " + line +
                                   "GetSNMPUser: Could not read /conf/snmpcfg.conf\n")
                << file;
            EXPECT_EQ(read_file(settings_file), file);
        }
    }
    // 5 + 1,017 makes 1,022 bytes, the longest line still accepted.
    write_file(settings_file, ok + "note=" + std::string(1017, 'x') + "\n");
    EXPECT_EQ(read_user("alice"), (Settings{1, 0, 0, 0}));
}

// iniparser's own lines about a file it cannot parse name the file.
TEST_F(SettingsFile, ParserDiagnosticsNameTheSettingsFile) {
    // A quoted value makes the section scan hand the whole file to iniparser.
    write_file(settings_file, "[root]\nnote=\"a b\"\nthis line has no equals sign\n");
    auto out = capture([] {
        unsigned char settings[4];
        EXPECT_EQ(GetSNMPUser("root", settings), -1);
        EXPECT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1);
    });
    // The path of an open descriptor under /proc would tell an administrator nothing, so it must
    // not show in the parser's messages.
    EXPECT_EQ(out.err.find("/proc/"), std::string::npos) << out.err;
    // The wording is checked only if iniparser wrote something, so a parser that stays silent
    // passes as well.
    if (!out.err.empty()) {
        EXPECT_NE(out.err.find("iniparser: syntax error in /conf/snmpcfg.conf (3):\n"), std::string::npos) << out.err;
    }
    EXPECT_EQ(out.out, "GetSNMPUser: Could not read /conf/snmpcfg.conf\n"
                       "SetSNMPConfig: Could not read /conf/snmpcfg.conf: line 3 is no INI line: "
                       "this line has no equals sign\n");
}

TEST_F(SettingsFile, DumpToIniFileWritesTheCallersDictionaryAndKeepsIt) {
    dictionary* d = dictionary_new(0);
    // The section needs an entry of its own, with a null value, since iniparser finds the sections
    // to dump by such entries.
    iniparser_set(d, "carol", nullptr);
    iniparser_set(d, "carol:SNMPStatus", "1");
    iniparser_set(d, "carol:SNMPAccess", "1");
    EXPECT_EQ(DumpToIniFile(d), 0);
    // Read after the dump to show that DumpToIniFile neither frees nor empties the dictionary; the
    // caller still owns it and frees it below.
    EXPECT_EQ(iniparser_getint(d, "carol:snmpstatus", -1), 1) << "dictionary still usable";
    iniparser_freedict(d);
    unsigned char array[4] = {};
    ASSERT_EQ(GetSNMPUser("carol", array), 0);
    EXPECT_EQ(array[0], 1);
    EXPECT_EQ(array[1], 1);
    // A null dictionary is refused with -1.
    EXPECT_EQ(DumpToIniFile(nullptr), -1);
}

}  // namespace
