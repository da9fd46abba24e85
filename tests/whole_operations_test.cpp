// SPDX-License-Identifier: Apache-2.0
// The whole operations on one user: erase, enable and disable, new
// passwords, access, find.
#include <cstring>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Holds the name of a user whose erase has begun, as one line with a newline. It is gone once the
// erase is complete, so its presence tells the next change that there is work left over.
constexpr const char* erase_marker = "/run/snmpusers.erase-interrupted";
// Names of erased users, one to a line, left for the next apply. A user the agent had no line for
// is not entered here.
constexpr const char* erased_list = "/run/snmpusers.erased";

// The same strings build the starting files and the expected results, so a check with contains()
// or ends_with() proves a line was kept byte for byte, keys included.
const std::string alice_directive = directive("alice", keyed("SHA", "alicepass1", "AES"));
const std::string alice_block = access_block("alice", false, "priv");
const std::string bob_directive = directive("bob_1", keyed("MD5", "bobpass12"));
const std::string bob_block = access_block("bob_1", true, "auth");
const std::string alice_section = "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n";
// bob_1 differs from alice in each setting except the status: read-only, MD5 and no privacy
// protocol. A mix-up of the two users, or of two settings, therefore shows in the digits of
// settings_of().
const std::string bob_section = "[bob_1]\nSNMPStatus=1\nSNMPAccess=1\nAUTHProtocol=2\nPrivProtocol=3\n\n";

// Two enabled users on whom the users file, the agent's store and the settings file agree. A test
// that needs a disagreement rewrites one of the files itself.
class WholeOperations : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // SetUp also runs in the middle of tests, once for each case of a loop. A marker left
        // behind would make the next change finish an old erase first and alter the files the case
        // expects. The result is ignored because the file is usually absent.
        std::remove(erase_marker);
        std::remove(erased_list);
        write_file(users_file, shared_head + alice_directive + alice_block + bob_directive + bob_block);
        write_file(agent_store, store_head + store_line("alice") + store_line("bob_1", no_priv) + store_tail);
        write_file(settings_file, default_settings + alice_section + bob_section);
    }
    // Gives the settings as four digits in the order status, access, authentication, privacy:
    // alice's section reads "1212" and bob_1's "1123". Any failure of GetSNMPUser gives "absent",
    // so that word alone does not tell a missing section from an unreadable file.
    static std::string settings_of(const char* name) {
        unsigned char v[4];
        if (GetSNMPUser(name, v) != 0) {
            return "absent";
        }
        return std::to_string(v[0]) + std::to_string(v[1]) + std::to_string(v[2]) + std::to_string(v[3]);
    }
    // The privacy protocol OID for bob_1's store line, whose directive names no privacy protocol.
    // store_line("alice") relies on the default instead.
    static inline const std::string no_priv = ".1.3.6.1.6.3.10.1.2.1";
};

TEST_F(WholeOperations, EraseLeavesNoTraceAndMarksTheUserForTheApply) {
    auto out = capture([] { EXPECT_EQ(SNMPEraseUser("alice"), 0); });
    EXPECT_EQ(out.out, "");
    const std::string users = *read_file(users_file);
    EXPECT_FALSE(contains(users, "alice"));
    // Only the two ends are compared: the shared views at the head, and bob_1's directive and
    // block at the tail. Together with the search for her name this shows that her lines went and
    // his stayed in their form.
    EXPECT_TRUE(users.starts_with(shared_views) && users.ends_with(bob_directive + bob_block)) << users;
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob_1", no_priv) + store_tail);
    EXPECT_EQ(settings_of("alice"), "absent");
    EXPECT_EQ(settings_of("bob_1"), "1123");
    // The snapshots are of the files after the erase: no copy keeps her keys.
    EXPECT_EQ(read_file(users_backup), read_file(users_file));
    // Taking the snapshot before the erase, as the apply does for its own changes, would fail
    // here, because the backup would still hold alice's line with her keys.
    EXPECT_EQ(read_file(store_backup), read_file(agent_store));
    EXPECT_EQ(read_file(erased_list), "alice\n") << "the next apply makes a running agent forget her";
    EXPECT_FALSE(read_file(erase_marker));
}

