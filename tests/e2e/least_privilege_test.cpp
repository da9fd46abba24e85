// SPDX-License-Identifier: Apache-2.0
// Least privilege as the real agent enforces it: users read the shared read
// view and write only the write view's list; the apply drops the rows the
// files do not name; a disabled user is refused.
#include <clocale>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "agent_session.hpp"
#include "harness.hpp"
#include "snmpusers.h"

extern char** environ;

using namespace e2e;

namespace {

const std::string if_admin_status = ".1.3.6.1.2.1.2.2.1.7.1";
const std::string ip_forwarding = ".1.3.6.1.2.1.4.1.0";
const std::string if_alias = ".1.3.6.1.2.1.31.1.1.1.18.1";
const std::string hr_sw_run_table = ".1.3.6.1.2.1.25.4.2";
// nsVacmViewName of a group's read, write and notify views: the column
// followed by the group name, the context "", the model 3 and the kind.
const std::string ns_vacm_view_name = ".1.3.6.1.4.1.8072.1.9.1.1.3";

std::string oid_of_text(const std::string& text) {
    std::string oid = "." + std::to_string(text.size());
    for (unsigned char c : text) {
        oid += "." + std::to_string(c);
    }
    return oid;
}

std::vector<std::string> manager_argv(const char* tool, const std::string& user, const std::string& password) {
    return {tool, "-v3", "-t", "1", "-r", "0", "-On", "-l", "authPriv", "-u", user, "-a", "SHA", "-A",
            password, "-x", "AES", "-X", password, "127.0.0.1"};
}

Reply set_typed(const Client& client, const std::string& oid, const char* type, const std::string& value) {
    auto argv = client.set_command(oid, value);
    argv[argv.size() - 2] = type;
    return run(argv);
}

// The value a get prints, without the OID.
std::string value_of(const Client& client, const std::string& oid) {
    Reply reply = client.get(oid);
    const size_t at = reply.text.find(" = ");
    return at == std::string::npos ? reply.text : reply.text.substr(at + 3);
}

// snmpusm and snmpvacm exit 0 on a refusal: the text tells.
bool made_it(const Reply& reply) { return reply.text.find("Error") == std::string::npos && reply.status == 0; }

// The steps that made a hidden second user of a read-write account: clone,
// give the clone a password of its own, put it into the read-write group.
std::vector<Reply> make_ghost(const std::string& user, const std::string& password) {
    auto create = manager_argv("snmpusm", user, password);
    create.insert(create.end(), {"create", "ghost", user});
    auto passwd = manager_argv("snmpusm", user, password);
    passwd.insert(passwd.end(), {"-Ca", "-Cx", "passwd", password, "ghostpass1", "ghost"});
    auto group = manager_argv("snmpvacm", user, password);
    group.insert(group.end(), {"createSec2Group", "3", "ghost", "incremental"});
    return {run(create), run(passwd), run(group)};
}

const Client ghost = client_for("ghost", "ghostpass1", sha, aes);

using LeastPrivilege = AgentTest;

TEST_F(LeastPrivilege, AReadWriteUserCannotReopenItsViewsThroughNetSnmpsAccessTable) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    const Client alice = client_for("alice", "alicepass1", sha, aes);
    for (const char* kind : {"read", "write", "notify"}) {
        SCOPED_TRACE(kind);
        const std::string column = ns_vacm_view_name + oid_of_text("incremental") + ".0.3.3" + oid_of_text(kind);
        EXPECT_TRUE(refused(alice.set(column, "_all_")));
    }
    EXPECT_EQ(alice.get(sys_descr), (Reply{0, no_such_sys_descr}));
    for (const Reply& step : make_ghost("alice", "alicepass1")) {
        EXPECT_FALSE(made_it(step)) << step.text;
    }
    EXPECT_EQ(ghost.get(sys_name), (Reply{1, unknown_user}));
    EXPECT_TRUE(sets_sys_contact(alice, "set by alice"));
}

