// SPDX-License-Identifier: Apache-2.0
// The audit trail: one syslog line per changing call, read from a /dev/log
// datagram socket of the sandbox.
#include <iniparser/iniparser.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

// One test alone writes this file, the one about the audit setting. The others expect their lines
// without it, so they rely on the trail being on by default.
constexpr const char* library_settings = "/conf/libsnmpusers.conf";
constexpr const char* init_script = "/etc/init.d/netsnmp";

// Three different values, so a leak found in a line tells which password it was: the first stands
// behind alice's directive, the second is what the calls pass as a new password, the third is
// dave's separate privacy password.
const std::string alice_password = "alice-secret-1";
const std::string new_password = "Carol-Pass-99";
const std::string priv_password = "Privacy-Pass-77";
// The codes agree with the ones the calls below pass: access 2 is logged as read-write,
// authentication 1 as SHA and privacy 2 as AES.
const std::string alice_section = "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n";

// What the library writes after the ident: from "libsnmpusers:" on.
std::string message_of(const std::string& datagram) {
    // Cuts off the priority, the time and the ident, which vary from run to run. A datagram
    // without the tag gives an empty string, which then fails the comparison with the expected
    // message.
    size_t at = datagram.find("libsnmpusers:");
    return at == std::string::npos ? "" : datagram.substr(at);
}

// The calls run in the test's own process, so the ids at the end of each line are the test's own.
// The leading space lets the result be appended straight to a message.
std::string own_ids() { return " pid=" + std::to_string(::getpid()) + " uid=" + std::to_string(::getuid()); }

// Whatever a line must never hold: the passwords, and the keys of the files
// whole and in pieces.
std::vector<std::string> secrets() {
    std::vector<std::string> all = {alice_password, new_password, priv_password};
    // The keys that the calls and the files involve are computed from the same passwords, so a
    // line that carried a key in place of a password is caught too.
    for (const std::string& key :
         {master_key("SHA", alice_password), master_key("SHA", new_password), master_key("SHA-256", new_password),
          master_key("SHA-256", priv_password), std::string("0x64d109c9a54134f65c0ec1ccfb7977a6"),
          std::string("0x00112233445566778899aabbccddeeff")}) {
        // Skips the "0x" and takes the first 12 digits; the next line takes the last 12. For
        // 0x0a1b2c3d4e5f60718293a4b5c6d7e8f9 that is 0a1b2c3d4e5f and a4b5c6d7e8f9. A whole key
        // contains both pieces, so it needs no entry of its own, and a key cut short at either end
        // is still found.
        all.push_back(key.substr(2, 12));
        all.push_back(key.substr(key.size() - 12));
    }
    return all;
}

void expect_no_secret(const std::string& line) {
    // EXPECT rather than ASSERT: the loop goes on after a hit, so one run reports every secret the
    // line holds.
    for (const auto& secret : secrets()) {
        EXPECT_EQ(line.find(secret), std::string::npos) << "\"" << secret << "\" in " << line;
    }
}

// Fixture with one user, alice, present in the users file, the agent's store and the settings, and
// a receiver for what the calls send to syslog.
class Audit : public SandboxTest {
protected:
    void SetUp() override {
        // Must come first: the files written next and the log socket belong to the sandbox it sets
        // up.
        SandboxTest::SetUp();
        reset_controller();
        // A stopped agent: the apply edits the store only.
        write_file(init_script, "#!/bin/sh\n[ \"$1\" = status ] && exit 3\nexit 0\n", 0755);
        syslog_.emplace();
    }
    void TearDown() override { syslog_.reset(); }

    // Empties the receiver: a second call returns just what arrived since the first, so the
    // messages of one call do not count for the next.
    std::vector<std::string> take() { return syslog_->take(); }

