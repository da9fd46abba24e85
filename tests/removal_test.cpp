// SPDX-License-Identifier: Apache-2.0
// Removing a user's lines, and switching its privacy protocol.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <map>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

// Checks which lines the library's removal, switch and re-add functions take out of the users
// file, the agent's store and the settings file, and that others stay byte for byte. SetUp writes
// all three files for two users, alice and bob_1; a test then often replaces one file with its own
// text, makes a call and compares the whole file with the expected text. Loops over cases call
// SetUp again where one case must not see what an earlier one left. Expected texts are built from
// the same helpers as the input, so a blank line that a removal leaves behind shows up as an extra
// "\n".
const std::string alice_directive = directive("alice", "SHA alicepass1 AES");
const std::string alice_block = access_block("alice", false, "priv");
const std::string bob_directive = directive("bob_1", "MD5 bobpass12 DES");
const std::string bob_block = access_block("bob_1", true, "priv");

// The two users differ in every setting: alice is read-write with SHA and AES, bob_1 read-only
// with MD5 and DES. A change that hits the wrong user therefore shows in the text. The underscore
// in bob_1 also makes store_line write that name in hex.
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
    // Only the result of GetSNMPUser counts here; the four values it fills in are ignored.
    static bool has_section(const char* name) {
        unsigned char a[4];
        return GetSNMPUser(name, a) == 0;
    }
};

TEST_F(Removal, DeleteRemovesBlockStoreLineAndSectionButKeepsTheDirective) {
    auto out = capture([] { EXPECT_EQ(SNMPDelUser("alice"), 0); });
    EXPECT_EQ(out.out, "");
    // The empty line before the group line stays, and so does the directive.
    EXPECT_EQ(read_file(users_file), shared_head + alice_directive + "\n" + bob_directive + bob_block);
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob_1", des) + store_tail);
    EXPECT_FALSE(has_section("alice"));
    EXPECT_TRUE(has_section("bob_1"));
    EXPECT_EQ(read_file(users_backup), alice_directive + alice_block + bob_directive + bob_block)
        << "the backup is the snapshot before the change";
}

TEST_F(Removal, DeleteOfAHexNamedUserRemovesItsHexStoreLine) {
    EXPECT_EQ(DelSNMPUser("bob_1"), 0);
    EXPECT_EQ(read_file(users_file), shared_head + alice_directive + alice_block + bob_directive + "\n");
    EXPECT_EQ(read_file(agent_store), store_head + store_line("alice") + store_tail);
    EXPECT_FALSE(has_section("bob_1"));
}

// The block is removed first, and its result decides whether the rest is done: with no line of
// alice's to take out there, the store and her section must stay as they are, although both still
// hold her.
TEST_F(Removal, UserWithoutBlockStopsTheChain) {
    write_file(users_file, alice_directive + bob_directive + bob_block);
    auto before = snapshot();
    auto out = capture([] { EXPECT_EQ(SNMPDelUser("alice"), -1); });
    EXPECT_EQ(out.out, "SNMPDelUser: no such user alice\n");
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(has_section("alice"));
}

TEST_F(Removal, UserWithOnlyALoneUserLineIsDeletedCompletely) {
    write_file(users_file, alice_directive + "rouser alice auth\n" + bob_directive + bob_block);
    EXPECT_EQ(SNMPDelUser("alice"), 0);
    EXPECT_EQ(read_file(users_file), shared_head + alice_directive + bob_directive + bob_block);
    EXPECT_FALSE(has_section("alice"));
}

// The result tells whether a user line was found, not whether the file changed: the group, view
// and access lines go, and the call still returns -1. Without a user line to close the block, the
// removal has to stop by itself at the next user's lines.
TEST_F(Removal, BlockWithoutUserLineEndsBeforeTheNextUsersLines) {
    const std::string directive_only_block =
        "\ngroup incremental usm alice\nview new_view included .1\n"
        "access incremental \"\" usm priv exact new_view new_view none\n";
    write_file(users_file, directive_only_block + bob_directive + bob_block);
    EXPECT_EQ(DelUserFromSnmpUserConf("alice"), -1) << "no user line was removed";
    EXPECT_EQ(read_file(users_file), "\n" + bob_directive + bob_block);
}

