// SPDX-License-Identifier: Apache-2.0
// What a user cannot do over SNMP: make users of its own, or give anyone
// rights, through the agent's own user and access tables; nor read them.
#include "agent_session.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

// The agent's tables that no user's view may hold.
const char* const own_tables[] = {".1.3.6.1.6.3.12", ".1.3.6.1.6.3.13", ".1.3.6.1.6.3.15",
                                  ".1.3.6.1.6.3.16", ".1.3.6.1.6.3.18"};

// An older build's block of a read-write user: its view lines leave out
// only sysDescr and the process names.
const std::string older_block =
    "\ncreateUser olduser SHA olduserpass AES\n"
    "\ngroup incremental usm olduser\n"
    "view new_view included .1\n"
    "view new_view excluded .1.3.6.1.2.1.1.1\n"
    "view new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n"
    "access incremental \"\" usm priv exact new_view new_view none\n"
    "rwuser olduser priv\n"
    // and what its change without a password left of another user: the agent
    // puts carl in a group of his own with the whole tree as his view.
    "\ncreateUser carl SHA carlpass12 AES\n"
    "rwuser carl priv\n";

std::vector<std::string> manager_argv(const char* tool, const std::string& user, const std::string& password) {
    return {tool, "-v3", "-t", "1", "-r", "0", "-On", "-l", "authPriv", "-u", user, "-a", "SHA", "-A",
            password, "-x", "AES", "-X", password, "127.0.0.1"};
}

// What a client prints when the access control refuses its set of an object
// under `table` (snmpusm exits 0 on it, so the text is what counts).
testing::AssertionResult refused_in(const Reply& reply, const std::string& table) {
    const std::string head = "Error in packet.\nReason: noAccess\nFailed object: " + table + ".";
    if (reply.text.rfind(head, 0) == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "not refused: exit " << reply.status << ", output:\n" << reply.text;
}

// The three steps that made a hidden second user of a read-write account:
// clone a user, give the clone a password, put it in the read-write group.
void try_to_make_ghost(const std::string& user, const std::string& password) {
    SCOPED_TRACE("as " + user);
    auto create = manager_argv("snmpusm", user, password);
    create.insert(create.end(), {"create", "ghost", user});
    EXPECT_TRUE(refused_in(run(create), ".1.3.6.1.6.3.15"));

    auto passwd = manager_argv("snmpusm", user, password);
    passwd.insert(passwd.end(), {"-Ca", "-Cx", "passwd", password, "ghostpass1", "ghost"});
    EXPECT_TRUE(refused_in(run(passwd), ".1.3.6.1.6.3.15"));

    auto group = manager_argv("snmpvacm", user, password);
    group.insert(group.end(), {"createSec2Group", "3", "ghost", "incremental"});
    Reply grouped = run(group);
    EXPECT_TRUE(refused_in(grouped, ".1.3.6.1.6.3.16"));
    EXPECT_EQ(grouped.status, 2);
}

testing::AssertionResult ghost_stays_out() {
    Reply reply = client_for("ghost", "ghostpass1", sha, aes).get(sys_name);
    if (reply == Reply{1, unknown_user}) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "ghost: exit " << reply.status << ", output:\n" << reply.text;
}

// The user reads what its view shows and nothing of the agent's own tables.
void sees_its_view(const Client& client) {
    SCOPED_TRACE("view of " + client.user);
    EXPECT_TRUE(reads_sys_name(client));
    EXPECT_EQ(client.get(sys_descr), (Reply{0, no_such_sys_descr}));
    EXPECT_EQ(client.walk(process_names),
              (Reply{0, process_names + " = No Such Object available on this agent at this OID\n"}));
    for (const std::string table : own_tables) {
        Reply walked = client.walk(table);
        EXPECT_EQ(walked.status, 0) << walked.text;
        EXPECT_EQ(walked.text.find(table + "."), std::string::npos) << table << ":\n" << walked.text;
    }
}

using Rights = AgentTest;

TEST_F(Rights, UsersCannotMakeUsersOrGrantAccessOverSnmp) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 1, sha, aes), 0);
    start_snmp();
    const Client alice = client_for("alice", "alicepass1", sha, aes);
    const Client bob = client_for("bob", "bobpass123", sha, aes);

    try_to_make_ghost("alice", "alicepass1");
    try_to_make_ghost("bob", "bobpass123");
    EXPECT_TRUE(ghost_stays_out());

    EXPECT_TRUE(sets_sys_contact(alice, "set by alice"));
    EXPECT_EQ(bob.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
    sees_its_view(alice);
    sees_its_view(bob);

    // The agent stores what it holds at the stop: no ghost.
    stop_snmp();
    EXPECT_EQ(files_holding("/conf", "ghost"), std::vector<std::string>{});
    start_snmp();
    EXPECT_TRUE(ghost_stays_out());
    EXPECT_TRUE(reads_sys_name(alice));
}

