// SPDX-License-Identifier: Apache-2.0
// Changing a user: without a password (privacy protocol, access), and by
// adding it again with a new password; and when the agent takes the change.
#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

using Change = AgentTest;

// The user keeps its password; its privacy protocol or its access changes.
TEST_F(Change, WithoutPasswordAfterReload) {
    struct Settings {
        int access, auth, priv;
    };
    struct Case {
        const char* name;
        Settings before, after;
    };
    const Case cases[] = {
        {"aes2des", {2, sha, aes}, {2, sha, des}},
        {"des2aes", {2, md5, des}, {2, md5, aes}},
        {"rw2ro", {2, sha, aes}, {1, sha, aes}},
        {"ro2rw", {1, sha, des}, {2, sha, des}},
    };
    const std::string password = "change-pass";
    for (const auto& c : cases) {
        ASSERT_EQ(SNMPAddUser(c.name, password.c_str(), c.before.access, c.before.auth,
                              static_cast<uint8_t>(c.before.priv)), 0);
    }
    start_snmp();
    for (const auto& c : cases) {
        ASSERT_TRUE(reads_sys_name(client_for(c.name, password, c.before.auth, c.before.priv)));
    }

    for (const auto& c : cases) {
        ASSERT_EQ(SNMPAddUser(c.name, "", c.after.access, c.after.auth, static_cast<uint8_t>(c.after.priv)), 0);
    }
    reload_snmp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Client now = client_for(c.name, password, c.after.auth, c.after.priv);
        EXPECT_TRUE(reads_sys_name(now));
        EXPECT_EQ(now.get(sys_descr), (Reply{0, no_such_sys_descr}));
        if (c.after.priv != c.before.priv) {
            EXPECT_TRUE(refused(now.with_priv(static_cast<Priv>(c.before.priv)).get(sys_name)));
        }
        if (c.after.access == 2) {
            EXPECT_TRUE(sets_sys_contact(now, c.name));
        } else {
            EXPECT_EQ(now.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
        }
    }
}

// A change the agent's store cannot follow without a password must not be
// reported as made: after the reload, the settings the library hands out
// (SNMPGetUser) are those the agent takes.
TEST_F(Change, WithoutPasswordTheSettingsMatchWhatTheAgentTakes) {
    struct Case {
        const char* name;
        int auth, priv;  // asked for; added as SHA and AES
    };
    const Case cases[] = {{"to_md5", md5, aes}, {"to_nopriv", sha, no_priv}};
    for (const auto& c : cases) {
        ASSERT_EQ(SNMPAddUser(c.name, "change-pass", 2, sha, aes), 0);
    }
    start_snmp();
    for (const auto& c : cases) {
        SNMPAddUser(c.name, "", 2, c.auth, static_cast<uint8_t>(c.priv));
    }
    reload_snmp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char status = 0, access = 0, auth = 0, priv = 0;
        SNMPGetUser(c.name, &status, &access, &auth, &priv);
        EXPECT_TRUE(reads_sys_name(client_for(c.name, "change-pass", auth, priv)))
            << "SNMPGetUser says auth " << int(auth) << ", priv " << int(priv);
    }
}