    // Puts the three files back to the same start. The cases delete or change alice, so without
    // this a second delete of her would fail with "no such user". It leaves the library's settings
    // and the lock file alone, which lets a test set those once and reset between calls.
    static void reset_controller() {
        write_file(users_file, directive("alice", keyed("SHA", alice_password, "AES")) +
                                   access_block("alice", false, "priv"));
        write_file(agent_store, store_head + store_line("alice") + store_tail);
        write_file(settings_file, default_settings + alice_section);
    }

    // The messages of the audit lines `call` sends, its output and the
    // warnings it sent to syslog (authpriv.warning, <84>) kept apart.
    std::vector<std::string> lines_of_call(const std::function<int()>& call, int* result = nullptr,
                                           Output* output = nullptr, std::vector<std::string>* warnings = nullptr) {
        int r = 0;
        // The call's result leaves through the reference, while what it prints is collected for
        // the tests that ask for it.
        Output printed = capture([&] { r = call(); });
        if (output != nullptr) {
            *output = printed;
        }
        if (result != nullptr) {
            *result = r;
        }
        std::vector<std::string> messages;
        for (const auto& datagram : take()) {
            // A syslog priority is facility plus severity: authpriv is 80 and warning 4, hence 84,
            // while an audit line at notice is 85. Whatever is not 84 counts as an audit line, so
            // a stray message of another priority makes the size checks fail instead of passing
            // unseen.
            if (!datagram.starts_with("<84>")) {
                messages.push_back(message_of(datagram));
            } else if (warnings != nullptr) {
                // Appends without clearing, so a caller that reuses its vector has to empty it
                // first. When no vector is given the warnings are dropped, and tests that count
                // lines are not disturbed by them.
                warnings->push_back(message_of(datagram));
            }
        }
        return messages;
    }

private:
    // Optional, because the socket can be made only once the sandbox is up, which is after the
    // fixture object is constructed.
    std::optional<SyslogSocket> syslog_;
};

dictionary* two_sections() {
    // iniparser knows a section by an entry whose key has no colon, so each section is set by
    // itself, with a null value, before the keys under it. The caller frees the result.
    dictionary* d = dictionary_new(0);
    iniparser_set(d, "root", nullptr);
    iniparser_set(d, "root:SNMPStatus", "0");
    iniparser_set(d, "bob", nullptr);
    iniparser_set(d, "bob:SNMPStatus", "1");
    return d;
}

// The call is stored, not made, so that the loops can reset the files right before each one. The
// tag and the ids are added at the comparison.
struct Case {
    const char* what;
    std::function<int()> call;
    std::string message;  // up to the pid
};

