// SPDX-License-Identifier: Apache-2.0
// Typed errors (SNMPUsersLastError), one line for every -1, and the user list.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <iniparser/iniparser.h>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

// The users file and the settings section below describe the same alice: enabled, read-write, SHA
// and AES. The second argument of access_block is the read-only flag, so false here goes with
// SNMPAccess=2. Change one of the two strings and the other must follow, or the list marks her as
// inconsistent.
const std::string alice_lines = directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "priv");
const std::string alice_section = "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n";

class Results : public SandboxTest {
protected:
    // The base set-up has to run first, as these files go into the sandbox it prepares. Afterwards
    // users file, agent store and settings file agree about alice, and the tests below start from
    // that state and damage or replace single files.
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(users_file, alice_lines);
        write_file(agent_store, store_head + store_line("alice") + store_tail);
        write_file(settings_file, default_settings + alice_section);
    }
};

// ---- Error codes and lines ----------------------------------------------------

TEST_F(Results, EachFailureGivesItsCodeAndExactlyOneLineNamingTheCallersOperation) {
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        SNMPUsersError error;
        std::string out;
    };
    unsigned char settings[4];
    unsigned char status = 9;
    const Case cases[] = {
        {"refused code", [] { return SNMPAddUser("alice", "alicepass1", 7, 1, 2); }, -1,
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "SNMPAddUser: invalid access code 7\n"},
        {"invalid name", [] { return SNMPAddUser("a:b", "alicepass1", 2, 1, 2); }, -1,
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "SNMPAddUser: invalid user name\n"},
        {"short password", [] { return AddSNMPUserPwd("alice", "short", 1, 1, 1); }, -1,
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "When SNMP is enabled minimum password length must be 8\n"},
        {"another auth without password", [] { return SNMPAddUser("alice", "", 2, 2, 2); }, -1,
         SNMPUSERS_ERROR_NEEDS_PASSWORD, "SNMPAddUser: changing the authentication protocol needs a password\n"},
        {"delete of an unknown user", [] { return SNMPDelUser("carol"); }, -1, SNMPUSERS_ERROR_NO_SUCH_USER,
         "SNMPDelUser: no such user carol\n"},
        {"block of an unknown user", [] { return DelUserFromSnmpUserConf("carol"); }, -1,
         SNMPUSERS_ERROR_NO_SUCH_USER, "DelUserFromSnmpUserConf: no such user\n"},
        {"read of an unknown user", [&] { return GetSNMPUser("carol", settings); }, -1,
         SNMPUSERS_ERROR_NO_SUCH_USER, "GetSNMPUser: no such user carol\n"},
        {"zeros of an unknown user", [&] { return SNMPGetUser("carol", &status, nullptr, nullptr, nullptr); }, 0,
         SNMPUSERS_ERROR_NO_SUCH_USER, ""},
        {"null pointer", [] { return ConvertUserNameToHex("alice", nullptr); }, -1,
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "ConvertUserNameToHex: invalid argument\n"},
        {"null stream", [] { return GetEngineID(nullptr, nullptr); }, -1, SNMPUSERS_ERROR_INVALID_ARGUMENT,
         "GetEngineID: invalid argument\n"},
        {"null record", [] { return TavrinGetSNMPUsercfg(nullptr); }, -1, SNMPUSERS_ERROR_INVALID_ARGUMENT,
         "snmpConfig is not a valid pointer!\n"},
        {"no controller", [] {
             SNMPConfigRecord r;
             return TavrinGetSNMPUsercfg(&r);
         },
         -1, SNMPUSERS_ERROR_PLATFORM, "Create IPMI Local Session failed!!\n"},
        {"null count", [] { return SNMPListUsers(nullptr, 0, nullptr); }, -1, SNMPUSERS_ERROR_INVALID_ARGUMENT,
         "SNMPListUsers: invalid argument\n"},
        {"password that is the name", [] { return SNMPAddUser("carol", "carol", 2, 1, 2); }, -1,
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "When SNMP is enabled minimum password length must be 8\n"},
        {"long password that is the name", [] { return SNMPAddUser("carolcarol", "carolcarol", 2, 1, 2); }, -1,
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "SNMPAddUser: the password is the user name\n"},
        {"privacy password that is the name",
         [] { return SNMPAddUserPasswords("carolcarol", "carolpass1", "carolcarol", 2, 1, 2); }, -1,
         SNMPUSERS_ERROR_INVALID_ARGUMENT, "SNMPAddUserPasswords: the password is the user name\n"},
        {"success clears the code", [&] { return GetSNMPUser("alice", settings); }, 0, SNMPUSERS_ERROR_NONE, ""},
        {"so does a utility", [] { return FClose(nullptr); }, 0, SNMPUSERS_ERROR_NONE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SNMPUsersLastError();
        auto out = capture([&] { EXPECT_EQ(c.call(), c.result); });
        EXPECT_EQ(SNMPUsersLastError(), c.error);
        EXPECT_EQ(out.out, c.out);
    }
}