TEST_F(LeastPrivilege, NoUserReadsTheProcessesNorTheirCommandLines) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 1, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    // A process of the controller with a password on its command line.
    const char* argv[] = {"sh", "-c", "sleep 60; true ipmi-helper -U admin -P Hunter2-secret", nullptr};
    pid_t helper = -1;
    ASSERT_EQ(posix_spawnp(&helper, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    for (const Client& client : {client_for("alice", "alicepass1", sha, aes), client_for("bob", "bobpass123", sha, aes)}) {
        SCOPED_TRACE(client.user);
        Reply walked = client.walk(hr_sw_run_table);
        EXPECT_EQ(walked, (Reply{0, hr_sw_run_table + " = No Such Object available on this agent at this OID\n"}));
        Reply everything = client.walk(".1.3.6.1.2.1.25");
        EXPECT_EQ(everything.text.find("Hunter2"), std::string::npos);
        EXPECT_EQ(everything.text.find(hr_sw_run_table + "."), std::string::npos);
        EXPECT_TRUE(reads_sys_name(client));
    }
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
}

TEST_F(LeastPrivilege, WritesOutsideTheListAreRefusedAndTheSettingWidensIt) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    const Client alice = client_for("alice", "alicepass1", sha, aes);
    const std::string status_before = value_of(alice, if_admin_status);
    const std::string forwarding_before = value_of(alice, ip_forwarding);
    ASSERT_EQ(status_before, "INTEGER: 1\n");
    EXPECT_EQ(set_typed(alice, if_admin_status, "i", "2"), (Reply{2, no_access(if_admin_status)}));
    EXPECT_EQ(set_typed(alice, ip_forwarding, "i", "1"), (Reply{2, no_access(ip_forwarding)}));
    EXPECT_EQ(value_of(alice, if_admin_status), status_before);
    EXPECT_EQ(value_of(alice, ip_forwarding), forwarding_before);
    EXPECT_TRUE(sets_sys_contact(alice, "set by alice"));
    EXPECT_EQ(alice.set(if_alias, "uplink"), (Reply{2, no_access(if_alias)}));

    // ifAlias added on purpose; SNMP's user table and net-snmp's subtree
    // asked for too, which the read view keeps closed.
    harness::write_file("/conf/libsnmpusers.conf",
                        "[views]\nwrite_allow = .1.3.6.1.2.1.31.1.1.1.18, .1.3.6.1.6.3.15 .1.3.6.1.4.1.8072\n");
    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_EQ(alice.set(if_alias, "uplink").status, 0);
    EXPECT_EQ(value_of(alice, if_alias), "STRING: \"uplink\"\n");
    const std::string column = ns_vacm_view_name + oid_of_text("incremental") + ".0.3.3" + oid_of_text("write");
    EXPECT_TRUE(refused(alice.set(column, "_all_")));
    for (const Reply& step : make_ghost("alice", "alicepass1")) {
        EXPECT_FALSE(made_it(step)) << step.text;
    }
    EXPECT_EQ(set_typed(alice, if_admin_status, "i", "2"), (Reply{2, no_access(if_admin_status)}));
}