// A ghost that an older build let in lives in the agent's store alone: a
// usmUser line (here alice's keys under its name) and a vacmGroup row. The
// full erase removes it like any user.
TEST_F(Rights, EraseRemovesAUserMadeOverSnmp) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    start_snmp();
    stop_snmp();
    std::string store = *harness::read_file(harness::agent_store);
    const size_t at = store.find("usmUser ");
    ASSERT_NE(at, std::string::npos) << store;
    std::string ghost = store.substr(at, store.find('\n', at) + 1 - at);
    for (size_t name; (name = ghost.find("\"alice\"")) != std::string::npos;) {
        ghost.replace(name, 7, "\"ghost\"");
    }
    const std::string group_row = "vacmGroup 1 3 3 0x67686f737400 0x696e6372656d656e74616c00\n";  // ghost, incremental
    harness::write_file(harness::agent_store, store + ghost + group_row);
    start_snmp();
    const Client ghost_client = client_for("ghost", "alicepass1", sha, aes);
    ASSERT_TRUE(sets_sys_contact(ghost_client, "set by the clone"));

    EXPECT_TRUE(erase_user("ghost"));
    EXPECT_EQ(ghost_client.get(sys_name), (Reply{1, unknown_user}));
    stop_snmp();
    EXPECT_EQ(files_holding("/conf", "ghost"), std::vector<std::string>{});
    EXPECT_EQ(files_holding("/conf", "67686f7374"), std::vector<std::string>{});
    start_snmp();
    EXPECT_EQ(ghost_client.get(sys_name), (Reply{1, unknown_user}));
    EXPECT_TRUE(sets_sys_contact(client_for("alice", "alicepass1", sha, aes), "set by alice"));
}

// An older build's blocks beside the library's users (here added after them,
// as an older build would append them) stay guarded after every user the
// library wrote has gone: the deletes bring them up to date.
TEST_F(Rights, OlderBlockIsGuardedBesideTheLibrarysUsersAndAfterThem) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 1, sha, aes), 0);
    harness::write_file(harness::users_file, *harness::read_file(harness::users_file) + older_block);
    start_snmp();
    const Client olduser = client_for("olduser", "olduserpass", sha, aes);
    try_to_make_ghost("olduser", "olduserpass");
    EXPECT_TRUE(ghost_stays_out());
    EXPECT_TRUE(sets_sys_contact(olduser, "set by olduser"));

    ASSERT_EQ(SNMPDelUser("alice"), 0);
    ASSERT_EQ(SNMPDelUser("bob"), 0);
    ASSERT_EQ(reload_snmp(), 0);
    try_to_make_ghost("olduser", "olduserpass");
    try_to_make_ghost("carl", "carlpass12");
    EXPECT_TRUE(ghost_stays_out());
    const Client carl = client_for("carl", "carlpass12", sha, aes);
    EXPECT_TRUE(sets_sys_contact(carl, "set by carl"));
    sees_its_view(carl);

    stop_snmp();
    start_snmp();
    EXPECT_TRUE(ghost_stays_out());
    EXPECT_EQ(client_for("alice", "alicepass1", sha, aes).get(sys_name), (Reply{2, authorization_error}));
    EXPECT_TRUE(sets_sys_contact(olduser, "olduser again"));
    sees_its_view(olduser);
}

}  // namespace
