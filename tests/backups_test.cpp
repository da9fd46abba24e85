// SPDX-License-Identifier: Apache-2.0
// Snapshots of the agent's files.
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

// Runs InitBackupConf on files laid out in the fixture's sandbox and checks its return value, the
// content, mode and owner of the backups, and in some tests the text it prints. Each test puts the
// live users file and agent store, and sometimes earlier backups, into a chosen state before the
// call. The failure cases fix an order of work: both live files must open before either backup is
// touched, so earlier backups outlive a missing live file.
class Backups : public SandboxTest {};

TEST_F(Backups, CopyBothFilesByteForByte) {
    struct Case {
        const char* what;
        std::string users, store;
    };
    // The 70000-character line is longer than a 64 KiB (65536-byte) buffer, and the explicit
    // length 4 keeps the text after the NUL, where a plain C string would end.
    const Case cases[] = {
        {"ordinary", "\ncreateUser alice SHA secret123 AES\n", "usmUser 1 3 0x80 \"alice\"\nengineBoots 3\n"},
        {"empty files", "", ""},
        {"last line without newline", "rwuser alice priv", "oldEngineID 0x8000"},
        {"long line and NUL bytes", std::string(70000, 'x') + "\n" + std::string("a\0b\n", 4), "\r\n\r\n"},
    };
    // The rounds share one root, so from the second on a backup already exists; the empty files
    // case thus also shows that old content does not survive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, c.users, 0644);
        write_file(agent_store, c.store, 0600);
        auto out = capture([] { EXPECT_EQ(InitBackupConf(), 0); });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(read_file(users_backup), c.users);
        EXPECT_EQ(read_file(store_backup), c.store);
        EXPECT_EQ(stat_of(users_backup).st_mode & 07777, 0600u);
        EXPECT_EQ(stat_of(store_backup).st_mode & 07777, 0600u);
    }
}

TEST_F(Backups, MissingLiveFileFailsAndLeavesBothBackups) {
    struct Case {
        bool users, store;
        const char* message;
    };
    const Case cases[] = {
        {true, false, "InitBackupConf: Could not open /conf/snmp/snmpd.conf\n"},
        {false, true, "InitBackupConf: Could not open /conf/snmp_users.conf\n"},
    };
    for (const auto& c : cases) {
        // The second case needs the users file absent, and the first case created it.
        fresh_root();
        if (c.users) write_file(users_file, "users\n");
        if (c.store) write_file(agent_store, "store\n");
        write_file(users_backup, "old users backup\n");
        write_file(store_backup, "old store backup\n");
        auto out = capture([] { EXPECT_EQ(InitBackupConf(), -1); });
        EXPECT_EQ(out.out, c.message);
        EXPECT_EQ(read_file(users_backup), "old users backup\n");
        EXPECT_EQ(read_file(store_backup), "old store backup\n");
    }
}

TEST_F(Backups, LiveFileThatCannotBeOpenedForWritingIsRefused) {
    // The live files must be writable: a later rewrite of them needs it.
    // Root ignores file modes, so a directory stands in for the live file.
    write_file(users_file, "users\n");
    std::filesystem::create_directories(agent_store);
    auto out = capture([] { EXPECT_EQ(InitBackupConf(), -1); });
    EXPECT_EQ(out.out, "InitBackupConf: Could not open /conf/snmp/snmpd.conf\n");
    // The users file itself could be opened, yet no backup of it may exist once the store is
    // refused.
    EXPECT_FALSE(exists(users_backup));
}

TEST_F(Backups, MissingBackupFolderIsReported) {
    write_file(users_file, "users\n");
    write_file(agent_store, "store\n");
    std::filesystem::remove_all("/var/tmp");
    auto out = capture([] { EXPECT_EQ(InitBackupConf(), -1); });
    EXPECT_EQ(out.out, "InitBackupConf: Could not open /var/tmp/snmpd.bkup\n");
}

TEST_F(Backups, PlantedLinksAreReplacedNeverFollowed) {
    write_file(users_file, "secret users\n");
    write_file(agent_store, "secret store\n");
    write_file("/tmp/elsewhere", "precious\n", 0644);
    // One link has a target that a following write would overwrite, the other a missing target
    // that it would create.
    ASSERT_EQ(symlink("/tmp/elsewhere", users_backup), 0);
    ASSERT_EQ(symlink("/tmp/nowhere", store_backup), 0);
    EXPECT_EQ(InitBackupConf(), 0);
    EXPECT_EQ(read_file("/tmp/elsewhere"), "precious\n");
    EXPECT_FALSE(exists("/tmp/nowhere"));
    EXPECT_TRUE(S_ISREG(stat_of(users_backup).st_mode));
    EXPECT_EQ(read_file(users_backup), "secret users\n");
    EXPECT_EQ(read_file(store_backup), "secret store\n");
}

TEST_F(Backups, ForeignBackupLosesItsOwnerAndMode) {
    write_file(users_file, "secret users\n");
    write_file(agent_store, "secret store\n");
    // Opening an existing file with truncation keeps its owner and mode, so the checks below need
    // the backup to be replaced or reset.
    write_file(users_backup, "planted\n", 0666);
    ASSERT_EQ(chown(users_backup, 1234, 1234), 0);
    EXPECT_EQ(InitBackupConf(), 0);
    auto st = stat_of(users_backup);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