TEST_F(Audit, EveryChangingCallSendsOneLineWithItsFieldsAndNoSecret) {
    // A line holds just the fields its call was given, as words: 2, 1, 2 to SNMPAddUser reads
    // read-write, SHA, AES, and 1, 5, 5 reads read-only, SHA-256, AES-256. A null or empty
    // password is logged as kept, any other as new. ModUserSnmpdConf gets no access or password,
    // so its line has neither.
    const Case cases[] = {
        {"add", [] { return SNMPAddUser("carol", new_password.c_str(), 2, 1, 2); },
         "operation=SNMPAddUser user=carol access=read-write auth=SHA priv=AES password=new result=ok"},
        {"add with two passwords",
         [] { return SNMPAddUserPasswords("dave", new_password.c_str(), priv_password.c_str(), 1, 5, 5); },
         "operation=SNMPAddUserPasswords user=dave access=read-only auth=SHA-256 priv=AES-256 password=new "
         "result=ok"},
        {"add by selectors", [] { return AddSNMPUserPwd("erin", new_password.c_str(), 4, 3, 1); },
         "operation=AddSNMPUserPwd user=erin access=read-write auth=SHA-256 priv=AES-192 password=new result=ok"},
        {"password change", [] { return SNMPAddUser("alice", new_password.c_str(), 2, 1, 2); },
         "operation=SNMPAddUser user=alice access=read-write auth=SHA priv=AES password=new result=ok"},
        {"access change", [] { return SNMPAddUser("alice", "", 1, 1, 2); },
         "operation=SNMPAddUser user=alice access=read-only auth=SHA priv=AES password=kept result=ok"},
        {"privacy switch by an add", [] { return SNMPAddUser("alice", nullptr, 2, 1, 1); },
         "operation=SNMPAddUser user=alice access=read-write auth=SHA priv=DES password=kept result=ok"},
        {"privacy switch of the store", [] { return ModUserSnmpdConf("alice", 1, 0); },
         "operation=ModUserSnmpdConf user=alice priv=DES result=ok"},
        {"settings", [] { return SetSNMPConfig("alice", SNMP_USER_SETTINGS(0, 2, 1, 2)); },
         "operation=SetSNMPConfig user=alice status=disabled access=read-write auth=SHA priv=AES result=ok"},
        {"settings removed", [] { return DelFromSNMPConfig("alice"); },
         "operation=DelFromSNMPConfig user=alice result=ok"},
        {"default settings file", [] { return createDefaultSNMPConfFile(); },
         "operation=createDefaultSNMPConfFile result=ok"},
        {"dictionary",
         [] {
             // Built inside the call and freed here after the dump, whose result is held in a
             // variable so that the dictionary outlives its use.
             dictionary* d = two_sections();
             int r = DumpToIniFile(d);
             iniparser_freedict(d);
             return r;
         },
         "operation=DumpToIniFile result=ok"},
        {"delete", [] { return SNMPDelUser("alice"); }, "operation=SNMPDelUser user=alice result=ok"},
        {"delete, old name", [] { return DelSNMPUser("alice"); }, "operation=DelSNMPUser user=alice result=ok"},
        {"access block", [] { return DelUserFromSnmpUserConf("alice"); },
         "operation=DelUserFromSnmpUserConf user=alice result=ok"},
        {"directive after backup", [] { return DelUserFromSnmpUserConf_createUser("alice"); },
         "operation=DelUserFromSnmpUserConf_createUser user=alice result=ok"},
        {"directive", [] { return removeCreateUserEntry("alice"); },
         "operation=removeCreateUserEntry user=alice result=ok"},
        {"store lines", [] { return DelUserFromSnmpdConf("alice"); },
         "operation=DelUserFromSnmpdConf user=alice result=ok"},
        {"create", [] { return SNMPCreateUser("carol", new_password.c_str(), nullptr, 2, 1, 2); },
         "operation=SNMPCreateUser user=carol access=read-write auth=SHA priv=AES password=new result=ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_controller();
        // Starts at the value the test does not expect, so success has to come from the call.
        int result = -1;
        auto lines = lines_of_call(c.call, &result);
        EXPECT_EQ(result, 0);
        // ASSERT, since the next line reads the first element, which must exist.
        ASSERT_EQ(lines.size(), 1u);
        // The whole message is compared, so an extra field, a missing one or a changed order
        // fails.
        EXPECT_EQ(lines[0], "libsnmpusers: " + c.message + own_ids());
        expect_no_secret(lines[0]);
    }
}

TEST_F(Audit, ARefusedChangeSendsOneLineWithItsReason) {
    // The names show when a value is quoted: a space, a quote, an equals sign or a newline brings
    // quotes, while $, backquotes, parentheses and | stay bare. Inside quotes a newline becomes
    // \x0a, and a double quote or backslash gets a backslash before it. A name of 100 characters
    // is cut to 64 followed by three dots. A code without a name is logged as unknown(7).
    const Case cases[] = {
        {"invalid name", [] { return SNMPAddUser("a:b", new_password.c_str(), 2, 1, 2); },
         "operation=SNMPAddUser user=a:b access=read-write auth=SHA priv=AES password=new result=failed error=1 "
         "reason=\"SNMPAddUser: invalid user name\""},
        {"a name that would break the line", [] { return SNMPDelUser("x\nuser=root \"y\\"); },
         "operation=SNMPDelUser user=\"x\\x0auser=root \\\"y\\\\\" result=failed error=1 "
         "reason=\"SNMPDelUser: invalid user name\""},
        {"a name with '=' that would read as a field of its own", [] { return SNMPDelUser("result=ok"); },
         "operation=SNMPDelUser user=\"result=ok\" result=failed error=1 "
         "reason=\"SNMPDelUser: invalid user name\""},
        {"a name with a quote", [] { return SNMPDelUser("it's"); },
         "operation=SNMPDelUser user=\"it's\" result=failed error=1 reason=\"SNMPDelUser: invalid user name\""},
        {"a valid name with shell characters stays one bare word", [] { return SNMPDelUser("$(x)`y`|z"); },
         "operation=SNMPDelUser user=$(x)`y`|z result=failed error=2 "
         "reason=\"SNMPDelUser: no such user $(x)`y`|z\""},
        {"a long name, cut",
         [] { return DelFromSNMPConfig(std::string(100, 'n').c_str()); },
         "operation=DelFromSNMPConfig user=" + std::string(64, 'n') +
             "... result=failed error=1 reason=\"DelFromSNMPConfig: invalid user name\""},
        {"refused code", [] { return SNMPAddUser("alice", new_password.c_str(), 7, 1, 2); },
         "operation=SNMPAddUser user=alice access=unknown(7) auth=SHA priv=AES password=new result=failed "
         "error=1 reason=\"SNMPAddUser: invalid access code 7\""},
        {"short password", [] { return AddSNMPUserPwd("alice", "short", 1, 1, 9); },
         "operation=AddSNMPUserPwd user=alice access=none auth=SHA priv=AES password=new result=failed "
         "error=1 reason=\"When SNMP is enabled minimum password length must be 8\""},
        {"the name as the password", [] { return SNMPAddUser("carolcarol", "carolcarol", 2, 1, 2); },
         "operation=SNMPAddUser user=carolcarol access=read-write auth=SHA priv=AES password=new result=failed "
         "error=1 reason=\"SNMPAddUser: the password is the user name\""},
        {"another hash without a password", [] { return SNMPAddUser("alice", "", 2, 5, 2); },
         "operation=SNMPAddUser user=alice access=read-write auth=SHA-256 priv=AES password=kept result=failed "
         "error=4 reason=\"SNMPAddUser: changing the authentication protocol needs a password\""},
        {"delete of an unknown user", [] { return SNMPDelUser("carol"); },
         "operation=SNMPDelUser user=carol result=failed error=2 reason=\"SNMPDelUser: no such user carol\""},
        {"the code's text when nothing else was said", [] { return DelUserFromSnmpUserConf("carol"); },
         "operation=DelUserFromSnmpUserConf user=carol result=failed error=2 "
         "reason=\"DelUserFromSnmpUserConf: no such user\""},
        {"a file that is not there",
         [] {
             // Removed inside the call, after the reset has written it, so that opening it fails.
             std::filesystem::remove(settings_file);
             return SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 1, 9, 2));
         },
         "operation=SetSNMPConfig user=alice status=enabled access=read-only auth=unknown(9) priv=AES "
         "result=failed error=6 reason=\"SetSNMPConfig: Could not open /conf/snmpcfg.conf\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_controller();
        // Taken between the reset and the call: a refused change has to leave the files exactly
        // so.
        const Files before = snapshot();
        int result = 0;
        auto lines = lines_of_call(c.call, &result);
        EXPECT_EQ(result, -1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "libsnmpusers: " + c.message + own_ids());
        expect_no_secret(lines[0]);
        // This case removes a file itself after the snapshot, so the comparison would fail by the
        // test's own doing. The label is made a string to compare its text, not its address.
        if (std::string(c.what) != "a file that is not there") {
            EXPECT_EQ(snapshot(), before);
        }
    }
}