TEST_F(Results, FileFailuresAreIoWithOneLine) {
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::function<int()> call;
        std::string out;
    };
    const Case cases[] = {
        {"store is a folder", [] {
             std::filesystem::remove(agent_store);
             std::filesystem::create_directory(agent_store);
         },
         [] { return DelUserFromSnmpdConf("alice"); }, "DelUserFromSnmpdConf: Could not open /conf/snmp/snmpd.conf\n"},
        {"no settings file", [] { std::filesystem::remove(settings_file); },
         [] { return SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)); },
         "SetSNMPConfig: Could not open /conf/snmpcfg.conf\n"},
        {"settings file is a folder", [] {
             std::filesystem::remove(settings_file);
             std::filesystem::create_directory(settings_file);
         },
         [] {
             uint32_t count = 0;
             return SNMPListUsers(nullptr, 0, &count);
         },
         "SNMPListUsers: Could not read /conf/snmpcfg.conf\n"},
        {"no users file", [] { std::filesystem::remove(users_file); }, [] { return InitBackupConf(); },
         "InitBackupConf: Could not open /conf/snmp_users.conf\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.damage();
        auto out = capture([&] { EXPECT_EQ(c.call(), -1); });
        EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_IO);
        EXPECT_EQ(out.out, c.out);
    }
}

TEST_F(Results, TheCodeIsPerThread) {
    // Leaves the no-such-user code on the main thread, which the last check expects to find again.
    capture([] { EXPECT_EQ(SNMPDelUser("carol"), -1); });
    // Starts as a code that neither thread should see, so the check fails if the new thread does
    // not assign it.
    SNMPUsersError other = SNMPUSERS_ERROR_IO;
    std::thread([&] {
        other = SNMPUsersLastError();  // nothing ran on this thread yet
        unsigned char s[4];
        // A success on this thread sets its own code to none; the main thread's code must survive
        // that.
        EXPECT_EQ(GetSNMPUser("alice", s), 0);
    }).join();
    // Read only after the join, which makes the other thread's write visible here.
    EXPECT_EQ(other, SNMPUSERS_ERROR_NONE);
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_NO_SUCH_USER);
}

TEST_F(Results, EveryCodeHasItsOwnText) {
    std::set<std::string> texts;
    // Walks the enum by number, so it relies on the codes running without gaps from none to
    // too-small. A code added after too-small is not covered until this bound and the count below
    // are moved.
    for (int code = SNMPUSERS_ERROR_NONE; code <= SNMPUSERS_ERROR_TOO_SMALL; ++code) {
        texts.insert(SNMPUsersErrorText(static_cast<SNMPUsersError>(code)));
    }
    // The set drops duplicates: two codes with the same text would give 9 instead of 10.
    EXPECT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts.count("unknown error"), 0u);
    EXPECT_STREQ(SNMPUsersErrorText(SNMPUSERS_ERROR_NO_SUCH_USER), "no such user");
    int outside = 1000;
    SNMPUsersError raw;
    // Copies the bits of 1000 into the enum instead of casting, because a cast of a value outside
    // the enum's range is undefined when the enum has no fixed underlying type.
    std::memcpy(&raw, &outside, sizeof raw);
    EXPECT_STREQ(SNMPUsersErrorText(raw), "unknown error");
}