TEST_F(Change, AddingAgainWithANewPasswordAfterReload) {
    ASSERT_EQ(SNMPAddUser("alice", "alice-old1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bob-old-12", 2, sha, aes), 0);
    start_snmp();
    ASSERT_TRUE(reads_sys_name(client_for("alice", "alice-old1", sha, aes)));
    ASSERT_TRUE(reads_sys_name(client_for("bob", "bob-old-12", sha, aes)));

    // alice keeps her protocols and access, bob gets new ones.
    ASSERT_EQ(SNMPAddUser("alice", "alice-new1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bob-new-12", 1, md5, des), 0);
    reload_snmp();
    const Client alice = client_for("alice", "alice-new1", sha, aes);
    const Client bob = client_for("bob", "bob-new-12", md5, des);
    EXPECT_TRUE(reads_sys_name(alice));
    EXPECT_EQ(alice.with_password("alice-old1").get(sys_name), (Reply{1, auth_failure}));
    EXPECT_TRUE(sets_sys_contact(alice, "alice"));
    EXPECT_TRUE(reads_sys_name(bob));
    EXPECT_EQ(client_for("bob", "bob-old-12", sha, aes).get(sys_name), (Reply{1, auth_failure}));
    EXPECT_EQ(bob.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
    EXPECT_EQ(bob.get(sys_descr), (Reply{0, no_such_sys_descr}));
}

// The whole operations, applied: a disabled user is refused, and new
// passwords let the user in while the old one is refused.
TEST_F(Change, DisableAndNewPasswordsTakeEffectAtTheApply) {
    ASSERT_EQ(SNMPAddUser("alice", "alice-old1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bob-old-12", 2, sha, aes), 0);
    start_snmp();
    ASSERT_TRUE(reads_sys_name(client_for("bob", "bob-old-12", sha, aes)));

    ASSERT_EQ(SNMPSetUserEnabled("bob", 0), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_FALSE(reads_sys_name(client_for("bob", "bob-old-12", sha, aes))) << "the agent refuses bob";

    ASSERT_EQ(SNMPChangeUserPasswords("alice", "alice-new1", nullptr), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    const Client alice = client_for("alice", "alice-new1", sha, aes);
    EXPECT_TRUE(reads_sys_name(alice));
    EXPECT_EQ(alice.with_password("alice-old1").get(sys_name), (Reply{1, auth_failure}));
    EXPECT_TRUE(sets_sys_contact(alice, "alice")) << "her access is kept";
}

// The agent writes the users it holds over its store when it stops, and the
// store wins at the next start: a change survives a restart only when a reload
// came first. Changes of access live in the users file alone and always hold.
enum class Restart { reload_first, stop_and_start, background };

class TheRestart : public AgentTest, public testing::WithParamInterface<Restart> {};

TEST_P(TheRestart, KeepsAChangeOnlyAfterAReload) {
    ASSERT_EQ(SNMPAddUser("priv", "priv-pass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("repass", "old-pass-1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("access", "access-pass", 2, sha, aes), 0);
    start_snmp();

    ASSERT_EQ(SNMPAddUser("priv", "", 2, sha, des), 0);
    ASSERT_EQ(SNMPAddUser("repass", "new-pass-1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("access", "", 1, sha, aes), 0);
    switch (GetParam()) {
    case Restart::reload_first:
        reload_snmp();
        stop_snmp();
        start_snmp();
        break;
    case Restart::stop_and_start:
        stop_snmp();
        start_snmp();
        break;
    case Restart::background: {
        int starts = agent_starts();
        TavrinSNMPRestart();
        wait_for_background_restart(starts);
        break;
    }
    }

    const bool kept = GetParam() == Restart::reload_first;
    const Client priv_des = client_for("priv", "priv-pass1", sha, des);
    const Client priv_aes = client_for("priv", "priv-pass1", sha, aes);
    const Client repass_new = client_for("repass", "new-pass-1", sha, aes);
    const Client repass_old = client_for("repass", "old-pass-1", sha, aes);
    if (kept) {
        EXPECT_TRUE(reads_sys_name(priv_des));
        EXPECT_TRUE(refused(priv_aes.get(sys_name)));
        EXPECT_TRUE(reads_sys_name(repass_new));
        EXPECT_EQ(repass_old.get(sys_name), (Reply{1, auth_failure}));
    } else {
        EXPECT_TRUE(reads_sys_name(priv_aes)) << "the privacy switch is lost";
        EXPECT_TRUE(refused(priv_des.get(sys_name)));
        EXPECT_TRUE(reads_sys_name(repass_old)) << "the old password still works";
        EXPECT_EQ(repass_new.get(sys_name), (Reply{1, auth_failure}));
    }
    const Client access = client_for("access", "access-pass", sha, aes);
    EXPECT_TRUE(reads_sys_name(access));
    EXPECT_EQ(access.set(sys_contact, "x"), (Reply{2, no_access(sys_contact)}));
    EXPECT_EQ(access.get(sys_descr), (Reply{0, no_such_sys_descr}));
}

INSTANTIATE_TEST_SUITE_P(Change, TheRestart,
                         testing::Values(Restart::reload_first, Restart::stop_and_start, Restart::background),
                         [](const auto& info) {
                             switch (info.param) {
                             case Restart::reload_first:
                                 return "ReloadThenStopAndStart";
                             case Restart::stop_and_start:
                                 return "StopAndStartDirectly";
                             case Restart::background:
                                 return "TavrinSNMPRestartDirectly";
                             }
                             return "";
                         });

}  // namespace
