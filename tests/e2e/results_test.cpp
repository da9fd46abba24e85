// SPDX-License-Identifier: Apache-2.0
// The service results, the agent's status and the user list against the
// real agent: what the init script says, and the store as the agent writes it.
#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

using Results = AgentTest;

std::vector<SNMPUserRecord> listed() {
    SNMPUserRecord users[8];
    uint32_t count = 0;
    EXPECT_EQ(SNMPListUsers(users, 8, &count), 0);
    return std::vector<SNMPUserRecord>(users, users + count);
}

TEST_F(Results, ServiceResultsStatusAndTheListFollowTheAgent) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("a-b", "abpass1234", 1, md5, des), 0);

    EXPECT_EQ(status_snmp(), 3) << "LSB: not running";
    auto out = harness::capture([] { EXPECT_EQ(reload_snmp(), -1); });
    EXPECT_EQ(out.out, "reload_snmp: /etc/init.d/netsnmp reload exited 7: netsnmp: snmpd not running\n");
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_AGENT);

    ASSERT_EQ(start_snmp(), 0);
    EXPECT_EQ(status_snmp(), 0);
    EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
    EXPECT_EQ(reload_snmp(), 0);

    // At its stop the agent writes both users into its store, a-b in hex.
    ASSERT_EQ(stop_snmp(), 0);
    EXPECT_EQ(stop_snmp(), 0) << "a stop of a stopped agent succeeds, as the script says";
    auto users = listed();
    ASSERT_EQ(users.size(), 2u);
    for (const auto& u : users) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(u.flags, SNMP_USER_HAS_DIRECTIVE | SNMP_USER_HAS_ACCESS | SNMP_USER_IN_STORE |
                               SNMP_USER_HAS_SETTINGS)
            << "every file agrees";
    }
    EXPECT_STREQ(users[0].name, "a-b") << "sorted by name";
    EXPECT_EQ(users[0].auth, SNMP_AUTH_MD5);
    EXPECT_EQ(users[0].priv, SNMP_PRIV_DES);
}

}  // namespace