// ---- The user list ----------------------------------------------------------------

std::vector<SNMPUserRecord> listed() {
    // Lists in two steps: a null array with capacity 0 asks for the count and succeeds, then an
    // array of that size is filled. The files must not change between the calls, or the second one
    // could find more users than there is room for.
    uint32_t count = 0;
    EXPECT_EQ(SNMPListUsers(nullptr, 0, &count), 0);
    std::vector<SNMPUserRecord> users(count);
    EXPECT_EQ(SNMPListUsers(users.data(), count, &count), 0);
    return users;
}

// Keeps the order of the list, so a comparison with the result checks the order as well as the
// names.
std::vector<std::string> names(const std::vector<SNMPUserRecord>& users) {
    std::vector<std::string> out;
    for (const auto& u : users) {
        out.emplace_back(u.name);
    }
    return out;
}

TEST_F(Results, ListGivesNamesAsTheAgentHasThemAndWhatItDoes) {
    // "a-b" is stored in hex, "0x612d62" in quotes; ALICE's section is folded.
    write_file(users_file, alice_lines + directive("ALICE", "MD5 alicepass2 DES") +
                               access_block("ALICE", true, "priv") + directive("a-b", "SHA abpass123") +
                               access_block("a-b", false, "auth") + directive("0x612d62", "SHA hexpass12 AES") +
                               access_block("0x612d62", false, "priv"));
    write_file(agent_store,
               store_head + store_line("alice") + store_line("a-b", ".1.3.6.1.6.3.10.1.2.1") + store_tail);
    write_file(settings_file, default_settings + alice_section);
    auto users = listed();
    // Sorted byte for byte: digits, then capitals, then small letters.
    ASSERT_EQ(names(users), (std::vector<std::string>{"0x612d62", "ALICE", "a-b", "alice"}));
    const SNMPUserRecord& alice = users[3];
    EXPECT_EQ(alice.status, 1);
    EXPECT_EQ(alice.access, SNMP_ACCESS_READ_WRITE);
    EXPECT_EQ(alice.auth, SNMP_AUTH_SHA);
    EXPECT_EQ(alice.priv, SNMP_PRIV_AES);
    // ALICE shares alice's folded section: neither can be told apart there.
    EXPECT_EQ(alice.flags, SNMP_USER_HAS_DIRECTIVE | SNMP_USER_HAS_ACCESS | SNMP_USER_IN_STORE |
                               SNMP_USER_HAS_SETTINGS | SNMP_USER_INCONSISTENT | SNMP_USER_CLEAR_PASSWORD);
    EXPECT_EQ(users[1].access, SNMP_ACCESS_READ_ONLY);
    EXPECT_EQ(users[1].auth, SNMP_AUTH_MD5);
    EXPECT_EQ(users[2].flags & SNMP_USER_IN_STORE, SNMP_USER_IN_STORE) << "the hex store line is a-b's";
    EXPECT_EQ(users[2].priv, SNMP_PRIV_NONE);
    EXPECT_EQ(users[0].flags & SNMP_USER_IN_STORE, 0u) << "and not 0x612d62's";
    EXPECT_EQ(users[0].reserved[0] | users[0].reserved[1] | users[0].reserved[2], 0);
}

TEST_F(Results, ListMarksADirectiveThatHoldsAPasswordInClear) {
    struct Case {
        const char* what;
        std::string rest;  // of alice's createUser directive
        bool in_clear;
    };
    const std::string ku = master_key("SHA", "alicepass1");
    const Case cases[] = {
        {"as this library writes it", keyed("SHA", "alicepass1", "AES"), false},
        {"master key, privacy key reused", "SHA -m " + ku + " AES", false},
        {"localized keys", "SHA -l " + ku + " AES -l " + ku, false},
        {"password for both", "SHA alicepass1 AES", true},
        {"password, no privacy", "SHA alicepass1", true},
        {"master key, privacy password", "SHA -m " + ku + " AES alicepriv2", true},
        {"no authentication", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, directive("alice", c.rest) + access_block("alice", false, "priv"));
        auto users = listed();
        ASSERT_EQ(names(users), std::vector<std::string>{"alice"});
        EXPECT_EQ((users[0].flags & SNMP_USER_CLEAR_PASSWORD) != 0, c.in_clear);
    }
    // The agent takes the last directive: a rewrite with keys after an old one clears the flag.
    write_file(users_file, directive("alice", "SHA alicepass1 AES") + directive("alice", keyed("SHA", "alicepass1", "AES")));
    EXPECT_EQ(listed()[0].flags & SNMP_USER_CLEAR_PASSWORD, 0u);
}

