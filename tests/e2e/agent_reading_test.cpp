// SPDX-License-Identifier: Apache-2.0
// The agent's files as the agent reads them: directives written with their
// keywords in another case, and a users file kept behind a symbolic link.
// In both, an erase leaves the user unknown to the agent and its password in
// no file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent_fixture.hpp"
#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

using AgentReading = AgentTest;

// net-snmp's config reader compares keywords with strcasecmp: it obeys these
// lines as it obeys the library's own.
TEST_F(AgentReading, DirectivesWithKeywordsInAnyCaseAreErased) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    harness::write_file(harness::users_file,
                        *harness::read_file(harness::users_file) +
                            "\nCreateUser bob SHA bobpass12 AES\n"
                            "\nGroup incremental usm bob\n"
                            "View new_view included .1\n"
                            "VIEW new_view excluded .1.3.6.1.2.1.1.1\n"
                            "view new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n"
                            "Access incremental \"\" usm priv exact new_view new_view none\n"
                            "RWUser bob priv\n");
    start_snmp();
    const Client bob = client_for("bob", "bobpass12", sha, aes);
    ASSERT_TRUE(sets_sys_contact(bob, "bob"));

    EXPECT_EQ(SNMPDelUser("bob"), 0);
    reload_snmp();
    EXPECT_EQ(bob.get(sys_name), (Reply{2, authorization_error}));

    EXPECT_TRUE(erase_user("bob"));
    EXPECT_EQ(bob.get(sys_name), (Reply{1, unknown_user}));
    EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
    EXPECT_EQ(files_holding("/conf", "bobpass12"), std::vector<std::string>{});
    EXPECT_EQ(files_holding("/var", "bobpass12"), std::vector<std::string>{});
}

// A controller that keeps the users file on a persistent partition and links
// it from /conf: the erase replaces the file behind the link.
TEST_F(AgentReading, EraseThroughALinkedUsersFileLeavesNoSecret) {
    ASSERT_EQ(chmod("/conf", 0755), 0);
    ASSERT_EQ(mkdir("/conf/persist", 0755), 0);
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass12", 2, md5, des), 0);
    std::filesystem::rename(harness::users_file, "/conf/persist/snmp_users.conf");
    ASSERT_EQ(symlink("/conf/persist/snmp_users.conf", harness::users_file), 0);
    start_snmp();
    const Client bob = client_for("bob", "bobpass12", md5, des);
    ASSERT_TRUE(reads_sys_name(bob));

    EXPECT_TRUE(erase_user("bob"));
    EXPECT_EQ(bob.get(sys_name), (Reply{1, unknown_user}));
    EXPECT_TRUE(sets_sys_contact(client_for("alice", "alicepass1", sha, aes), "alice"));
    EXPECT_TRUE(std::filesystem::is_symlink(harness::users_file));
    EXPECT_EQ(files_holding("/conf", "bobpass12"), std::vector<std::string>{});
    EXPECT_EQ(files_holding("/var", "bobpass12"), std::vector<std::string>{});

    // The agent still reads alice through the link after a restart.
    stop_snmp();
    start_snmp();
    EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
}

}  // namespace
