// SPDX-License-Identifier: Apache-2.0
// The faults the sweeps found, each shown on its own.
#include <cstdio>

#include "controller.hpp"
#include "snmpusers.h"

using namespace controller;
using harness::exists;
using harness::read_file;
using harness::write_file;

namespace {

class Regressions : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }
    void SetUp() override {
        SandboxTest::SetUp();
        write_realistic_files();
    }
    // The index of the first call whose text starts with `prefix` in a
    // counting run of `call` (the files are put back afterwards).
    static long call_index(const std::function<int()>& call, const std::string& prefix) {
        State before = capture();
        faults::Plan counting;
        harness::capture([&] {
            faults::start(counting);
            call();
            faults::stop();
        });
        restore(before);
        const auto& calls = faults::calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].rfind(prefix, 0) == 0) {
                return static_cast<long>(i) + 1;
            }
        }
        ADD_FAILURE() << "no call " << prefix;
        return 0;
    }
    static harness::Output failing(const std::function<int()>& call, long at, int expected) {
        return harness::capture([&] {
            faults::start({faults::Action::fail_once, at, EIO});
            EXPECT_EQ(call(), expected);
            faults::stop();
        });
    }
};

// iniparser takes a failed read for the end of its file: the settings file
// was rewritten without the sections after the failure, with a result of 0.
// (iniparser now reads the one section, and the whole file where the file is
// too odd for that: a quoted value in another section.)
TEST_F(Regressions, SettingsReadThatFailsMidwayChangesNothing) {
    const std::string usual = *read_file(harness::settings_file);
    const std::string odd = usual + "[zed]\nnote=\"quoted\"\n";
    struct Case {
        const std::string& file;
        std::function<int()> call;
    };
    for (const auto& [file, call] : std::vector<Case>{{usual, [] { return SetSNMPConfig("alice", 0x01010101u); }},
                                                      {usual, [] { return SetSNMPConfig("bob_1", 0x01010101u); }},
                                                      {odd, [] { return DelFromSNMPConfig("bob_1"); }}}) {
        write_file(harness::settings_file, file, 0644);
        long at = call_index(call, "fgets") + 5;
        auto out = failing(call, at, -1);
        EXPECT_NE(out.out.find(": Could not read /conf/snmpcfg.conf\n"), std::string::npos) << out.out;
        EXPECT_EQ(read_file(harness::settings_file), file);
    }
}

// The dictionary is written out through a memory stream; when that fails the
// call returned -1 without a word.
TEST_F(Regressions, FailedDumpOfTheSettingsIsReported) {
    auto call = [] { return SetSNMPConfig("alice", 0x01010101u); };
    long at = call_index(call, "fclose()");
    auto before = read_file(harness::settings_file);
    auto out = failing(call, at, -1);
    EXPECT_EQ(out.out, "SetSNMPConfig: Could not write /conf/snmpcfg.conf\n");
    EXPECT_EQ(read_file(harness::settings_file), before);
}

// DelSNMPUser removed the access block first; stopped after that, the next
// call found no block and stopped at once, leaving the store line and the
// settings section for good. The block now goes last.
TEST_F(Regressions, DeleteStoppedMidwayIsFinishedByTheNextCall) {
    auto call = [] { return DelSNMPUser("alice"); };
    long at = call_index(call, "rename(/conf/.#snmpcfg.conf");
    auto out = failing(call, at, -1);
    EXPECT_EQ(out.out, "DelSNMPUser: Could not write /conf/snmpcfg.conf\n");
    EXPECT_NE(read_file(harness::users_file)->find("rwuser alice priv"), std::string::npos)
        << "the block stays until the rest is gone";
    EXPECT_EQ(read_file(harness::agent_store)->find("\"alice\""), std::string::npos);
    ASSERT_EQ(DelSNMPUser("alice"), 0);
    EXPECT_EQ(read_file(harness::users_file)->find("rwuser alice priv"), std::string::npos);
    unsigned char settings[4];
    EXPECT_EQ(GetSNMPUser("alice", settings), -1);
    // A user that never had a block is still refused before anything changes.
    auto before = harness::snapshot();
    EXPECT_EQ(DelSNMPUser("eve2"), -1);
    EXPECT_EQ(harness::snapshot(), before);
}

// iniparser writes a value as it is: one that ends in a backslash took the
// next line with it when the file was read back, so rewriting the settings
// file for alice lost a setting of bob_1 (found by fuzz_settings).
TEST_F(Regressions, SettingsThatWouldNotReadBackAreNotWritten) {
    // The comment ends the value, so iniparser reads it as "ends in \".
    const std::string file = "[root]\nSNMPStatus=0\n\n[bob_1]\nnote=ends in \\ ; a comment\nSNMPStatus=1\n";
    for (const std::function<int()>& call : {std::function<int()>([] { return SetSNMPConfig("alice", 0x01010101u); }),
                                            std::function<int()>([] { return DelFromSNMPConfig("root"); })}) {
        write_file(harness::settings_file, file, 0644);
        auto out = harness::capture([&] { EXPECT_EQ(call(), -1); });
        EXPECT_NE(out.out.find(": Could not write /conf/snmpcfg.conf: line 5 would not read back as written: "
                               "note=ends in \\x5c ; a comment\n"),
                  std::string::npos)
            << out.out;
        EXPECT_EQ(read_file(harness::settings_file), file);
    }
}

// A kill or a failed unlink left temporary files in /conf and /var/tmp for
// good; the next change of the same file removes them.
TEST_F(Regressions, StaleTemporariesGoWithTheNextChange) {
    const std::vector<std::string> stale = {"/conf/.#snmp_users.conf.0123456789abcdef",
                                            "/conf/.#snmp_users.conf.00ff00ff00ff",  // moveFile's
                                            "/var/tmp/.#snmpd.bkup.fedcba9876543210"};
    const std::vector<std::string> kept = {"/conf/.#snmp_users.conf.keep", "/conf/.#snmp_users.conf.00ff.x",
                                           "/conf/.#snmpcfg.conf.0123456789abcdef", "/conf/snmp_users.conf.0123"};
    for (const auto& p : stale) {
        write_file(p, "stale copy: alicepass1\n");
    }
    for (const auto& p : kept) {
        write_file(p, "not ours\n");
    }
    ASSERT_EQ(DelUserFromSnmpUserConf("alice"), 0);
    ASSERT_EQ(InitBackupConf(), 0);
    for (const auto& p : stale) {
        EXPECT_FALSE(exists(p)) << p;
    }
    for (const auto& p : kept) {
        EXPECT_TRUE(exists(p)) << p;
    }
}

// A move that failed after the copy left the scratch file (a copy of the
// users file) in /var; with nothing to remove the next call left it too.
TEST_F(Regressions, ScratchCopyGoesEvenWhenNothingChanges) {
    // As a kill during an earlier call leaves it.
    write_file(std::string(harness::users_scratch_prefix) + "0123456789abcdef", *read_file(harness::users_file));
    auto before = capture();
    EXPECT_EQ(removeCreateUserEntry("nobody"), 0);
    EXPECT_EQ(harness::scratch_files(), std::vector<std::string>{});
    EXPECT_EQ(capture(), before);
}

}  // namespace