TEST_F(Results, CheckUserPasswordComparesWithTheDirectivesSecret) {
    struct Case {
        const char* what;
        std::string rest;  // of alice's createUser directive; empty: no directive
        const char* password;
        int result;
        SNMPUsersError error;
    };
    std::string upper_key = master_key("SHA-256", "alicepass1");
    for (char& c : upper_key) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    upper_key = "SHA-256 -m " + upper_key;
    const Case cases[] = {
        {"master key, same", keyed("SHA-256", "alicepass1", "AES-256"), "alicepass1", 1, SNMPUSERS_ERROR_NONE},
        {"master key, another", keyed("SHA-256", "alicepass1", "AES-256"), "alicepass2", 0, SNMPUSERS_ERROR_NONE},
        {"master key in capitals", upper_key, "alicepass1", 1, SNMPUSERS_ERROR_NONE},
        {"MD5 master key", keyed("MD5", "alicepass1", "DES"), "alicepass1", 1, SNMPUSERS_ERROR_NONE},
        {"in clear, same", "SHA alicepass1 AES", "alicepass1", 1, SNMPUSERS_ERROR_NONE},
        {"in clear, another", "SHA alicepass1 AES", "alicepass1 ", 0, SNMPUSERS_ERROR_NONE},
        {"localized key", "SHA -l " + master_key("SHA", "alicepass1"), "alicepass1", -1,
         SNMPUSERS_ERROR_NO_SUCH_USER},
        {"no authentication", " ", "alicepass1", -1, SNMPUSERS_ERROR_NO_SUCH_USER},
        {"no directive", "", "alicepass1", -1, SNMPUSERS_ERROR_NO_SUCH_USER},
        {"empty password", "SHA alicepass1 AES", "", -1, SNMPUSERS_ERROR_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, (c.rest.empty() ? "" : directive("alice", c.rest)) + access_block("alice", false, "priv"));
        auto before = snapshot();
        auto out = capture([&] { EXPECT_EQ(SNMPCheckUserPassword("alice", c.password), c.result); });
        EXPECT_EQ(SNMPUsersLastError(), c.error);
        EXPECT_EQ(out.out.empty(), c.result >= 0) << out.out;
        EXPECT_EQ(snapshot(), before);
    }
    write_file(users_file, access_block("alice", false, "priv"));
    auto out = capture([] { EXPECT_EQ(SNMPCheckUserPassword("alice", "alicepass1"), -1); });
    EXPECT_EQ(out.out, "SNMPCheckUserPassword: alice has no createUser line with a password or master key to compare\n");
}