TEST_F(WholeOperations, EraseOfAUserWithOnlyASectionNeedsNoStop) {
    // carol is in the settings file alone, with neither a directive nor a store line.
    write_file(settings_file, default_settings + alice_section + bob_section +
                                  "[carol]\nSNMPStatus=1\nSNMPAccess=1\nAUTHProtocol=1\nPrivProtocol=2\n\n");
    EXPECT_EQ(SNMPEraseUser("carol"), 0);
    EXPECT_EQ(settings_of("carol"), "absent");
    EXPECT_FALSE(read_file(erased_list)) << "no agent knew carol";
}

// A kill between two files of an erase leaves the marker; the next call
// that takes the lock for a change finishes the erase before its own work.
TEST_F(WholeOperations, AnEraseStoppedBetweenTwoFilesIsFinishedByTheNextChange) {
    // Builds the state by hand: alice is already out of the store but still has her lines in the
    // users file and her section in the settings. The marker written next is the one sign that
    // this is a half-done erase and not a user waiting for the agent to start.
    write_file(agent_store, store_head + store_line("bob_1", no_priv) + store_tail);  // the store was replaced
    write_file(erase_marker, "alice\n");
    // The change is to bob_1 on purpose. It must finish alice's erase and still do its own work,
    // so his settings go from "1123" to "0123" in the same call.
    auto out = capture([] { EXPECT_EQ(SNMPSetUserEnabled("bob_1", 0), 0); });
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    EXPECT_EQ(settings_of("alice"), "absent");
    EXPECT_EQ(settings_of("bob_1"), "0123");
    EXPECT_FALSE(read_file(erase_marker));
}

