// Removing a user's lines, and switching its privacy protocol.
#include <cctype>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

const std::string alice_directive = directive("alice", "SHA alicepass1 AES");
const std::string alice_block = access_block("alice", false, "priv");
const std::string bob_directive = directive("bob_1", "MD5 bobpass12 DES");
const std::string bob_block = access_block("bob_1", true, "priv");

class Removal : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(users_file, alice_directive + alice_block + bob_directive + bob_block);
        write_file(agent_store, store_head + store_line("alice") + store_line("bob_1", des) + store_tail);
        write_file(settings_file, default_settings +
                                      "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n"
                                      "[bob_1]\nSNMPStatus=1\nSNMPAccess=1\nAUTHProtocol=2\nPrivProtocol=1\n\n");
    }
    static bool has_section(const char* name) {
        unsigned char a[4];
        return GetSNMPUser(name, a) == 0;
    }
};

TEST_F(Removal, DeleteRemovesBlockStoreLineAndSectionButKeepsTheDirective) {
    auto out = capture([] { EXPECT_EQ(SNMPDelUser("alice"), 0); });
    EXPECT_EQ(out.out, "");
    // The empty line before the group line stays, and so does the directive.
    EXPECT_EQ(read_file(users_file), alice_directive + "\n" + bob_directive + bob_block);
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob_1", des) + store_tail);
    EXPECT_FALSE(has_section("alice"));
    EXPECT_TRUE(has_section("bob_1"));
    EXPECT_EQ(read_file(users_backup), alice_directive + alice_block + bob_directive + bob_block)
        << "the backup is the snapshot before the change";
}

TEST_F(Removal, DeleteOfAHexNamedUserRemovesItsHexStoreLine) {
    EXPECT_EQ(DelSNMPUser("bob_1"), 0);
    EXPECT_EQ(read_file(users_file), alice_directive + alice_block + bob_directive + "\n");
    EXPECT_EQ(read_file(agent_store), store_head + store_line("alice") + store_tail);
    EXPECT_FALSE(has_section("bob_1"));
}

TEST_F(Removal, UserWithoutBlockStopsTheChain) {
    write_file(users_file, alice_directive + bob_directive + bob_block);
    auto before = snapshot();
    auto out = capture([] { EXPECT_EQ(SNMPDelUser("alice"), -1); });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(has_section("alice"));
}

TEST_F(Removal, UserWithOnlyALoneUserLineIsDeletedCompletely) {
    write_file(users_file, alice_directive + "rouser alice auth\n" + bob_directive + bob_block);
    EXPECT_EQ(SNMPDelUser("alice"), 0);
    EXPECT_EQ(read_file(users_file), alice_directive + bob_directive + bob_block);
    EXPECT_FALSE(has_section("alice"));
}

TEST_F(Removal, BlockWithoutUserLineEndsBeforeTheNextUsersLines) {
    const std::string directive_only_block =
        "\ngroup incremental usm alice\nview new_view included .1\n"
        "access incremental \"\" usm priv exact new_view new_view none\n";
    write_file(users_file, directive_only_block + bob_directive + bob_block);
    EXPECT_EQ(DelUserFromSnmpUserConf("alice"), -1) << "no user line was removed";
    EXPECT_EQ(read_file(users_file), "\n" + bob_directive + bob_block);
}

