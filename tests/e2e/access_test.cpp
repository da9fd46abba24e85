// SPDX-License-Identifier: Apache-2.0
// What an added user can do: authenticate with the protocols it was added
// with, see the view, and read or write as its access says.
#include <sstream>

#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

// Checks against a running agent what a user can do once it is in the users file. Each test adds
// users through the library or writes their directives by hand, starts the agent, builds a Client
// with matching protocols and password, and compares exit status and output with the expected
// Reply. Users go in before start_snmp(); one test also adds a user under a running agent and has
// to call SNMPApplyUsers() for it. The table of protocol pairs drives the parameterised suite,
// while the other tests put several users side by side on the same fixture, which stops the agent
// afterwards.
struct Row {
    const char* name;
    int auth, priv;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name;
// without it a parameter would show up as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Every protocol pair SNMPAddUser accepts.
const Row rows[] = {
    {"md5_des", md5, des},      {"md5_aes", md5, aes},          {"sha_des", sha, des},
    {"sha_aes", sha, aes},      {"none", no_auth, no_priv},     {"sha_nopriv", sha, no_priv},
    {"md5_nopriv", md5, no_priv},
};

// The parameter interface adds GetParam() to the agent fixture, so SetUp and TearDown run for each
// row and the agent is started anew with that row's two users.
class ProtocolRow : public AgentTest, public testing::WithParamInterface<Row> {};

// One read-only and one read-write user of the row, as a manager sees them.
TEST_P(ProtocolRow, MatchingClientIsServedAndOthersAreRefused) {
    const Row row = GetParam();
    const std::string ro = std::string(row.name) + "_ro", rw = std::string(row.name) + "_rw";
    // Access 1 is read-only and 2 is read-write. The row without authentication passes a password
    // too, which client_for() then leaves out of the client.
    ASSERT_EQ(SNMPAddUser(ro.c_str(), "ro-pass-1", 1, row.auth, static_cast<uint8_t>(row.priv)), 0);
    ASSERT_EQ(SNMPAddUser(rw.c_str(), "rw-pass-1", 2, row.auth, static_cast<uint8_t>(row.priv)), 0);
    start_snmp();

    // The first element fixes the list's type as a tuple of string, const char* and bool; the
    // second can then be a plain braced list.
    for (const auto& [user, password, writes] : {std::tuple{ro, "ro-pass-1", false}, {rw, "rw-pass-1", true}}) {
        SCOPED_TRACE(user);
        const Client client = client_for(user, password, row.auth, row.priv);
        EXPECT_TRUE(reads_sys_name(client));
        // The view hides sysDescr, yet the status is 0: SNMPv3 returns a missing object as a value
        // in a successful reply, not as an error.
        EXPECT_EQ(client.get(sys_descr), (Reply{0, no_such_sys_descr}));
        if (writes) {
            EXPECT_TRUE(sets_sys_contact(client, "set by " + user));
        } else {
            EXPECT_EQ(client.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
        }
        if (row.auth == no_auth) {
            continue;  // no password to get wrong, no lower level
        }
        // The two refusals differ in status: a wrong password fails authentication and gives 1,
        // while a level below the user's own is turned down by access control and gives 2.
        EXPECT_EQ(client.with_password("wrong-pass").get(sys_name), (Reply{1, auth_failure}));
        EXPECT_EQ(client.at_level("noAuthNoPriv").get(sys_name), (Reply{2, authorization_error}));
        // For a row without privacy authNoPriv is the user's own level, where the request is
        // served, so the check would fail.
        if (row.priv != no_priv) {
            EXPECT_EQ(client.at_level("authNoPriv").get(sys_name), (Reply{2, authorization_error}));
        }
    }
}

// The lambda ends each test's name with the row's name, such as md5_des. GoogleTest wants these
// unique and made of letters, digits and underscores, which binds new rows as well.
INSTANTIATE_TEST_SUITE_P(Add, ProtocolRow, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

using Access = AgentTest;

// A controller has users of several levels at once: the level each was added
// with must still hold for it.
TEST_F(Access, EachUserKeepsItsLevelBesideUsersOfLowerLevels) {
    struct User {
        const char* name;
        int access, auth, priv;
    };
    const User users[] = {
        {"rw_priv", 2, sha, aes}, {"rw_auth", 2, sha, no_priv}, {"rw_none", 2, no_auth, no_priv},
        {"ro_priv", 1, sha, aes}, {"ro_auth", 1, sha, no_priv}, {"ro_none", 1, no_auth, no_priv},
    };
    for (const auto& u : users) {
        ASSERT_EQ(SNMPAddUser(u.name, "some-pass1", u.access, u.auth, static_cast<uint8_t>(u.priv)), 0);
    }
    start_snmp();
    for (const auto& u : users) {
        SCOPED_TRACE(u.name);
        const Client client = client_for(u.name, "some-pass1", u.auth, u.priv);
        EXPECT_TRUE(reads_sys_name(client));
        // Holds the levels beneath the user's own: rw_priv gets both, rw_auth gets noAuthNoPriv,
        // and rw_none gets an empty list, so the loop below does nothing for it.
        std::vector<std::string> lower;
        if (u.priv != no_priv) {
            lower.push_back("authNoPriv");
        }
        if (u.auth != no_auth) {
            lower.push_back("noAuthNoPriv");
        }
        for (const auto& level : lower) {
            SCOPED_TRACE(level);
            EXPECT_EQ(client.at_level(level).get(sys_name), (Reply{2, authorization_error}));
            // A read-only user's set is refused at its own level too, so trying it here would say
            // nothing about the level.
            if (u.access == 2) {
                EXPECT_EQ(client.at_level(level).set(sys_contact, "x"), (Reply{2, set_authorization_error}));
            }
        }
    }
}

// Blocks an earlier build or a hand wrote put users of lower levels into the
// groups named for level priv, with access lines of the users' own levels:
// an unrelated add and its apply leave each of them getting in as before.
TEST_F(Access, OlderBlocksOfLowerLevelsInSharedGroupsStillGetInAfterAnUnrelatedAdd) {
    harness::write_file(harness::users_file,
                        "\ncreateUser nora\n"
                        "\ngroup incremental usm nora\nview new_view included .1\n"
                        "access incremental \"\" usm noauth exact new_view new_view none\nrwuser nora noauth\n"
                        "\ncreateUser ann SHA annpass123\n"
                        "\ngroup incremental_ro usm ann\nview new_view included .1\n"
                        "access incremental_ro \"\" usm auth exact new_view none none\nrouser ann auth\n");
    start_snmp();
    // The protocols follow the createUser lines above: nora has none, so her empty password goes
    // unused, and ann has SHA without privacy.
    const Client nora = client_for("nora", "", no_auth, no_priv), ann = client_for("ann", "annpass123", sha, no_priv);
    // These reads set the baseline: unless both users get in before the add, a later refusal could
    // not be put down to it.
    ASSERT_TRUE(reads_sys_name(nora));
    ASSERT_TRUE(reads_sys_name(ann));

    ASSERT_EQ(SNMPAddUser("carol", "carolpass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_TRUE(reads_sys_name(nora));
    EXPECT_TRUE(sets_sys_contact(nora, "set by nora"));
    EXPECT_TRUE(reads_sys_name(ann));
    EXPECT_EQ(ann.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
    EXPECT_TRUE(reads_sys_name(client_for("carol", "carolpass1", sha, aes)));
}

TEST_F(Access, ViewHidesSysDescrAndTheProcessTableAndShowsTheRest) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 1, md5, des), 0);
    start_snmp();
    const Client clients[] = {client_for("alice", "alicepass1", sha, aes), client_for("bob", "bobpass123", md5, des)};
    for (const Client& client : clients) {
        SCOPED_TRACE(client.user);
        EXPECT_EQ(client.get(sys_descr), (Reply{0, no_such_sys_descr}));
        // When a walk finds nothing below its root, snmpwalk asks for the root itself, hence one
        // line of output and status 0 instead of an empty reply.
        EXPECT_EQ(client.walk(process_names),
                  (Reply{0, process_names + " = No Such Object available on this agent at this OID\n"}));

        Reply all = client.walk(".1");
        ASSERT_EQ(all.status, 0) << all.text;
        int lines = 0, process_table = 0;
        std::istringstream in(all.text);
        for (std::string line; std::getline(in, line); ++lines) {
            // Here rfind with position 0 tests whether the line starts with the OID, which works
            // because the clients print OIDs as numbers (-On). The dot added on the next line
            // stops a longer last number with the same leading digits from matching.
            EXPECT_NE(line.rfind(sys_descr, 0), 0u) << line;
            EXPECT_NE(line.rfind(process_names + ".", 0), 0u) << line;
            process_table += line.rfind(".1.3.6.1.2.1.25.4.2.1.", 0) == 0 ? 1 : 0;
        }
        EXPECT_NE(all.text.find(sys_name_line), std::string::npos);
        EXPECT_EQ(all.text.rfind(".1.3.6.1.2.1.1.2.0 = OID: ", 0), 0u) << "sysObjectID.0 comes first";
        EXPECT_EQ(process_table, 0) << "no column of the process table: paths and parameters hold secrets";
        // The checks in the loop pass on empty output, so this lower bound shows that the walk did
        // return the rest of the tree.
        EXPECT_GT(lines, 500) << all.text;
    }
}

TEST_F(Access, ReadOnlyUserCannotSetBesideReadWriteUsers) {
    ASSERT_EQ(SNMPAddUser("writer1", "writer1pass", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("reader", "readerpass", 1, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("writer2", "writer2pass", 2, sha, aes), 0);
    start_snmp();
    const Client reader = client_for("reader", "readerpass", sha, aes);
    const std::string sys_location = ".1.3.6.1.2.1.1.6.0";
    EXPECT_EQ(reader.set(sys_contact, "reader"), (Reply{2, no_access(sys_contact)}));
    EXPECT_EQ(reader.set(sys_location, "reader"), (Reply{2, no_access(sys_location)}));
    EXPECT_TRUE(sets_sys_contact(client_for("writer1", "writer1pass", sha, aes), "writer1"));
    EXPECT_TRUE(sets_sys_contact(client_for("writer2", "writer2pass", sha, aes), "writer2"));
    // The reader sees the value stored last: writer2's set replaced writer1's.
    EXPECT_EQ(reader.get(sys_contact), (Reply{0, sys_contact + " = STRING: \"writer2\"\n"}));
}

// An access selector outside the table writes the directive alone: the agent
// knows the user, and grants it nothing.
TEST_F(Access, UserWithoutAccessIsKnownAndGrantedNothing) {
    ASSERT_EQ(AddSNMPUserPwd("nobody", "nobodypass", SNMP_SELECT_AUTH_SHA, SNMP_SELECT_PRIV_AES, 7), 0);
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    start_snmp();
    const Client nobody = client_for("nobody", "nobodypass", sha, aes);
    EXPECT_EQ(nobody.get(sys_name), (Reply{2, authorization_error}));
    EXPECT_EQ(nobody.set(sys_contact, "x"), (Reply{2, set_authorization_error}));
    // A wrong password brings a different error from the right one, which shows that the agent
    // holds keys for this user and that the refusals above come from access control.
    EXPECT_EQ(nobody.with_password("wrong-pass").get(sys_name), (Reply{1, auth_failure}));
    EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
}

}  // namespace