TEST_F(Audit, ReadsSendNothing) {
    unsigned char settings[4];
    unsigned char status = 0;
    SNMPUserRecord records[4];
    uint32_t count = 0;
    // Some of these reads fail, such as the ones for "nobody". Their results are not checked,
    // since just the absence of an audit line matters here.
    const std::function<int()> reads[] = {
        [&] { return GetSNMPUser("alice", settings); },
        [&] { return SNMPGetUser("alice", &status, nullptr, nullptr, nullptr); },
        [&] { return SNMPGetUser("nobody", &status, nullptr, nullptr, nullptr); },
        [&] { return SNMPListUsers(records, 4, &count); },
        [&] { return SNMPListUsers(records, 0, &count); },  // too small: a failed read is no change either
        [&] { return SNMPCheckUserPassword("alice", new_password.c_str()); },
        [&] { return SNMPCheckUserPassword("nobody", new_password.c_str()); },
    };
    for (const auto& read : reads) {
        EXPECT_TRUE(lines_of_call(read).empty());
    }
}

TEST_F(Audit, TheSettingTurnsTheTrailOffUnlessOthersCouldWriteIt) {
    struct Setting {
        std::string text;
        mode_t mode;
        size_t lines;
    };
    // The second entry shows that the case of section, key and value does not matter. For the last
    // three modes the file is ignored as a whole, so its "no" has no effect and the line is still
    // sent.
    const Setting settings[] = {
        {"[audit]\nenabled = no\n", 0600, 0},
        {"[Audit]\nEnabled = Off\n", 0600, 0},
        {"[audit]\nenabled = yes\n", 0600, 1},
        {"[audit]\nenabled = maybe\n", 0600, 1},  // not a flag: the default
        {"[audit]\nenabled = no\n", 0666, 1},      // others could write it: ignored
        {"[audit]\nenabled = no\n", 0664, 1},      // so could its group
        {"[audit]\nenabled = no\n", 0660, 1},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.text);
        write_file(library_settings, s.text, s.mode);
        // One delete that succeeds and one that fails, since the setting has to govern both kinds
        // of line.
        for (const std::function<int()>& call : {std::function<int()>([] { return SNMPDelUser("alice"); }),
                                                 std::function<int()>([] { return SNMPDelUser("carol"); })}) {
            // Brings alice back for the next round; the settings file under test is not touched.
            reset_controller();
            Output output;
            std::vector<std::string> warnings;
            EXPECT_EQ(lines_of_call(call, nullptr, &output, &warnings).size(), s.lines);
            // The trail's reading of the file adds nothing to what the call
            // says: at most the one notice of the delete's own reading of the
            // settings (for the users' views) when the file is ignored, sent
            // to syslog as a warning, never printed.
            EXPECT_EQ(output.err, "");
            // Four octal digits and the terminator fit: 0664 is written as "0664", the form the
            // notice uses.
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(s.mode));
            const std::string notice = "libsnmpusers: SNMPDelUser: " + std::string(library_settings) + ": mode " +
                                       mode + ", writable by group or others: ignored, the library's defaults hold";
            // The notice is accepted, but not required, where a write bit is set for group or
            // others: 0660 & 0022 is 0020, while 0600 & 0022 is 0, and then no warning may appear.
            EXPECT_TRUE(warnings.empty() || ((s.mode & 0022) != 0 && warnings == std::vector<std::string>{notice}))
                << testing::PrintToString(warnings);
        }
    }
}