// The list reads each section on its own where it can, without iniparser's
// dictionary of the whole file: the values must be iniparser's all the same.
TEST_F(Results, ListReadsEverySectionAsIniparserDoes) {
    const std::string sections[] = {
        "[u1]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n",
        "[u2]\nsnmpstatus=010\nSNMPACCESS=0x2\nAUTHProtocol=3\nAUTHProtocol=2\n\n",  // base 0, last one wins
        "[u3]\n  SNMPStatus = 1 ; comment\nSNMPAccess=\"2\"\nPrivProtocol=9999999999\n\n",  // not plain: iniparser reads it
        "[U1]\nPrivProtocol=3\n\n",  // a second part of u1, folded
        "[u4]\n# note\nSNMPStatus=1\nOther=7\n\n",
    };
    std::string text = default_settings;
    for (const auto& section : sections) {
        text += section;
    }
    // Users the agent's files name by a user line alone, so that their
    // protocols and status are the sections'.
    write_file(users_file, "rouser u1\nrouser u2\nrouser u3\nrouser u4\n");
    write_file(agent_store, store_head + store_tail);
    write_file(settings_file, text);
    // What iniparser reads from the whole file.
    dictionary* d = iniparser_load(settings_file);
    ASSERT_NE(d, nullptr);
    auto users = listed();
    ASSERT_EQ(names(users), (std::vector<std::string>{"u1", "u2", "u3", "u4"}));
    for (const auto& u : users) {
        SCOPED_TRACE(u.name);
        const std::string n = u.name;
        auto value = [&](const char* key) {
            return static_cast<unsigned char>(iniparser_getint(d, (n + ":" + key).c_str(), 0));
        };
        EXPECT_EQ(u.status, value("snmpstatus"));
        EXPECT_EQ(u.access, SNMP_ACCESS_READ_ONLY) << "the user line's";
        EXPECT_EQ(u.auth, value("authprotocol"));
        EXPECT_EQ(u.priv, value("privprotocol"));
    }
    iniparser_freedict(d);
}

TEST_F(Results, ListEscapesANameWithAZeroByte) {
    // The record cannot hold the zero byte: the name comes escaped, and a
    // long one is cut between escapes, never inside one.
    const std::string long_name = std::string(29, 'n') + std::string("\0\x01", 2);
    write_file(agent_store, store_head + store_line("alice") + store_line(std::string("alice\0", 6)) +
                                store_line(std::string("a\\b\0", 4)) + store_line(long_name) + store_tail);
    auto users = listed();
    // Sorted by the names' bytes: "a\\b" before "alice".
    ASSERT_EQ(names(users), (std::vector<std::string>{"a\\x5cb\\x00", "alice", "alice\\x00",
                                                      std::string(29, 'n')}));
    EXPECT_EQ(users[1].flags & SNMP_USER_NAME_ESCAPED, 0u);
    for (size_t i : {0, 2, 3}) {
        EXPECT_EQ(users[i].flags & SNMP_USER_NAME_ESCAPED, SNMP_USER_NAME_ESCAPED) << i;
        EXPECT_EQ(users[i].flags & SNMP_USER_NAME_CUT, i == 3 ? static_cast<uint32_t>(SNMP_USER_NAME_CUT) : 0u) << i;
    }
    // Nothing done to alice reaches the other one's line.
    EXPECT_EQ(DelUserFromSnmpdConf("alice"), 0);
    EXPECT_EQ(read_file(agent_store), store_head + store_line(std::string("alice\0", 6)) +
                                          store_line(std::string("a\\b\0", 4)) + store_line(long_name) + store_tail);
}

TEST_F(Results, ListFlagsAUserTheFilesDisagreeAbout) {
    struct Case {
        const char* what;
        std::string users, store, settings;
        bool inconsistent;
    };
    const std::string store = store_head + store_line("alice") + store_tail;
    const std::string settings = default_settings + alice_section;
    const Case cases[] = {
        {"all agree", alice_lines, store, settings, false},
        {"before the agent stored her", alice_lines, store_head + store_tail, settings, false},
        {"no section", alice_lines, store, default_settings, true},
        {"section says read-only", alice_lines, store,
         default_settings + "[alice]\nSNMPStatus=1\nSNMPAccess=1\nAUTHProtocol=1\nPrivProtocol=2\n\n", true},
        {"section disabled", alice_lines, store,
         default_settings + "[alice]\nSNMPStatus=0\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n", true},
        {"store says DES", alice_lines, store_head + store_line("alice", des) + store_tail, settings, true},
        {"user line of another level", directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "auth"),
         store, settings, true},
        {"deleted, directive kept", directive("alice", "SHA alicepass1 AES"), store_head + store_tail,
         default_settings, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, c.users);
        write_file(agent_store, c.store);
        write_file(settings_file, c.settings);
        auto users = listed();
        ASSERT_EQ(names(users), std::vector<std::string>{"alice"});
        EXPECT_EQ((users[0].flags & SNMP_USER_INCONSISTENT) != 0, c.inconsistent);
        EXPECT_EQ(users[0].flags & SNMP_USER_FOREIGN, 0u);
    }
    // A section no agent file names is no user.
    write_file(users_file, "");
    write_file(agent_store, store_head + store_tail);
    write_file(settings_file, settings + "[general]\nSNMPStatus=0\n");
    EXPECT_EQ(names(listed()), std::vector<std::string>{});
}