// UCD-SNMP widened on purpose, for its load thresholds: the thresholds are
// writable, and nothing through which the agent (root) loads code, runs a
// command or restarts is, nor can any user read the command lines of the
// agent's exec and procfix lines.
TEST_F(LeastPrivilege, AWideningToUcdOpensItsThresholdsAndNotTheAgentsCodeNorCommands) {
    const std::string agent_conf = "/var/lib/snmpusers-agent/snmpd.conf";
    harness::write_file(agent_conf,
                        *harness::read_file(agent_conf) +
                            "exec snmpusers-exec /bin/echo exec-output\n"
                            "proc snmpusers-absent\n"
                            "procfix snmpusers-absent /bin/touch /tmp/procfix-ran\n",
                        0644);
    harness::write_file("/conf/libsnmpusers.conf", "[views]\nwrite_allow = .1.3.6.1.4.1.2021\n");
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 1, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    const Client alice = client_for("alice", "alicepass1", sha, aes);
    const Client bob = client_for("bob", "bobpass123", sha, aes);

    const std::string la_config = ".1.3.6.1.4.1.2021.10.1.4.1";
    EXPECT_EQ(alice.set(la_config, "12.00").status, 0);
    EXPECT_EQ(value_of(alice, la_config), "STRING: \"12.00\"\n");

    struct Set {
        const char* what;
        std::string oid;
        const char* type;
        const char* value;
    };
    const Set closed[] = {
        {"dlmodStatus: create a row", ".1.3.6.1.4.1.2021.13.14.2.1.5.1", "i", "6"},
        {"dlmodPath", ".1.3.6.1.4.1.2021.13.14.2.1.3.1", "s", "/tmp/module.so"},
        {"prErrFix: run the procfix command", ".1.3.6.1.4.1.2021.2.1.102.1", "i", "1"},
        {"extErrFix", ".1.3.6.1.4.1.2021.8.1.102.1", "i", "1"},
        {"versionRestartAgent", ".1.3.6.1.4.1.2021.100.12.0", "i", "1"},
        {"versionUpdateConfig", ".1.3.6.1.4.1.2021.100.11.0", "i", "1"},
        {"nsExtendStatus: create an extend row", ".1.3.6.1.4.1.8072.1.3.2.2.1.21.1.120", "i", "4"},
    };
    for (const Set& set : closed) {
        SCOPED_TRACE(set.what);
        const Reply reply = set_typed(alice, set.oid, set.type, set.value);
        EXPECT_TRUE(refused(reply));
        EXPECT_NE(reply.text.find("Reason: no"), std::string::npos) << reply.text;  // noAccess, notWritable, noCreation
    }
    EXPECT_FALSE(harness::exists("/tmp/procfix-ran"));

    for (const Client& client : {alice, bob}) {
        SCOPED_TRACE(client.user);
        const std::string ext_table = ".1.3.6.1.4.1.2021.8";
        EXPECT_EQ(client.walk(ext_table), (Reply{0, ext_table + " = No Such Object available on this agent at this OID\n"}));
        const std::string fix_command = ".1.3.6.1.4.1.2021.2.1.103.1";
        EXPECT_EQ(client.get(fix_command), (Reply{0, fix_command + " = No Such Object available on this agent at this OID\n"}));
        const Reply ucd = client.walk(".1.3.6.1.4.1.2021");
        EXPECT_NE(ucd.text.find("snmpusers-absent"), std::string::npos) << "the agent read its proc line";
        for (const char* command : {"/bin/echo", "exec-output", "/bin/touch"}) {
            EXPECT_EQ(ucd.text.find(command), std::string::npos) << command;
        }
    }
}