// Without a handler the warnings of a call that succeeds go to syslog, named
// after the call, and nothing is printed; a call that fails prints its line.
TEST_F(Audit, ASuccessfulCallsWarningsGoToSyslogNotToItsOutput) {
    // The file is empty and its mode, 0644 instead of 0600, is what makes the library replace it.
    write_file("/run/snmpusers.lock", "", 0644);  // replaced: the delete goes on and says so
    Output output;
    std::vector<std::string> warnings;
    int result = 0;
    lines_of_call([] { return DelUserFromSnmpUserConf_createUser("alice"); }, &result, &output, &warnings);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(warnings, std::vector<std::string>{"libsnmpusers: DelUserFromSnmpUserConf_createUser: "
                                                 "/run/snmpusers.lock was not a 0600 file of the library's user; "
                                                 "replaced it"});

    // The helper appends, so the first call's warning would still be here. The lock file was
    // replaced by that call, so the second has no reason to warn about it.
    warnings.clear();
    reset_controller();
    lines_of_call([] { return SNMPDelUser("carol"); }, &result, &output, &warnings);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(output.out, "SNMPDelUser: no such user carol\n");
    EXPECT_TRUE(warnings.empty()) << testing::PrintToString(warnings);
}

// The apply runs the init script's actions itself and confirms with the
// agent: one line, the apply's, also when it fails. No agent stands behind
// this script, so the apply says the agent is not running.
TEST_F(Audit, ACallMadeInsideAnotherIsTheOuterCallsLine) {
    // The agent is no more than the file /tmp/running. A reload exits with 1, and stop and start
    // succeed, so the script can report a running agent while nothing answers requests.
    write_file(init_script,
               "#!/bin/sh\n"
               "case \"$1\" in\n"
               "status) [ -e /tmp/running ] && exit 0; exit 3;;\n"
               "reload) exit 1;;\n"
               "stop) rm -f /tmp/running;;\n"
               "start) touch /tmp/running;;\n"
               "esac\nexit 0\n",
               0755);
    write_file("/tmp/running", "");
    auto lines = lines_of_call([] { return SNMPApplyUsers(); });
    // The actions run within the apply add no line of their own, whatever their outcome.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "libsnmpusers: operation=SNMPApplyUsers result=failed error=12 reason=\"SNMPApplyUsers: the agent does "
              "not answer at udp:127.0.0.1:161: it is not running; the files hold the change for its next start\"" +
                  own_ids());
}

