// SPDX-License-Identifier: Apache-2.0
// Passwords with characters the agent's config reader treats specially
// authenticate as given.
#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

using Passwords = AgentTest;

TEST_F(Passwords, SpecialCharactersAuthenticateAsGiven) {
    const std::string passwords[] = {
        "pass word1",    // white space splits tokens
        " lead9space",   "trail9space ",
        "pass\"word2",   "'single88'",  "it's-a-pass",  // quotes
        "pass\\word3",   "trailing12\\",  // a backslash escapes the next character
        "#password4",    "pass #word4",  // a word that begins with # starts a comment
        "defaultpw5",    // a passphrase beginning with "default" selects MD5
        "pass word\\\"x",
    };
    auto name_of = [](size_t i) { return "pw" + std::to_string(i); };
    // Added to a running agent and taken at a reload: the agent derives the
    // keys from the users file alone (its store has no line for them yet).
    start_snmp();
    for (size_t i = 0; i < std::size(passwords); ++i) {
        ASSERT_EQ(SNMPAddUser(name_of(i).c_str(), passwords[i].c_str(), 2, sha, aes), 0) << passwords[i];
    }
    reload_snmp();
    for (size_t i = 0; i < std::size(passwords); ++i) {
        SCOPED_TRACE(passwords[i]);
        const Client client = client_for(name_of(i), passwords[i], sha, aes);
        EXPECT_TRUE(reads_sys_name(client));
        Client md5_client = client;
        md5_client.auth = "MD5";
        EXPECT_EQ(md5_client.get(sys_name), (Reply{1, auth_failure}));
    }

    // A change without a password rewrites the directives around the
    // passwords; the agent reads them again at the reload.
    for (size_t i = 0; i < std::size(passwords); ++i) {
        ASSERT_EQ(SNMPAddUser(name_of(i).c_str(), "", 2, sha, des), 0) << passwords[i];
    }
    reload_snmp();
    for (size_t i = 0; i < std::size(passwords); ++i) {
        EXPECT_TRUE(reads_sys_name(client_for(name_of(i), passwords[i], sha, des))) << passwords[i];
    }
    stop_snmp();
    start_snmp();
    for (size_t i = 0; i < std::size(passwords); ++i) {
        EXPECT_TRUE(reads_sys_name(client_for(name_of(i), passwords[i], sha, des)))
            << passwords[i] << " after a restart";
    }
}

}  // namespace
