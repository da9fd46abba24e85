// SPDX-License-Identifier: Apache-2.0
// Deleting a user, erasing it for good, and users whose names are close.
#include <algorithm>
#include <functional>
#include <sstream>

#include "agent_fixture.hpp"
#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

using Delete = AgentTest;

TEST_F(Delete, DeletedUserIsRefusedAfterReloadAndTheOthersAreServed) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 2, md5, des), 0);
    ASSERT_EQ(SNMPAddUser("carol", "carolpass1", 1, sha, no_priv), 0);
    start_snmp();
    const Client alice = client_for("alice", "alicepass1", sha, aes);
    ASSERT_TRUE(reads_sys_name(alice));

    ASSERT_EQ(SNMPDelUser("alice"), 0);
    reload_snmp();
    EXPECT_EQ(alice.get(sys_name), (Reply{2, authorization_error}));
    EXPECT_EQ(alice.set(sys_contact, "x"), (Reply{2, set_authorization_error}));
    EXPECT_TRUE(sets_sys_contact(client_for("bob", "bobpass123", md5, des), "bob"));
    EXPECT_TRUE(reads_sys_name(client_for("carol", "carolpass1", sha, no_priv)));

    // The agent still knows alice and re-creates her at every start; she
    // stays refused.
    stop_snmp();
    start_snmp();
    EXPECT_EQ(alice.get(sys_name), (Reply{2, authorization_error}));
    EXPECT_TRUE(reads_sys_name(client_for("bob", "bobpass123", md5, des)));
}

TEST_F(Delete, FullEraseForgetsTheUser) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 2, sha, aes), 0);
    start_snmp();
    ASSERT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));

    EXPECT_TRUE(erase_user("alice"));
    EXPECT_EQ(client_for("alice", "alicepass1", sha, aes).get(sys_name), (Reply{1, unknown_user}));
    EXPECT_TRUE(reads_sys_name(client_for("bob", "bobpass123", sha, aes)));
    EXPECT_EQ(files_holding("/conf", "alicepass1"), std::vector<std::string>{});
    EXPECT_EQ(files_holding("/conf", "alice"), std::vector<std::string>{});
    EXPECT_EQ(files_holding("/var", "alicepass1"), std::vector<std::string>{})
        << "the README promises the password gone from every file";
}

// The usual life: a user is deleted (and the agent reloaded), and later the
// operator erases it for good with the same calls.
TEST_F(Delete, FullEraseOfAUserDeletedEarlier) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 2, sha, aes), 0);
    start_snmp();
    ASSERT_EQ(SNMPDelUser("alice"), 0);
    reload_snmp();
    ASSERT_EQ(client_for("alice", "alicepass1", sha, aes).get(sys_name), (Reply{2, authorization_error}));

    EXPECT_TRUE(erase_user("alice"));
    EXPECT_EQ(client_for("alice", "alicepass1", sha, aes).get(sys_name), (Reply{1, unknown_user}));
    EXPECT_TRUE(reads_sys_name(client_for("bob", "bobpass123", sha, aes)));
}

// The agent's form of a user line names a security model ("-s usm"); alone
// it grants the user reading, at the end of a block it is the block's end.
// The block removal takes both for the user's own, and the agent then
// refuses them while bob, added after them, is still served.
TEST_F(Delete, UserLinesWithASecurityModelAreRemoved) {
    harness::write_file(harness::users_file,
                        "\ncreateUser alice SHA alicepass1 AES\nrouser -s usm alice priv\n"
                        "\ncreateUser carol SHA carolpass1 AES\n"
                        "group incremental usm carol\n"
                        "view new_view included .1\n"
                        "access incremental \"\" usm priv exact new_view new_view none\n"
                        "rwuser -s usm carol priv\n");
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 2, sha, aes), 0);
    start_snmp();
    const Client users[] = {client_for("alice", "alicepass1", sha, aes), client_for("carol", "carolpass1", sha, aes)};
    for (const auto& user : users) {
        ASSERT_TRUE(reads_sys_name(user)) << user.user;
        EXPECT_EQ(DelUserFromSnmpUserConf(user.user.c_str()), 0) << user.user;
    }
    reload_snmp();
    for (const auto& user : users) {
        EXPECT_EQ(user.get(sys_name), (Reply{2, authorization_error})) << user.user;
    }
    EXPECT_TRUE(reads_sys_name(client_for("bob", "bobpass123", sha, aes)));
}