TEST_F(Results, ListTellsForeignStoreUsersAndRootOnlyWhenTheAgentHasIt) {
    write_file(agent_store, store_head + store_line("alice") + store_line("eve") + store_tail);
    auto users = listed();
    ASSERT_EQ(names(users), (std::vector<std::string>{"alice", "eve"})) << "the default [root] is no user";
    EXPECT_EQ(users[1].flags, SNMP_USER_IN_STORE | SNMP_USER_FOREIGN | SNMP_USER_DROPPED_AT_APPLY);

    write_file(users_file, alice_lines + directive("root", "SHA rootpass1 AES") + access_block("root", false, "priv"));
    users = listed();
    ASSERT_EQ(names(users), (std::vector<std::string>{"alice", "eve", "root"}));
    EXPECT_EQ(users[2].flags & SNMP_USER_HAS_SETTINGS, SNMP_USER_HAS_SETTINGS);
    EXPECT_EQ(users[2].status, 0) << "the default section's values";
}

TEST_F(Results, ListIntoTooSmallAnArrayGivesTheCountNeeded) {
    write_file(users_file, alice_lines + directive("bob", "SHA bobpass12 AES") + access_block("bob", false, "priv"));
    SNMPUserRecord one[1];
    // A known byte pattern lets the last check tell an untouched array from one that was partly
    // filled.
    std::memset(one, 0x5a, sizeof one);
    uint32_t count = 0;
    auto out = capture([&] { EXPECT_EQ(SNMPListUsers(one, 1, &count), -1); });
    // The count is written although the call fails: 2 is the capacity a caller needs for its next
    // try.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_TOO_SMALL);
    EXPECT_EQ(out.out, "SNMPListUsers: 2 users do not fit in 1 records\n");
    EXPECT_EQ(one[0].name[0], 0x5a) << "the array is untouched";
    std::filesystem::remove(users_file);
    std::filesystem::remove(agent_store);
    std::filesystem::remove(settings_file);
    EXPECT_EQ(SNMPListUsers(nullptr, 0, &count), 0) << "missing files hold no users";
    EXPECT_EQ(count, 0u);
}

TEST_F(Results, ListWaitsForAChangeInProgressButNotForAnotherReader) {
    struct Case {
        int mode;
        bool waits;
    };
    // A shared lock held elsewhere must not delay the list, an exclusive one must. Together the
    // two rounds show that listing takes the lock in shared mode.
    for (const Case& c : {Case{LOCK_SH, false}, Case{LOCK_EX, true}}) {
        SCOPED_TRACE(c.waits);
        // The child writes a byte once it has the lock, and the parent blocks on it, so timing
        // cannot start before the lock is held.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        if (holder == 0) {
            // Opened in the child, after the fork, so that no descriptor in the parent keeps the
            // lock alive once the child is gone.
            int fd = open("/run/snmpusers.lock", O_RDWR | O_CREAT, 0600);
            flock(fd, c.mode);
            (void)!write(ready[1], "x", 1);
            usleep(400 * 1000);
            // Ending the process closes the descriptor and with it releases the lock. _exit also
            // keeps the child from running the test program's exit handlers.
            _exit(0);
        }
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        auto started = std::chrono::steady_clock::now();
        uint32_t count = 0;
        EXPECT_EQ(SNMPListUsers(nullptr, 0, &count), 0);
        auto waited = std::chrono::steady_clock::now() - started;
        // The holder sleeps 400 ms and the limit is 300 ms, which leaves 100 ms for the time
        // between the child's byte and the start of the clock.
        EXPECT_EQ(waited >= std::chrono::milliseconds(300), c.waits);
        // Collects the holder before the next round, so its lock cannot reach into that one.
        waitpid(holder, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
    }
}

}  // namespace