// syslog() without openlog(): the caller's identity and options stay, the
// facility is the library's own for its lines only.
TEST_F(Audit, TheLineGoesToAuthprivAtNoticeUnderTheCallersIdentity) {
    const std::function<int()> delete_alice = [] { return SNMPDelUser("alice"); };
    // Made before any openlog(), so the ident is the program's name. Deleting the unknown carol
    // still sends a line and leaves alice for the second part.
    capture([&] { SNMPDelUser("carol"); });
    auto datagrams = take();
    ASSERT_EQ(datagrams.size(), 1u);
    // rfind from position 0 tests the start of the text: 80 | 5 gives "<85>".
    EXPECT_EQ(datagrams[0].rfind("<" + std::to_string(LOG_AUTHPRIV | LOG_NOTICE) + ">", 0), 0u) << datagrams[0];
    EXPECT_NE(datagrams[0].find(" " + std::string(program_invocation_short_name) + ": libsnmpusers: "),
              std::string::npos)
        << datagrams[0];

    ::openlog("firmware-web", LOG_PID, LOG_DAEMON);
    // The library's call comes between openlog() and the caller's own message, so a facility or
    // ident changed by the library would show in the second datagram.
    capture([&] { delete_alice(); });
    ::syslog(LOG_INFO, "the caller's own line");
    ::closelog();
    datagrams = take();
    ASSERT_EQ(datagrams.size(), 2u);
    // LOG_PID puts the process id in brackets after the ident; without openlog(), above, the name
    // is followed by the colon at once.
    const std::string ident = " firmware-web[" + std::to_string(::getpid()) + "]: ";
    EXPECT_EQ(datagrams[0].rfind("<" + std::to_string(LOG_AUTHPRIV | LOG_NOTICE) + ">", 0), 0u) << datagrams[0];
    EXPECT_NE(datagrams[0].find(ident + "libsnmpusers: operation=SNMPDelUser user=alice result=ok"),
              std::string::npos)
        << datagrams[0];
    // The caller's facility holds again: daemon is 24 and info 6, so "<30>".
    EXPECT_EQ(datagrams[1].rfind("<" + std::to_string(LOG_DAEMON | LOG_INFO) + ">", 0), 0u) << datagrams[1];
    EXPECT_NE(datagrams[1].find(ident + "the caller's own line"), std::string::npos) << datagrams[1];
}

}  // namespace