// What an older build let a read-write user do (a block whose view was the
// whole tree): clone itself into a ghost with rights of its own. The apply
// drops the ghost's store rows and brings the block to the shared views.
TEST_F(LeastPrivilege, TheApplyDropsAGhostThatAnOlderBlockLetIn) {
    harness::write_file(harness::users_file,
                        "\ncreateUser alice SHA alicepass1 AES alicepass1\n"
                        "\ngroup incremental usm alice\n"
                        "view new_view included .1\n"
                        "access incremental \"\" usm priv exact new_view new_view none\n"
                        "rwuser alice priv\n");
    ASSERT_EQ(start_snmp(), 0);
    for (const Reply& step : make_ghost("alice", "alicepass1")) {
        ASSERT_TRUE(made_it(step)) << step.text;
    }
    ASSERT_TRUE(sets_sys_contact(ghost, "set by the ghost"));
    stop_snmp();
    ASSERT_NE(harness::read_file(harness::agent_store)->find("vacmGroup"), std::string::npos);
    start_snmp();

    SNMPUserRecord users[4];
    uint32_t count = 0;
    ASSERT_EQ(SNMPListUsers(users, 4, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(users[1].name, "ghost");
    EXPECT_EQ(users[1].flags & (SNMP_USER_FOREIGN | SNMP_USER_DROPPED_AT_APPLY),
              static_cast<uint32_t>(SNMP_USER_FOREIGN | SNMP_USER_DROPPED_AT_APPLY));

    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_EQ(ghost.get(sys_name), (Reply{1, unknown_user}));
    const Client alice = client_for("alice", "alicepass1", sha, aes);
    EXPECT_EQ(alice.get(sys_descr), (Reply{0, no_such_sys_descr}));
    EXPECT_TRUE(sets_sys_contact(alice, "set by alice"));
    stop_snmp();
    const std::string store = *harness::read_file(harness::agent_store);
    EXPECT_EQ(store.find("ghost"), std::string::npos) << store;
    EXPECT_EQ(store.find("vacm"), std::string::npos) << store;
    EXPECT_EQ(harness::read_file(harness::users_file)->find("new_view"), std::string::npos);
    start_snmp();
    EXPECT_EQ(ghost.get(sys_name), (Reply{1, unknown_user}));
    ASSERT_EQ(SNMPListUsers(users, 4, &count), 0);
    EXPECT_EQ(count, 1u);
}

// The calling process in a Turkish locale, as a firmware process that called
// setlocale(LC_ALL, "") may be, for as long as it lives. Where the system has
// no tr_TR.UTF-8 it is made from the locale sources into a folder of the
// sandbox (LOCPATH).
class TurkishLocale {
public:
    TurkishLocale() {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            return;
        }
        const char* folder = "/tmp/locales";
        ::mkdir(folder, 0755);
        const std::string target = std::string(folder) + "/" + name;
        const char* argv[] = {"localedef", "-i", "tr_TR", "-f", "UTF-8", target.c_str(), nullptr};
        pid_t pid = -1;
        int status = -1;
        if (posix_spawn(&pid, "/usr/bin/localedef", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            ::waitpid(pid, &status, 0);
        }
        ::setenv("LOCPATH", folder, 1);
        if (std::setlocale(LC_ALL, name) == nullptr) {
            why_not_ = "cannot make the locale tr_TR.UTF-8 (localedef exited " + std::to_string(status) +
                       "; the package locales has its sources)";
        }
    }
    ~TurkishLocale() { std::setlocale(LC_ALL, "C"); }
    TurkishLocale(const TurkishLocale&) = delete;
    TurkishLocale& operator=(const TurkishLocale&) = delete;

    const std::string& why_not() const { return why_not_; }

private:
    static constexpr const char* name = "tr_TR.UTF-8";
    std::string why_not_;
};

// In tr_TR.UTF-8 the C library's tolower() leaves 'I' as it is, so a reader
// that folds names with it (iniparser, strcasecmp) takes the section [IVAN]
// for another name than every other reader does.
TEST_F(LeastPrivilege, ADisableInATurkishLocaleIsEnforcedByTheAgent) {
    TurkishLocale turkish;
    if (!turkish.why_not().empty()) {
        GTEST_SKIP() << turkish.why_not();
    }
    ASSERT_EQ(SNMPAddUser("IVAN", "ivanpass12", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    const Client ivan = client_for("IVAN", "ivanpass12", sha, aes);
    ASSERT_TRUE(reads_sys_name(ivan));
    // A section of the firmware's own that ends in a byte above 0x7F: only
    // iniparser reads such a file as the firmware does, so every reader takes
    // its word for the sections.
    harness::write_file(harness::settings_file,
                        *harness::read_file(harness::settings_file) + "\n[trap]\nBanner = caf\xc3\xa9\n");

    ASSERT_EQ(SetSNMPConfig("IVAN", SNMP_USER_SETTINGS(0, 2, sha, aes)), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    SNMPUserRecord users[2];
    uint32_t count = 0;
    ASSERT_EQ(SNMPListUsers(users, 2, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(users[0].flags & (SNMP_USER_DISABLED | SNMP_USER_INCONSISTENT), SNMP_USER_DISABLED);
    EXPECT_NE(harness::read_file(harness::users_file)->find("group snmpusers_disabled usm IVAN\n"), std::string::npos);
    EXPECT_EQ(ivan.get(sys_name), (Reply{2, authorization_error}));
}

TEST_F(LeastPrivilege, ADisabledUserIsRefusedAndGetsInAgainWithItsOldPassword) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 1, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    const Client alice = client_for("alice", "alicepass1", sha, aes);
    const Client bob = client_for("bob", "bobpass123", sha, aes);
    ASSERT_TRUE(reads_sys_name(bob));

    ASSERT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(0, 1, sha, aes)), 0);
    EXPECT_TRUE(reads_sys_name(bob));  // until the apply
    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_EQ(bob.get(sys_name), (Reply{2, authorization_error}));
    EXPECT_TRUE(reads_sys_name(alice));
    // An add of another user keeps bob's block as his section says.
    ASSERT_EQ(SNMPAddUser("carol", "carolpass1", 1, sha, aes), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_EQ(bob.get(sys_name), (Reply{2, authorization_error}));
    EXPECT_TRUE(reads_sys_name(client_for("carol", "carolpass1", sha, aes)));

    ASSERT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 1, sha, aes)), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_TRUE(reads_sys_name(bob));
    EXPECT_EQ(bob.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
}

}  // namespace