// The agent reads a user line with or without its security model ("-s usm"),
// alone (as a change without a password leaves it) or at the end of the
// block: each is alice's, for the block removal and for a re-add.
TEST_F(Removal, EveryFormOfAUserLineIsAlices) {
    const std::pair<const char*, std::string> cases[] = {
        {"lone rwuser", "rwuser alice priv\n"},
        {"lone rouser", "rouser alice auth\n"},
        {"lone rouser with a security model", "rouser -s usm alice priv\n"},
        {"lone rwuser with a security model", "rwuser -s usm alice noauth\n"},
        {"block ending in a user line with a security model",
         "group incremental_ro usm alice\nview new_view included .1\n"
         "access incremental_ro \"\" usm priv exact new_view none none\nrouser -s usm alice priv\n"},
    };
    for (const auto& [what, alice_lines] : cases) {
        SCOPED_TRACE(what);
        write_file(users_file, alice_directive + alice_lines + bob_directive + bob_block);
        auto out = capture([] { EXPECT_EQ(DelUserFromSnmpUserConf("alice"), 0); });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(read_file(users_file), alice_directive + bob_directive + bob_block);

        // Re-added read-only with a password: no line of her old rights stays.
        write_file(users_file, alice_directive + alice_lines + bob_directive + bob_block);
        EXPECT_EQ(SNMPAddUser("alice", "newpass123", 1, 1, 2), 0);
        EXPECT_EQ(read_file(users_file), shared_head + "\n" + bob_directive + bob_block + directive("alice", keyed("SHA", "newpass123", "AES")) +
                                             access_block("alice", true, "priv"));
    }
}