TEST_F(WholeOperations, RefusalsChangeNothing) {
    // One refused call: the error code SNMPUsersLastError() must give afterwards and the exact
    // text the call prints, newline included.
    struct Case {
        const char* what;
        std::function<int()> call;
        SNMPUsersError code;
        std::string line;
    };
    const Case cases[] = {
        {"erase of nobody", [] { return SNMPEraseUser("nobody"); }, SNMPUSERS_ERROR_NO_SUCH_USER,
         "SNMPEraseUser: no such user nobody\n"},
        {"erase of a bad name", [] { return SNMPEraseUser("a b"); }, SNMPUSERS_ERROR_INVALID_ARGUMENT,
         "SNMPEraseUser: invalid user name\n"},
        {"enable nobody", [] { return SNMPSetUserEnabled("nobody", 1); }, SNMPUSERS_ERROR_NO_SUCH_USER,
         "SNMPSetUserEnabled: no such user nobody\n"},
        {"status 2", [] { return SNMPSetUserEnabled("alice", 2); }, SNMPUSERS_ERROR_INVALID_ARGUMENT,
         "SNMPSetUserEnabled: invalid status code 2\n"},
        {"access 0", [] { return SNMPSetUserAccess("alice", 0); }, SNMPUSERS_ERROR_INVALID_ARGUMENT,
         "SNMPSetUserAccess: invalid access code 0\n"},
        {"access of nobody", [] { return SNMPSetUserAccess("nobody", 1); }, SNMPUSERS_ERROR_NO_SUCH_USER,
         "SNMPSetUserAccess: no such user nobody\n"},
        {"passwords of nobody", [] { return SNMPChangeUserPasswords("nobody", "newpass12", nullptr); },
         SNMPUSERS_ERROR_NO_SUCH_USER, "SNMPChangeUserPasswords: no such user nobody\n"},
        {"no password at all", [] { return SNMPChangeUserPasswords("alice", nullptr, ""); },
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "SNMPChangeUserPasswords: invalid password\n"},
        {"a short password", [] { return SNMPChangeUserPasswords("alice", "short", nullptr); },
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "When SNMP is enabled minimum password length must be 8\n"},
        {"the name as password", [] { return SNMPChangeUserPasswords("alice", nullptr, "alice"); },
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "When SNMP is enabled minimum password length must be 8\n"},
        {"a privacy password without privacy", [] { return SNMPChangeUserPasswords("bob_1", nullptr, "privpass9"); },
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "SNMPChangeUserPasswords: a privacy password needs a privacy protocol\n"},
        {"find nobody", [] {
             SNMPUserRecord r;
             // Fills the record with a known byte first. Without it, a find that wrote to the
             // record before failing could go unnoticed.
             std::memset(&r, 0x5a, sizeof r);
             const int result = SNMPFindUser("nobody", &r);
             EXPECT_EQ(r.name[0], 0x5a) << "the record is untouched";
             return result;
         },
         SNMPUSERS_ERROR_NO_SUCH_USER, "SNMPFindUser: no such user nobody\n"},
        {"find into null", [] { return SNMPFindUser("alice", nullptr); }, SNMPUSERS_ERROR_INVALID_ARGUMENT,
         "SNMPFindUser: invalid argument\n"},
    };
    // One snapshot serves the whole loop, since each case must leave the files as they were. A
    // case that changes something also fails the ones after it, so look at the first failure.
    const Files before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = capture([&] { EXPECT_EQ(c.call(), -1); });
        EXPECT_EQ(SNMPUsersLastError(), c.code);
        EXPECT_EQ(out.out, c.line);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(WholeOperations, EnableAndDisableKeepTheOtherSettingsAndTheKeys) {
    EXPECT_EQ(SNMPSetUserEnabled("alice", 0), 0);
    EXPECT_EQ(settings_of("alice"), "0212");
    EXPECT_TRUE(contains(*read_file(users_file), alice_directive));
    EXPECT_EQ(SNMPSetUserEnabled("alice", 1), 0);
    EXPECT_EQ(settings_of("alice"), "1212");

    // A user the agent knows without a section gets one with what it uses.
    write_file(settings_file, default_settings + bob_section);
    // alice still has her directive, block and store line here, and the new section is made from
    // those: read-write gives 2, SHA 1 and AES 2, which with the new status reads "0212".
    EXPECT_EQ(SNMPSetUserEnabled("alice", 0), 0);
    EXPECT_EQ(settings_of("alice"), "0212");
}

TEST_F(WholeOperations, AccessChangesKeepTheKeysAndADisabledUserStaysDisabled) {
    // Disabling her first is the point of the test: the access change rewrites her block, and it
    // must write the disabled form with a read-only user line, not enable her by the way. The
    // digits go from "0212" to "0112".
    ASSERT_EQ(SNMPSetUserEnabled("alice", 0), 0);
    auto out = capture([] { EXPECT_EQ(SNMPSetUserAccess("alice", SNMP_ACCESS_READ_ONLY), 0); });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(settings_of("alice"), "0112");
    EXPECT_TRUE(contains(*read_file(users_file), alice_directive)) << "the keys are kept";
    EXPECT_TRUE(contains(*read_file(users_file), disabled_block("alice", true, "priv")));
    EXPECT_TRUE(contains(*read_file(agent_store), store_line("alice"))) << "the store keeps her keys";
}

// Either key may change alone; the one kept is the directive's as it stood.
TEST_F(WholeOperations, NewPasswordsKeepWhatIsNotGiven) {
    // alice was set up with one password, so this key stands for her old authentication key and
    // her old privacy key alike.
    const std::string old_key = master_key("SHA", "alicepass1");
    struct Case {
        const char *auth, *priv;
        std::string rest;
    };
    // Null and empty mean the same for the authentication password: keep the key. For the privacy
    // password they differ: null beside a new authentication password lets that one serve for
    // both, as the first case shows, while empty keeps the old privacy key, as the last one shows.
    // Privacy passwords are hashed with the authentication hash, here SHA.
    const Case cases[] = {
        {"newpass12", nullptr, keyed("SHA", "newpass12", "AES")},
        {"newpass12", "privpass9", keyed("SHA", "newpass12", "AES", "privpass9")},
        {nullptr, "privpass9", "SHA -m " + old_key + " AES -m " + master_key("SHA", "privpass9")},
        {"", "privpass9", "SHA -m " + old_key + " AES -m " + master_key("SHA", "privpass9")},
        {"newpass12", "", "SHA -m " + master_key("SHA", "newpass12") + " AES -m " + old_key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.auth ? c.auth : "(null)") + " / " + (c.priv ? c.priv : "(null)"));
        SetUp();
        // Starts each case from a disabled user, so that the expected ending, a disabled block and
        // status 0, shows that new passwords do not enable her.
        ASSERT_EQ(SNMPSetUserEnabled("alice", 0), 0);
        auto out = capture([&] { EXPECT_EQ(SNMPChangeUserPasswords("alice", c.auth, c.priv), 0); });
        EXPECT_EQ(out.out, "");
        const std::string users = *read_file(users_file);
        EXPECT_TRUE(users.ends_with(directive("alice", c.rest) + disabled_block("alice", false, "priv"))) << users;
        // Her store line must go, unlike after an access change, where it stays. It holds keys
        // made from the old password.
        EXPECT_EQ(read_file(agent_store), store_head + store_line("bob_1", no_priv) + store_tail)
            << "the agent derives her keys from the directive again";
        EXPECT_EQ(settings_of("alice"), "0212") << "access, protocols and status as they were";
        EXPECT_EQ(read_file(users_backup), users) << "no snapshot keeps the old keys";
    }
}