TEST_F(Removal, MissingFilesAreReported) {
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* path;
        std::string out, err;
    };
    const Case cases[] = {
        {"block", [] { return DelUserFromSnmpUserConf("alice"); }, users_file,
         "DelUserFromSnmpUserConf: Could not open /conf/snmp_users.conf\n", ""},
        {"directives", [] { return removeCreateUserEntry("alice"); }, users_file, "",
         "removeCreateUserEntry(): Could not open /conf/snmp_users.conf\n"},
        {"store lines", [] { return DelUserFromSnmpdConf("alice"); }, agent_store,
         "DelUserFromSnmpdConf: Could not open /conf/snmp/snmpd.conf\n", ""},
        {"switch", [] { return ModUserSnmpdConf("alice", 1, 1); }, agent_store,
         "ModSnmpdConf: Could not open /conf/snmp/snmpd.conf\n", ""},
        {"directives after backup", [] { return DelUserFromSnmpUserConf_createUser("alice"); },
         agent_store, "InitBackupConf: Could not open /conf/snmp/snmpd.conf\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::filesystem::remove(c.path);
        auto before = snapshot();
        auto out = capture([&] { EXPECT_EQ(c.call(), -1); });
        EXPECT_EQ(out.out, c.out);
        EXPECT_EQ(out.err, c.err);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(Removal, DirectiveFiltersRemoveOnlyTheUsersDirectives) {
    write_file(users_file, alice_directive + alice_block + directive("alice", "MD5 otherpass1") + bob_directive);
    EXPECT_EQ(DelUserFromSnmpUserConf_createUser("alice"), 0);
    EXPECT_EQ(read_file(users_file), "\n" + alice_block + "\n" + bob_directive);
    EXPECT_EQ(read_file(users_backup), alice_directive + alice_block + directive("alice", "MD5 otherpass1") + bob_directive);

    write_file(users_file, alice_directive + "createUser -e 0x8000000001 alice SHA x12345678\n" + bob_directive);
    EXPECT_EQ(removeCreateUserEntry("alice"), 0);
    EXPECT_EQ(read_file(users_file), "\n" + bob_directive);
    EXPECT_FALSE(exists(users_scratch));
}

// The filters skip lines without the name's bytes before they tokenize; the
// name as the agent reads it still counts where its bytes differ: the hex
// name in any case, a backslash inside the name.
TEST_F(Removal, NamesWrittenOtherwiseAreStillFound) {
    const std::string others = store_head + store_line("bob_1", des) + store_tail;
    for (const std::string& line :
         {std::string("usmUser 1 3 0x80001f88 0X616C696365 0X616C696365 NULL .1.3.6.1.6.3.10.1.1.3 0x0a\n"),
          std::string("usmUser 1 3 0x80001f88 0x616C696365 0x616c696365 NULL .1.3.6.1.6.3.10.1.1.3 0x0a\n"),
          std::string("usmUser 1 3 0x80001f88 \"al\\ice\" \"al\\ice\" NULL .1.3.6.1.6.3.10.1.1.3 0x0a\n"),
          std::string("vacmSecurityToGroupStatus 3 0x616C696365 1\n")}) {
        write_file(agent_store, store_head + line + store_line("bob_1", des) + store_tail);
        EXPECT_EQ(DelUserFromSnmpdConf("alice"), 0);
        EXPECT_EQ(read_file(agent_store), others) << line;
    }
    write_file(users_file, "createUser al\\ice SHA alicepass1 AES\n" + bob_directive);
    EXPECT_EQ(removeCreateUserEntry("alice"), 0);
    EXPECT_EQ(read_file(users_file), bob_directive);
}

TEST_F(Removal, NothingToRemoveLeavesTheFilesUnwritten) {
    auto users_before = stat_of(users_file);
    auto store_before = stat_of(agent_store);
    EXPECT_EQ(DelUserFromSnmpdConf("carol"), 0);
    EXPECT_EQ(removeCreateUserEntry("carol"), 0);
    EXPECT_EQ(ModUserSnmpdConf("carol", 1, 0), 0);
    EXPECT_EQ(DelUserFromSnmpUserConf("carol"), -1);
    EXPECT_EQ(stat_of(users_file).st_ino, users_before.st_ino);
    EXPECT_EQ(stat_of(agent_store).st_ino, store_before.st_ino);
    EXPECT_EQ(stat_of(agent_store).st_mtim.tv_nsec, store_before.st_mtim.tv_nsec);
}

TEST_F(Removal, RewritesKeepModeAndOwnerOfTheLiveFiles) {
    ASSERT_EQ(chmod(users_file, 0640), 0);
    ASSERT_EQ(chown(users_file, 123, 456), 0);
    ASSERT_EQ(chmod(agent_store, 0604), 0);
    EXPECT_EQ(SNMPDelUser("alice"), 0);
    EXPECT_EQ(removeCreateUserEntry("alice"), 0);
    auto users = stat_of(users_file);
    EXPECT_EQ(users.st_mode & 07777, 0640u);
    EXPECT_EQ(users.st_uid, 123u);
    EXPECT_EQ(users.st_gid, 456u);
    EXPECT_EQ(stat_of(agent_store).st_mode & 07777, 0604u);
}

TEST_F(Removal, PlantedScratchFileIsReplacedNotFollowed) {
    write_file("/tmp/target", "precious\n");
    ASSERT_EQ(symlink("/tmp/target", users_scratch), 0);
    EXPECT_EQ(removeCreateUserEntry("alice"), 0);
    EXPECT_EQ(read_file("/tmp/target"), "precious\n");
    EXPECT_EQ(read_file(users_file), "\n" + alice_block + bob_directive + bob_block);
    EXPECT_FALSE(exists(users_scratch));
}

// Neighbours of alice whose names contain it, are contained in it, or whose
// hex names share a prefix with its own: every operation on alice leaves them.
TEST_F(Removal, NeighboursSurviveEveryOperationOnAlice) {
    const std::vector<std::string> neighbours = {"al", "alice2", "xalice", "ali", "a_lice"};
    std::string users = alice_directive + alice_block;
    std::string store = store_head + store_line("alice");
    for (const auto& n : neighbours) {
        users += directive(n, "SHA neighbour1 AES") + access_block(n, false, "priv");
        store += store_line(n, des);
    }
    // "alice" inside other tokens and a comment.
    users += "\n# createUser alice was here\nview alice_view included .1\nrwuser alice2x priv\n";
    store += "usmUser 1 3 0x80 \"alice2\" \"alice2\" NULL x 0x616c696365 y\n";  // alice's hex as key bytes
    write_file(users_file, users);
    write_file(agent_store, store + store_tail);

    std::string neighbour_users;
    for (const auto& n : neighbours) {
        neighbour_users += directive(n, "SHA neighbour1 AES") + access_block(n, false, "priv");
    }
    const std::function<int()> operations[] = {
        [] { return SNMPDelUser("alice"); },
        [] { return removeCreateUserEntry("alice"); },
        [] { return DelUserFromSnmpUserConf_createUser("alice"); },
        [] { return ModUserSnmpdConf("alice", 1, 0); },
        [] { return AddSNMPUserPwd("alice", "newpass123", 1, 1, 1); },
        [] { return AddSNMPUserPwd("alice", "", 1, 0, 0); },
    };
    for (const auto& op : operations) {
        op();
        auto u = *read_file(users_file);
        auto s = *read_file(agent_store);
        EXPECT_NE(u.find(neighbour_users), std::string::npos) << u;
        EXPECT_NE(u.find("# createUser alice was here\nview alice_view included .1\nrwuser alice2x priv\n"),
                  std::string::npos);
        for (const auto& n : neighbours) {
            EXPECT_NE(s.find(store_line(n, des)), std::string::npos) << n << "\n" << s;
        }
        EXPECT_NE(s.find("0x616c696365 y\n"), std::string::npos);
    }
}

TEST_F(Removal, HexPrefixPairsAreTold) {
    // The hex name of "a" (0x61) is a prefix of the hex name of "ab" (0x6162).
    write_file(agent_store, store_head + store_line("a_") + store_line("a_b") + store_tail);
    EXPECT_EQ(DelUserFromSnmpdConf("a_"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + store_line("a_b") + store_tail);
}

TEST_F(Removal, NamesThatLookLikeOtherFieldsMatchOnlyTheNameFields) {
    write_file(agent_store, store_head + store_line("alice") + store_line("3") + store_tail);
    for (const char* name : {"1", "NULL", "usmUser", "engineBoots"}) {
        EXPECT_EQ(DelUserFromSnmpdConf(name), 0);
    }
    EXPECT_EQ(read_file(agent_store), store_head + store_line("alice") + store_line("3") + store_tail);
    EXPECT_EQ(DelUserFromSnmpdConf("3"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + store_line("alice") + store_tail);
}

TEST_F(Removal, PrivacySwitchTable) {
    const std::string neither = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL .1.3.6.1.6.3.10.1.1.3 0x12 .1.3.6.1.6.3.10.1.2.1 \"\" \"\"\n";
    const std::string both = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL " + des + " 0x12 " + aes + " 0x34 \"\"\n";
    const std::string both_aes = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL " + aes + " 0x12 " + aes + " 0x34 \"\"\n";
    const std::string both_des = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL " + des + " 0x12 " + des + " 0x34 \"\"\n";
    const std::string input = store_head + store_line("alice", des) + store_line("alice", aes) + both + neither +
                              store_line("bob_1", des) + store_tail;
    struct Case {
        int selector;
        std::string expected;
    };
    const Case cases[] = {
        {0, store_head + store_line("alice", des) + store_line("alice", des) + both_des + store_line("bob_1", des) + store_tail},
        {1, store_head + store_line("alice", aes) + store_line("alice", aes) + both_aes + store_line("bob_1", des) + store_tail},
        {2, store_head + store_line("alice", des) + store_line("alice", aes) + both + store_line("bob_1", des) + store_tail},
        {7, store_head + store_line("alice", des) + store_line("alice", aes) + both + store_line("bob_1", des) + store_tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        write_file(agent_store, input);
        auto out = capture([&] { EXPECT_EQ(ModUserSnmpdConf("alice", 1, c.selector), 0); });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(read_file(agent_store), c.expected);
    }
}

TEST_F(Removal, LongLinesAreHandledWhole) {
    const std::string long_neighbour = "usmUser 1 3 0x80 \"bob\" \"bob\" NULL " + std::string(5000, 'x') + " alice\n";
    const std::string long_alice = "usmUser 1 3 0x80 \"alice\" \"alice\" " + std::string(5000, 'y') + " " + des + "\n";
    write_file(agent_store, store_head + long_alice + long_neighbour + store_tail);
    EXPECT_EQ(ModUserSnmpdConf("alice", 1, 1), 0);
    std::string switched = long_alice;
    switched.replace(switched.find(des), des.size(), aes);
    EXPECT_EQ(read_file(agent_store), store_head + switched + long_neighbour + store_tail);
    EXPECT_EQ(DelUserFromSnmpdConf("alice"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + long_neighbour + store_tail) << "no fragment left";
}

}  // namespace