// A filter that took one line too many would drop the line right after
// alice's: here another user's line always follows hers directly.
TEST_F(Removal, TheLineRightAfterAlicesLinesStays) {
    const std::string bob_line = "createUser bob_1 MD5 bobpass12 DES\n";
    const std::string bob_group_first = bob_block.substr(1);  // from bob's group line
    const std::string alice_without_privacy =
        "usmUser 1 3 0x80 \"alice\" \"alice\" NULL .1.3.6.1.6.3.10.1.1.3 0x12 .1.3.6.1.6.3.10.1.2.1 \"\" \"\"\n";
    struct Case {
        const char* what;
        const char* path;
        std::string before;
        std::function<int()> call;
        int result;
        std::string after;
    };
    const Case cases[] = {
        {"block, then a directive", users_file, alice_block + bob_line + bob_block,
         [] { return DelUserFromSnmpUserConf("alice"); }, 0, "\n" + bob_line + bob_block},
        {"lone user line, then a user line", users_file, "rwuser alice priv\nrouser bob_1 priv\n",
         [] { return DelUserFromSnmpUserConf("alice"); }, 0, "rouser bob_1 priv\n"},
        {"block without a user line, then a group line", users_file,
         "group incremental usm alice\nview new_view included .1\n" + bob_group_first,
         [] { return DelUserFromSnmpUserConf("alice"); }, -1, bob_group_first},
        {"directive, then a directive", users_file, "createUser alice SHA alicepass1 AES\n" + bob_line,
         [] { return removeCreateUserEntry("alice"); }, 0, bob_line},
        {"directive, then a directive, after a backup", users_file, "createUser alice SHA alicepass1 AES\n" + bob_line,
         [] { return DelUserFromSnmpUserConf_createUser("alice"); }, 0, bob_line},
        {"store line, then a store line", agent_store, store_line("alice") + store_line("bob_1", des),
         [] { return DelUserFromSnmpdConf("alice"); }, 0, store_line("bob_1", des)},
        {"store line without privacy, then a store line", agent_store, alice_without_privacy + store_line("bob_1", des),
         [] { return ModUserSnmpdConf("alice", 1, 1); }, 0, store_line("bob_1", des)},
        {"delete: block, then a directive", users_file, alice_block + bob_line + bob_block,
         [] { return SNMPDelUser("alice"); }, 0, shared_head + "\n" + bob_line + bob_block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write_file(c.path, c.before);
        auto out = capture([&] { EXPECT_EQ(c.call(), c.result); });
        EXPECT_EQ(out.out + out.err, c.result == 0 ? "" : "DelUserFromSnmpUserConf: no such user\n");
        EXPECT_EQ(read_file(c.path), c.after);
    }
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

// An agent that never ran has written no store: it holds no users. Each
// call removes what the other files hold, says nothing, and snapshots the
// users file beside an empty store.
TEST_F(Removal, WithoutTheAgentsStoreTheOtherFilesAreChanged) {
    const std::string users_before = alice_directive + alice_block + bob_directive + bob_block;
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        SNMPUsersError error;
        std::string out;
        std::optional<std::string> users_after;
        bool alice_section_stays;
        bool snapshots = false;
    };
    const Case cases[] = {
        {"delete", [] { return SNMPDelUser("alice"); }, 0, SNMPUSERS_ERROR_NONE, "",
         shared_head + alice_directive + "\n" + bob_directive + bob_block, false, true},
        {"delete of an unknown name", [] { return DelSNMPUser("carol"); }, -1, SNMPUSERS_ERROR_NO_SUCH_USER,
         "DelSNMPUser: no such user carol\n", users_before, true},
        {"store lines", [] { return DelUserFromSnmpdConf("alice"); }, 0, SNMPUSERS_ERROR_NONE, "", users_before, true},
        {"switch", [] { return ModUserSnmpdConf("alice", 1, 1); }, 0, SNMPUSERS_ERROR_NONE, "", users_before, true},
        {"directives after a snapshot", [] { return DelUserFromSnmpUserConf_createUser("alice"); }, 0,
         SNMPUSERS_ERROR_NONE, "", "\n" + alice_block + bob_directive + bob_block, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::filesystem::remove(agent_store);
        auto out = capture([&] { EXPECT_EQ(c.call(), c.result); });
        EXPECT_EQ(SNMPUsersLastError(), c.error);
        EXPECT_EQ(out.out, c.out);
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(read_file(users_file), c.users_after);
        EXPECT_FALSE(exists(agent_store));
        EXPECT_EQ(has_section("alice"), c.alice_section_stays);
        if (c.snapshots) {
            EXPECT_EQ(read_file(users_backup), users_before);
            EXPECT_EQ(read_file(store_backup), "");
        }
    }
}

// A save of the agent in progress: the store renamed to snmpd.0.conf and
// only its head written anew. The delete waits for the save to end and
// removes alice's line from the whole store, not from the partial one.
TEST_F(Removal, AStoreTheAgentIsSavingIsReadOnceTheSaveHasEnded) {
    const std::string whole = store_head + store_line("alice") + store_line("bob_1", des) + store_tail;
    write_file("/conf/snmp/snmpd.0.conf", whole, 0600);
    write_file(agent_store, store_head, 0600);
    std::fflush(nullptr);
    const pid_t agent = ::fork();
    if (agent == 0) {
        ::usleep(100000);
        write_file(agent_store, whole, 0600);
        ::unlink("/conf/snmp/snmpd.0.conf");
        _exit(0);
    }
    auto out = capture([] { EXPECT_EQ(SNMPDelUser("alice"), 0); });
    ::waitpid(agent, nullptr, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob_1", des) + store_tail);
    EXPECT_EQ(read_file(store_backup), whole);
}

// Both functions take out the directives and leave the access block alone. The first also saves
// the users file as it was before, which the backup check confirms. Each directive written by
// directive() leaves its leading empty line behind.
TEST_F(Removal, DirectiveFiltersRemoveOnlyTheUsersDirectives) {
    write_file(users_file, alice_directive + alice_block + directive("alice", "MD5 otherpass1") + bob_directive);
    EXPECT_EQ(DelUserFromSnmpUserConf_createUser("alice"), 0);
    EXPECT_EQ(read_file(users_file), "\n" + alice_block + "\n" + bob_directive);
    EXPECT_EQ(read_file(users_backup), alice_directive + alice_block + directive("alice", "MD5 otherpass1") + bob_directive);

    // With "-e" and an engine ID the name is the fourth word instead of the second, and the line
    // must still be found as alice's. It has no empty line of its own, so only the one before the
    // first directive remains.
    write_file(users_file, alice_directive + "createUser -e 0x8000000001 alice SHA x12345678\n" + bob_directive);
    EXPECT_EQ(removeCreateUserEntry("alice"), 0);
    EXPECT_EQ(read_file(users_file), "\n" + bob_directive);
    EXPECT_EQ(scratch_files(), std::vector<std::string>{});
}

// The filters skip lines without the name's bytes before they tokenize; the
// name as the agent reads it still counts where its bytes differ: the hex
// name in any case, a backslash inside the name.
TEST_F(Removal, NamesWrittenOtherwiseAreStillFound) {
    const std::string others = store_head + store_line("bob_1", des) + store_tail;
    // 61 6C 69 63 65 are the bytes of "alice". The third line holds al\ice, the doubled backslash
    // being C++ spelling, and the agent drops the backslash as it reads. The last line is not a
    // usmUser line: a hex name there counts too.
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

// Finding nothing is a success for the store and directive functions, while
// DelUserFromSnmpUserConf returns -1 because it took out no user line.
TEST_F(Removal, NothingToRemoveLeavesTheFilesUnwritten) {
    auto users_before = stat_of(users_file);
    auto store_before = stat_of(agent_store);
    EXPECT_EQ(DelUserFromSnmpdConf("carol"), 0);
    EXPECT_EQ(removeCreateUserEntry("carol"), 0);
    EXPECT_EQ(ModUserSnmpdConf("carol", 1, 0), 0);
    EXPECT_EQ(DelUserFromSnmpUserConf("carol"), -1);
    // A new inode would mean that the file was replaced by another one, even one with equal
    // content. The modification time of the store also rules out a rewrite in place.
    EXPECT_EQ(stat_of(users_file).st_ino, users_before.st_ino);
    EXPECT_EQ(stat_of(agent_store).st_ino, store_before.st_ino);
    EXPECT_EQ(stat_of(agent_store).st_mtim.tv_nsec, store_before.st_mtim.tv_nsec);
}

// Both files hold passwords: a rewrite keeps their owner and group and
// takes away what group and others could read.
TEST_F(Removal, RewritesKeepOwnerOfTheLiveFilesAndMakeThemPrivate) {
    ASSERT_EQ(chmod(users_file, 0640), 0);
    // Giving a file to another owner needs root. A file put in place of the old one would belong
    // to the calling process, so owner and group have to be carried over; 123 and 456 are chosen
    // to be neither the caller's nor equal to each other.
    ASSERT_EQ(chown(users_file, 123, 456), 0);
    ASSERT_EQ(chmod(agent_store, 0604), 0);
    EXPECT_EQ(SNMPDelUser("alice"), 0);
    EXPECT_EQ(removeCreateUserEntry("alice"), 0);
    auto users = stat_of(users_file);
    // The mask takes in the set-ID and sticky bits along with the permissions, so 0640 has to
    // become exactly 0600. The users file has been through two rewrites by now, the store through
    // one, from 0604.
    EXPECT_EQ(users.st_mode & 07777, 0600u);
    EXPECT_EQ(users.st_uid, 123u);
    EXPECT_EQ(users.st_gid, 456u);
    EXPECT_EQ(stat_of(agent_store).st_mode & 07777, 0600u);
}

// The scratch file has a name of its own at every call: whatever others
// plant at the old fixed path is neither used nor touched.
TEST_F(Removal, NothingPlantedAtTheOldScratchPathIsUsed) {
    write_file("/tmp/target", "precious\n");
    // Writing through the link would change the target, and renaming or deleting the path would
    // remove the link. The checks on the target's text and on the link itself cover both.
    ASSERT_EQ(symlink("/tmp/target", old_users_scratch), 0);
    EXPECT_EQ(removeCreateUserEntry("alice"), 0);
    EXPECT_EQ(read_file("/tmp/target"), "precious\n");
    EXPECT_EQ(read_file(users_file), "\n" + alice_block + bob_directive + bob_block);
    EXPECT_EQ(scratch_files(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_symlink(old_users_scratch));
}

// Neighbours of a user whose names contain it, are contained in it, whose
// hex names share a prefix with its own, or whose hex name is its very text
// ("a-b" is stored as 0x612d62, "0x612d62" as "0x612d62"): every operation
// on the user leaves them.
TEST_F(Removal, NeighboursSurviveEveryOperationOnAUser) {
    // others_users and others_store hold lines that belong to none of the named users but contain
    // the subject's name or its hex form in some other place.
    struct Subject {
        std::string name;
        std::vector<std::string> neighbours;
        std::string others_users, others_store;  // more lines that are not the user's
        bool adds_refused = false;  // a neighbour's name differs only in case
    };
    // The second and third subjects mirror each other: a-b has the bytes 61 2d 62, so its bare hex
    // name reads the same as the quoted name of the user 0x612d62. Only the quotes tell the two
    // apart in the store.
    const Subject subjects[] = {
        {"alice",
         {"al", "alice2", "xalice", "ali", "a_lice"},
         // "alice" inside other tokens and a comment.
         "\n# createUser alice was here\nview alice_view included .1\nrwuser alice2x priv\n",
         // alice's hex as key bytes
         "usmUser 1 3 0x80 \"alice2\" \"alice2\" NULL x 0x616c696365 y\n"},
        {"0x612d62", {"a-b", "0x612d6"}, "", ""},
        {"a-b", {"0x612d62", "A-b"}, "", "", true},
    };
    for (const auto& subject : subjects) {
        SCOPED_TRACE(subject.name);
        SetUp();
        const char* name = subject.name.c_str();
        std::string users = directive(name, "SHA alicepass1 AES") + access_block(name, false, "priv");
        std::string store = store_head + store_line(name);
        std::string neighbour_users;
        for (const auto& n : subject.neighbours) {
            // The neighbours' lines are built as one run of text, so a single search later shows
            // that nothing was removed from it, changed or put in between.
            neighbour_users += directive(n, "SHA neighbour1 AES") + access_block(n, false, "priv");
            store += store_line(n, des);
        }
        write_file(users_file, users + neighbour_users + subject.others_users);
        write_file(agent_store, store + subject.others_store + store_tail);

        // A-b is a neighbour of a-b, so the library turns down adding a-b. That happens even after
        // a-b itself has been deleted, because A-b is still there.
        const std::string refusal = subject.name + " differs only in case from another user's name\n";
        struct Operation {
            std::function<int()> call;
            bool is_add;
        };
        // The operations run one after another on the same files, without a reset. SNMPDelUser has
        // to come first, since it returns -1 once the user line is gone; the other removals and
        // the switch return 0 even if they find nothing. The two adds then bring the user back,
        // with a password and without one.
        const Operation operations[] = {
            {[&] { return SNMPDelUser(name); }, false},
            {[&] { return DelUserFromSnmpdConf(name); }, false},
            {[&] { return removeCreateUserEntry(name); }, false},
            {[&] { return DelUserFromSnmpUserConf_createUser(name); }, false},
            {[&] { return ModUserSnmpdConf(name, 1, 0); }, false},
            {[&] { return AddSNMPUserPwd(name, "newpass123", 1, 1, 1); }, true},
            {[&] { return AddSNMPUserPwd(name, "", 1, 0, 0); }, true},
        };
        for (const auto& op : operations) {
            const bool refused = op.is_add && subject.adds_refused;
            auto out = capture([&] { EXPECT_EQ(op.call(), refused ? -1 : 0); });
            EXPECT_EQ(out.out + out.err, refused ? "AddSNMPUserPwd: " + refusal : "");
            auto u = *read_file(users_file);
            auto s = *read_file(agent_store);
            EXPECT_NE(u.find(neighbour_users), std::string::npos) << u;
            // (A lone user line may have been given a block of its own.)
            for (const auto& line : lines_of(subject.others_users)) {
                // The line breaks on both sides demand the whole line, not a piece of a longer
                // one.
                EXPECT_NE(u.find("\n" + line + "\n"), std::string::npos) << line;
            }
            for (const auto& n : subject.neighbours) {
                EXPECT_NE(s.find(store_line(n, des)), std::string::npos) << n << "\n" << s;
            }
            EXPECT_NE(s.find(subject.others_store), std::string::npos);
        }
    }
}

// The underscore is what makes store_line use hex: a_ becomes 0x615f and a_b becomes 0x615f62. A
// comparison by prefix would delete both lines, so the whole token has to be compared.
TEST_F(Removal, HexPrefixPairsAreTold) {
    // The hex name of "a" (0x61) is a prefix of the hex name of "ab" (0x6162).
    write_file(agent_store, store_head + store_line("a_") + store_line("a_b") + store_tail);
    EXPECT_EQ(DelUserFromSnmpdConf("a_"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + store_line("a_b") + store_tail);
}

// The agent reads a hex name in either case (0x615F62 and 0X615F62 are a_b
// to it, tests/agent/FINDINGS.md), though it writes lower case only; quoted,
// "0x615f62" is the name of another user.
TEST_F(Removal, HexNamesAreReadInEitherCase) {
    // Puts another spelling of the hex name into a store line for a_b. The space in the search
    // text limits it to whole tokens, and since both spellings are 8 characters long the rest of
    // the line keeps its position.
    auto spelled = [](const std::string& hex, const std::string& priv) {
        std::string line = store_line("a_b", priv);
        for (size_t at = line.find("0x615f62 "); at != std::string::npos; at = line.find("0x615f62 ", at + 1)) {
            line.replace(at, 8, hex);
        }
        return line;
    };
    // One name is shorter than a_b, one longer, and the third is the quoted text 0x615f62, whose
    // letters equal the hex name of a_b but whose bytes do not.
    const std::string neighbours = store_line("a_", des) + store_line("a_bc", des) + store_line("0x615f62", des);
    write_file(agent_store, store_head + spelled("0x615F62", aes) + neighbours + spelled("0X615F62", aes) + store_tail);
    // Selector 0 turns AES into DES in both lines and must leave the spelling of the name as it
    // was: only the privacy field is rewritten.
    EXPECT_EQ(ModUserSnmpdConf("a_b", 1, 0), 0);
    EXPECT_EQ(read_file(agent_store),
              store_head + spelled("0x615F62", des) + neighbours + spelled("0X615F62", des) + store_tail);
    EXPECT_EQ(DelUserFromSnmpdConf("a_b"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + neighbours + store_tail);
}

// The agent reads a bare store token that starts with 0x or 0X as hex
// bytes, a quoted one as its text: the bytes decide whose line it is.
TEST_F(Removal, StoreTokensAreReadAsTheAgentReadsThem) {
    const std::string engine = "usmUser 1 3 0x80001f88807c0b1c5a2d0f6a6900000000 ";
    const std::string tail = " NULL .1.3.6.1.6.3.10.1.1.3 0x0a1b .1.3.6.1.6.3.10.1.2.4 0x0c0d \"\"\n";
    struct Case {
        const char* name;
        std::string line;
        bool belongs;
    };
    // 0x3078363132643632 spells the eight characters 0x612d62, so as a bare token it names the
    // user of that text, while bare 0x612d62 names a-b. Outside usmUser lines a hex or quoted
    // token can be a name, but a plain word cannot. The keyword usmUser itself is matched in any
    // case.
    const Case cases[] = {
        {"a-b", engine + "0x612d62 0x612d62" + tail, true},
        {"a-b", engine + "0X612D62 0X612D62" + tail, true},
        {"a-b", engine + "\"0x612d62\" \"0x612d62\"" + tail, false},
        {"0x612d62", engine + "\"0x612d62\" \"0x612d62\"" + tail, true},
        {"0x612d62", engine + "0x612d62 0x612d62" + tail, false},
        {"0x612d62", engine + "0x3078363132643632 0x3078363132643632" + tail, true},
        {"ab", engine + "ab ab" + tail, true},
        {"0x6", engine + "0x6 0x6" + tail, false},  // odd digits read as nothing
        {"0xzz", engine + "0xzz 0xzz" + tail, false},
        {"a-b", "vacmFoo 0x612d62\n", true},
        {"0x612d62", "vacmFoo 0x612d62\n", false},
        {"0x612d62", "vacmFoo \"0x612d62\"\n", true},
        {"ab", "vacmFoo ab\n", false},  // bare words elsewhere are values, not names
        {"a-b", "USMUSER 1 3 0x80 0x612d62 0x612d62" + tail, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.line);
        write_file(agent_store, store_head + c.line + store_tail);
        // The result is 0 whether or not the line belongs to the user, so only the file's text
        // tells the two outcomes apart.
        EXPECT_EQ(DelUserFromSnmpdConf(c.name), 0);
        EXPECT_EQ(read_file(agent_store), store_head + (c.belongs ? "" : c.line) + store_tail);
    }
}

// The agent reads createUser, group, view, access, rouser and rwuser in any
// case; names of users, groups and views are its own, byte for byte.
TEST_F(Removal, DirectiveKeywordsAreMatchedInAnyCase) {
    const std::string bob = "\nCreateUser bob SHA bobpass12 AES\n"
                            "\nGroup incremental USM bob\n"
                            "VIEW new_view included .1\n"
                            "View new_view excluded .1.3.6.1.2.1.1.1\n"
                            "view new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n"
                            "Access incremental \"\" usm priv exact new_view new_view none\n"
                            "RWUser bob priv\n";
    const std::string others = "\ncreateuser Bob SHA otherpass1 AES\n"
                               "group Incremental usm bob\n"
                               "rouser BOB priv .1.3.6.1.2.1.1\n";  // not a lone line the view upgrade takes up
    write_file(users_file, bob + others);
    write_file(agent_store, store_head + store_line("bob") + store_tail);
    EXPECT_EQ(SNMPDelUser("bob"), 0);
    EXPECT_EQ(read_file(users_file), shared_head + "\nCreateUser bob SHA bobpass12 AES\n\n" + others);
    EXPECT_EQ(read_file(agent_store), store_head + store_tail);
    EXPECT_EQ(removeCreateUserEntry("bob"), 0);
    EXPECT_EQ(read_file(users_file), shared_head + "\n\n" + others);

    write_file(users_file, "\nCREATEUSER bob SHA bobpass12 AES\n" + others);
    EXPECT_EQ(DelUserFromSnmpUserConf_createUser("bob"), 0);
    EXPECT_EQ(read_file(users_file), "\n" + others);
}

// The user 3 has the same name as the number in the third field of a usmUser line. Deleting that
// user must leave alice's line, which has a 3 there too, so names are compared only in the name
// fields.
TEST_F(Removal, NamesThatLookLikeOtherFieldsMatchOnlyTheNameFields) {
    write_file(agent_store, store_head + store_line("alice") + store_line("3") + store_tail);
    for (const char* name : {"1", "NULL", "usmUser", "engineBoots"}) {
        EXPECT_EQ(DelUserFromSnmpdConf(name), 0);
    }
    EXPECT_EQ(read_file(agent_store), store_head + store_line("alice") + store_line("3") + store_tail);
    EXPECT_EQ(DelUserFromSnmpdConf("3"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + store_line("alice") + store_tail);
}

// Selector 0 switches to DES and 1 to AES, unlike the privacy codes of the add functions, where 1
// is DES and 2 is AES. Other values, here 2 and 7, switch nothing. The line without a privacy
// protocol is dropped under each selector, and bob_1 keeps DES throughout.
TEST_F(Removal, PrivacySwitchTable) {
    const std::string neither = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL .1.3.6.1.6.3.10.1.1.3 0x12 .1.3.6.1.6.3.10.1.2.1 \"\" \"\"\n";
    // The DES OID stands here in the authentication field, where it does not belong, and AES in
    // the privacy field. Selector 0 gives both_des, while selector 1 must not touch the first OID.
    const std::string both = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL " + des + " 0x12 " + aes + " 0x34 \"\"\n";
    const std::string both_des = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL " + des + " 0x12 " + des + " 0x34 \"\"\n";
    const std::string input = store_head + store_line("alice", des) + store_line("alice", aes) + both + neither +
                              store_line("bob_1", des) + store_tail;
    struct Case {
        int selector;
        std::string expected;
    };
    const Case cases[] = {
        {0, store_head + store_line("alice", des) + store_line("alice", des) + both_des + store_line("bob_1", des) + store_tail},
        // Only the privacy field is the privacy protocol.
        {1, store_head + store_line("alice", aes) + store_line("alice", aes) + both + store_line("bob_1", des) + store_tail},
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

// A switch drops a store line whose key cannot serve the new protocol, and a
// line without privacy protocol whatever the selector: the agent then derives
// the keys from the createUser directive. Without one that line holds the
// user's only keys, and every path that would drop it refuses instead.
TEST_F(Removal, PrivacySwitchNeverDropsTheOnlyKeys) {
    const std::string aes192 = ".1.3.6.1.4.1.14832.1.3", aes256 = ".1.3.6.1.4.1.14832.1.4";
    const std::string no_priv = ".1.3.6.1.6.3.10.1.2.1";
    struct Stored {
        std::string oid;
        size_t key_length;  // 0: no privacy protocol
    };
    const Stored stored[] = {{des, 16}, {aes, 16}, {aes192, 24}, {aes256, 32}, {no_priv, 0}};
    // Selector: the OID it asks for and its key length; none for 2 and values out of range.
    const std::map<int, Stored> wanted = {{0, {des, 16}}, {1, {aes, 16}}, {3, {aes192, 24}}, {4, {aes256, 32}}};
    const std::string bob = bob_directive + bob_block;
    for (const auto& s : stored) {
        for (int selector : {0, 1, 2, 3, 4, -1, 9}) {
            for (bool with_directive : {true, false}) {
                SCOPED_TRACE(s.oid + " selector " + std::to_string(selector) +
                             (with_directive ? " with directive" : " without directive"));
                auto w = wanted.find(selector);
                std::string after = store_line("alice", s.oid);  // kept as it is
                bool drops = s.key_length == 0;
                if (!drops && w != wanted.end() && w->second.oid != s.oid) {
                    drops = w->second.key_length > s.key_length;
                    after = store_line("alice", w->second.oid);
                }
                if (drops) {
                    after.clear();
                }
                const bool refused = drops && !with_directive;
                const std::string message =
                    !refused ? ""
                    : s.key_length == 0
                        ? "%s: the change would drop the only keys the agent holds for the user; it needs a password\n"
                        : "%s: the agent holds no key long enough for this privacy protocol; changing to it needs a password\n";
                auto expect_line = [&](const char* operation) {
                    std::string line = message;
                    if (!line.empty()) {
                        line.replace(0, 2, operation);
                    }
                    return line;
                };

                // The store's switch on its own, and the change without a
                // password (where the selector is one it takes).
                for (bool through_change : {false, true}) {
                    if (through_change && selector != 2 && w == wanted.end()) {
                        continue;
                    }
                    write_file(users_file, (with_directive ? alice_directive : std::string()) + alice_block + bob);
                    write_file(agent_store,
                               store_head + store_line("alice", s.oid) + store_line("bob_1", des) + store_tail);
                    auto before = snapshot();
                    const char* operation = through_change ? "AddSNMPUserPwd" : "ModUserSnmpdConf";
                    auto out = capture([&] {
                        int result = through_change ? AddSNMPUserPwd("alice", "", 1, selector, 1)
                                                    : ModUserSnmpdConf("alice", 1, selector);
                        EXPECT_EQ(result, refused ? -1 : 0) << operation;
                    });
                    EXPECT_EQ(out.out, expect_line(operation));
                    if (refused) {
                        EXPECT_EQ(snapshot(), before) << operation;
                        continue;
                    }
                    EXPECT_EQ(read_file(agent_store),
                              store_head + after + store_line("bob_1", des) + store_tail) << operation;
                }
            }
        }
    }
}

TEST_F(Removal, LongLinesAreHandledWhole) {
    // The word alice comes after 5000 other characters. If the line were read in pieces, its end
    // could be taken for a line of its own, and part of bob's line would be lost.
    const std::string long_neighbour = "usmUser 1 3 0x80 \"bob\" \"bob\" NULL " + std::string(5000, 'x') + " alice\n";
    // Here the privacy OID lies beyond the long field, so the switch works only if the line is
    // split into fields as a whole.
    const std::string long_alice = "usmUser 1 3 0x80 \"alice\" \"alice\" NULL .1.3.6.1.6.3.10.1.1.3 " + std::string(5000, 'y') + " " + des + "\n";
    write_file(agent_store, store_head + long_alice + long_neighbour + store_tail);
    EXPECT_EQ(ModUserSnmpdConf("alice", 1, 1), 0);
    std::string switched = long_alice;
    // The DES OID occurs once in this line, so replacing the first hit gives exactly the text that
    // the switch has to produce.
    switched.replace(switched.find(des), des.size(), aes);
    EXPECT_EQ(read_file(agent_store), store_head + switched + long_neighbour + store_tail);
    EXPECT_EQ(DelUserFromSnmpdConf("alice"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + long_neighbour + store_tail) << "no fragment left";
}

}  // namespace