TEST_F(WholeOperations, FindGivesTheRecordTheListGives) {
    SNMPUserRecord listed[4];
    uint32_t count = 0;
    ASSERT_EQ(SNMPListUsers(listed, 4, &count), 0);
    ASSERT_EQ(count, 2u);
    for (const SNMPUserRecord& l : listed) {
        // The list fills the first count records and the array has room for four, so the loop
        // stops before reading entries that were not written.
        if (&l - listed >= count) {
            break;
        }
        SCOPED_TRACE(l.name);
        SNMPUserRecord found;
        auto out = capture([&] { EXPECT_EQ(SNMPFindUser(l.name, &found), 0); });
        EXPECT_EQ(out.out, "");
        // Compares the raw bytes, with any padding and the unused end of the name. found is not
        // initialised, so the find has to fill the whole record just as the list does.
        EXPECT_EQ(std::memcmp(&found, &l, sizeof found), 0);
    }
    // Names are the agent's, byte for byte.
    SNMPUserRecord r;
    // Section names in the settings file match in any case, but a user name does not: "ALICE" is
    // no such user although "alice" exists.
    EXPECT_EQ(SNMPFindUser("ALICE", &r), -1);
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_NO_SUCH_USER);
}

// The find reads only the lines that may name the user and the user's own
// sections: a name in upper-case hex in the store, one the users file spells
// with a backslash, a section in two parts in another case (also where only
// iniparser's reading of the whole file tells), a refused line far from the
// user's section must all read as the list reads them.
TEST_F(WholeOperations, FindReadsTheFilesAsTheListDoes) {
    // Text added to each of the three files, and whether the list can still read them. Where it
    // cannot, the find has to fail too.
    struct Case {
        const char* what;
        std::string users_extra, store_extra, settings_extra;
        bool listable;
    };
    std::string hex_in_upper_case = store_line("a-b");
    for (size_t at = hex_in_upper_case.find("0x612d62"); at != std::string::npos;
         at = hex_in_upper_case.find("0x612d62", at + 1)) {
        // Both spellings have eight characters, so the rest of the line keeps its place. The new
        // text no longer matches the lower-case search, which lets the loop end.
        hex_in_upper_case.replace(at, 8, "0X612D62");
    }
    const Case cases[] = {
        {"a foreign user in hex", "", hex_in_upper_case, "", true},
        {"a name with a backslash", "\nrwuser c\\arol priv\n", "", "", true},
        {"a second part of her section", "", "", "[ALICE]\nSNMPStatus=0\n\n", true},
        {"a section claiming the foreign user", "", hex_in_upper_case, "[A-B]\nSNMPStatus=1\n\n", true},
        {"a refused line after every section", "", "", "[zed]\nno equals sign\n", false},
        {"a line iniparser joins to the next before her second part", "", "",
         "[zed]\nnote=ends in \\\ncontinued\n\n[ALICE]\nSNMPStatus=0\n\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write_file(users_file, *read_file(users_file) + c.users_extra);
        write_file(agent_store, store_head + store_line("alice") + store_line("bob_1", no_priv) + c.store_extra +
                                    store_tail);
        write_file(settings_file, *read_file(settings_file) + c.settings_extra);
        SNMPUserRecord listed[8];
        uint32_t count = 0;
        const int list_result = SNMPListUsers(listed, 8, &count);
        ASSERT_EQ(list_result == 0, c.listable);
        if (!c.listable) {
            SNMPUserRecord r;
            // alice's own section is intact and stands before the refused line. The find must
            // still fail with an I/O error and not answer from the part it could read.
            EXPECT_EQ(SNMPFindUser("alice", &r), -1);
            EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_IO);
            continue;
        }
        for (uint32_t i = 0; i < count; ++i) {
            SCOPED_TRACE(listed[i].name);
            SNMPUserRecord found;
            ASSERT_EQ(SNMPFindUser(listed[i].name, &found), 0);
            EXPECT_EQ(std::memcmp(&found, &listed[i], sizeof found), 0);
        }
    }
}