// Every operation on a user, each followed by what the documentation asks
// for; users whose names begin, contain or extend its name, or whose hex
// name is its very text, are never touched.
using Neighbours = AgentTest;

struct Neighbour {
    const char* name;
    int access, auth, priv;
};

void operations_leave_neighbours_alone(const char* subject, const std::vector<Neighbour>& neighbours) {
    for (const auto& n : neighbours) {
        ASSERT_EQ(SNMPAddUser(n.name, "neighbour-pass", n.access, n.auth, static_cast<uint8_t>(n.priv)), 0);
    }
    ASSERT_EQ(SNMPAddUser(subject, "alicepass1", 1, sha, aes), 0);
    start_snmp();
    const std::string subject_field = " " + fixture::name_field(subject) + " ";
    auto store_lines_of_neighbours = [&] {
        std::istringstream in(harness::read_file(harness::agent_store).value_or(""));
        std::string kept;
        for (std::string line; std::getline(in, line);) {
            // Without the last field (usmUserPublic): the agent writes an
            // empty one as "" or as 0x from one save to the next.
            if (line.rfind("usmUser ", 0) == 0 && line.find(subject_field) == std::string::npos) {
                kept += line.substr(0, line.rfind(' ')) + "\n";
            }
        }
        return kept;
    };
    const std::string neighbours_stored = store_lines_of_neighbours();
    ASSERT_EQ(std::count(neighbours_stored.begin(), neighbours_stored.end(), '\n'),
              static_cast<long>(neighbours.size()))
        << neighbours_stored;

    struct Operation {
        const char* what;
        std::function<void()> run;
    };
    const Operation operations[] = {
        {"change to DES and read-write",
         [&] {
             EXPECT_EQ(SNMPAddUser(subject, "", 2, sha, des), 0);
             reload_snmp();
         }},
        {"add again with a new password",
         [&] {
             EXPECT_EQ(SNMPAddUser(subject, "alicepass2", 1, md5, aes), 0);
             reload_snmp();
         }},
        {"delete",
         [&] {
             EXPECT_EQ(SNMPDelUser(subject), 0);
             reload_snmp();
         }},
        {"erase",
         [&] {
             EXPECT_TRUE(erase_user(subject));
         }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.what);
        op.run();
        for (const auto& n : neighbours) {
            SCOPED_TRACE(n.name);
            const Client client = client_for(n.name, "neighbour-pass", n.auth, n.priv);
            EXPECT_TRUE(reads_sys_name(client));
            if (n.access == 2) {
                EXPECT_TRUE(sets_sys_contact(client, n.name));
            } else {
                EXPECT_EQ(client.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
            }
        }
    }
    EXPECT_EQ(client_for(subject, "alicepass2", md5, aes).get(sys_name), (Reply{1, unknown_user}));
    stop_snmp();
    EXPECT_EQ(store_lines_of_neighbours(), neighbours_stored);
}

TEST_F(Neighbours, OperationsOnAUserLeaveUsersWithCloseNamesAlone) {
    // alice-2 is stored under its hex name, the others quoted.
    operations_leave_neighbours_alone(
        "alice", {{"al", 1, sha, aes}, {"alice2", 2, md5, aes}, {"xalice", 1, sha, aes}, {"alice-2", 2, sha, aes}});
}

// The agent stores "a-b" as 0x612d62 and "0x612d62" as "0x612d62".
TEST_F(Neighbours, OperationsOnAHexLookingNameLeaveTheUserItSpells) {
    operations_leave_neighbours_alone("0x612d62", {{"a-b", 2, sha, aes}});
}

}  // namespace
