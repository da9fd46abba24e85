// SPDX-License-Identifier: Apache-2.0
// End-to-end tests: the library's calls against Debian's snmpd, asked with
// Debian's snmpget/snmpset/snmpwalk as any SNMPv3 manager would.
//
// Every test runs in a sandbox of its own (own root, own network namespace,
// so udp:127.0.0.1:161 is free in each); SetUp installs the agent fixture of
// tests/agent there, TearDown stops the agent so that no snmpd outlives the
// test.
#pragma once

#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {

// Numeric OIDs the tests ask for.
inline const std::string sys_descr = ".1.3.6.1.2.1.1.1.0";
inline const std::string sys_contact = ".1.3.6.1.2.1.1.4.0";
inline const std::string sys_name = ".1.3.6.1.2.1.1.5.0";
inline const std::string process_names = ".1.3.6.1.2.1.25.4.2.1.2";

// What the clients print (stdout and stderr together) for the outcomes the
// tests look for.
inline const std::string sys_name_line = sys_name + " = STRING: \"snmpusers-test\"\n";
inline const std::string no_such_sys_descr = sys_descr + " = No Such Object available on this agent at this OID\n";
inline const std::string auth_failure = "snmpget: Authentication failure (incorrect password, community or key)\n";
inline const std::string unknown_user = "snmpget: Unknown user name\n";
inline const std::string no_response = "Timeout: No Response from 127.0.0.1.\n";
inline const std::string authorization_error =
    "Error in packet\nReason: authorizationError (access denied to that object)\n";
inline const std::string set_authorization_error =
    "Error in packet.\nReason: authorizationError (access denied to that object)\n";
// snmpset refused by the access control for a user without write view.
inline std::string no_access(const std::string& oid) {
    return "Error in packet.\nReason: noAccess\nFailed object: " + oid + "\n\n";
}

// A client's exit status and everything it printed.
struct Reply {
    int status = -1;
    std::string text;
    bool operator==(const Reply&) const = default;
};
void PrintTo(const Reply& reply, std::ostream* os);

// The public protocol codes of SNMPAddUser.
enum Auth { sha = 1, md5 = 2, no_auth = 3, sha224 = 4, sha256 = 5, sha384 = 6, sha512 = 7 };
enum Priv { des = 1, aes = 2, no_priv = 3, aes192 = 4, aes256 = 5 };
// The clients' names for them (-a, -x): "SHA-256", "AES-192"; "" for none.
const char* auth_keyword(int auth);
const char* priv_keyword(int priv);

// One manager's credentials; fields left empty are not passed.
struct Client {
    std::string user;
    std::string level;  // noAuthNoPriv, authNoPriv or authPriv
    std::string auth, auth_pass;  // -a, -A
    std::string priv, priv_pass;  // -x, -X

    Reply get(const std::string& oid) const;
    Reply set(const std::string& oid, const std::string& value) const;  // type s
    Reply walk(const std::string& oid) const;
    // The command lines of get and set, for run_all. Probes that must
    // succeed may wait longer than the one second of those that must fail.
    std::vector<std::string> get_command(const std::string& oid, int timeout_seconds = 1) const;
    std::vector<std::string> set_command(const std::string& oid, const std::string& value,
                                         int timeout_seconds = 1) const;

    // The same credentials with another security level, password or
    // protocol (level and protocols dropped as the level asks).
    Client at_level(const std::string& new_level) const;
    Client with_password(const std::string& password) const;
    Client with_priv(Priv protocol) const;
};

// The client that matches a user added with these public codes; the password
// serves for both keys, as the library derives both from it.
Client client_for(const std::string& user, const std::string& password, int auth, int priv);

// sysName.0 as the agent answers it to a user it grants reading.
testing::AssertionResult reads_sys_name(const Client& client);
// Any refusal: a non-zero exit and no value. A client with the wrong privacy
// protocol gets "Decryption error" or no answer at all, depending on whether
// the agent can decrypt the packet into garbage.
testing::AssertionResult refused(const Reply& reply);
// sysContact.0 set and read back with the new value.
testing::AssertionResult sets_sys_contact(const Client& client, const std::string& value);

// Runs a program, waits for it; its stdout and stderr together.
Reply run(const std::vector<std::string>& argv);
// Runs the programs side by side, at_once at a time, and returns their
// replies in order: probes that must time out cost one timeout together.
std::vector<Reply> run_all(const std::vector<std::vector<std::string>>& commands, size_t at_once = 64);

// Waits for the background restart of TavrinSNMPRestart to finish.
void wait_for_background_restart(int starts_before);
// How many times the agent has come up since the sandbox was made.
int agent_starts();
// Pids of running snmpd processes in this sandbox.
std::vector<int> running_agents();

// Every regular file under `top` whose content holds `needle`.
// The full erase as the README shows it: SNMPEraseUser, then SNMPApplyUsers
// (an agent that is not running starts without the user); true when both did.
bool erase_user(const char* name);

std::vector<std::string> files_holding(const std::string& top, const std::string& needle);

class AgentTest : public harness::SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace e2e