// The find reads the agent's files in chunks of 64 KiB: each of alice's
// lines cut by a chunk's end at every one of its bytes, a line longer than
// a chunk before hers, one of hers longer than a chunk, and a last line
// without its newline must read as the files read whole (her record from a
// small file, where no chunk ends inside).
TEST_F(WholeOperations, FindReadsLinesThatChunksCut) {
    SNMPUserRecord as_whole;
    ASSERT_EQ(SNMPFindUser("alice", &as_whole), 0);
    const std::string users = *read_file(users_file);
    const std::string store = store_head + store_line("alice") + store_line("bob_1", no_priv) + store_tail;
    constexpr size_t chunk = 64 * 1024;
    // A comment that ends `at` bytes before a chunk's end, so that the chunk
    // cuts the text after it there.
    auto cut_at = [&](size_t at, size_t chunks = 1) { return "#" + std::string(chunks * chunk - at - 2, 'k') + "\n"; };
    struct Case {
        std::string what, users_text, store_text;
    };
    std::vector<Case> cases;
    const size_t alice_in_users = users.find("alice"), alice_in_store = store.find("alice");
    // One case for each byte of her directive and block, which stand next to each other in the
    // file. At 0 the cut falls just before the directive; at later values it falls inside a word,
    // or between a line and its newline.
    for (size_t at = 0; at < alice_directive.size() + alice_block.size(); ++at) {
        const size_t from = users.find(alice_directive) + at;
        cases.push_back({"users file cut at " + std::to_string(from), cut_at(from) + users, store});
    }
    for (size_t at = 0; at < store_line("alice").size(); ++at) {
        const size_t from = store.find(store_line("alice")) + at;
        cases.push_back({"store cut at " + std::to_string(from), users, cut_at(from) + store});
    }
    // With three chunks the comment itself runs over more than two, and the first "alice" of each
    // file starts exactly at offset 196608, the start of the fourth chunk.
    cases.push_back({"lines longer than a chunk before hers", cut_at(alice_in_users, 3) + users,
                     cut_at(alice_in_store, 3) + store});
    std::string long_block = alice_block;
    // Puts 131072 spaces before the block's last newline. They add no word to her user line, so
    // the record must come out the same even though the line spans several chunks.
    long_block.insert(long_block.rfind('\n'), 2 * chunk, ' ');
    std::string long_users = users;
    long_users.replace(long_users.find(alice_block), alice_block.size(), long_block);
    cases.push_back({"her access line longer than two chunks", long_users, store});
    std::string unterminated = users;
    // Moves her block behind bob_1's and drops its final newline, so the last line ends with the
    // file. A reader that hands on a line only at a newline would lose her access.
    unterminated.replace(unterminated.find(alice_block), alice_block.size(), "");
    unterminated = cut_at(100) + unterminated + alice_block.substr(0, alice_block.size() - 1);
    cases.push_back({"her block last, without its newline", unterminated, store});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written for each case, so nothing carries over from the one before. The
        // settings file stays as SetUp left it, since only the agent's files are under test here.
        write_file(users_file, c.users_text);
        write_file(agent_store, c.store_text);
        SNMPUserRecord found;
        ASSERT_EQ(SNMPFindUser("alice", &found), 0);
        EXPECT_EQ(std::memcmp(&found, &as_whole, sizeof found), 0) << found.flags << " " << as_whole.flags;
    }
}

}  // namespace
