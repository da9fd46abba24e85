// The views every block names, defined once at the head of the users file;
// blocks of older builds brought to them, and disabled users' blocks, when an
// add or a delete rewrites the users file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using fixture::shared_head;
using fixture::shared_views;

namespace {

// The view lines every block of an older build repeated, in two generations.
const std::string old_views =
    "view new_view included .1\n"
    "view new_view excluded .1.3.6.1.2.1.1.1\n"
    "view new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n";
const std::string older_views_of_last_build = old_views +
    "view new_view excluded .1.3.6.1.6.3.12\n"
    "view new_view excluded .1.3.6.1.6.3.13\n"
    "view new_view excluded .1.3.6.1.6.3.15\n"
    "view new_view excluded .1.3.6.1.6.3.16\n"
    "view new_view excluded .1.3.6.1.6.3.18\n";

// The access line the previous build repeated in every read-write block.
const std::string rw_access = "access incremental \"\" usm priv exact snmpusers_read snmpusers_write none\n";

// alice as SNMPAddUser("alice", "alicepass1", 2, 1, 2) appends her.
const std::string alice_block =
    "\ncreateUser alice " + fixture::keyed("SHA", "alicepass1", "AES") + "\n"
    "\ngroup incremental usm alice\nrwuser alice priv\n";

// A read-only user's block as this build writes it.
const std::string carol_block = "\ngroup incremental_ro usm carol\nrouser carol priv\n";

// An older build's blocks of a read-write and a read-only user, and the
// same blocks in the current form.
const std::string old_rw =
    "\ncreateUser olduser SHA olduserpass AES\n"
    "\ngroup incremental usm olduser\n" + old_views +
    "access incremental \"\" usm priv exact new_view new_view none\n"
    "rwuser olduser priv\n";
const std::string old_rw_now =
    "\ncreateUser olduser SHA olduserpass AES\n"
    "\ngroup incremental usm olduser\nrwuser olduser priv\n";
const std::string old_ro =
    "\ncreateUser oldreader MD5 oldreaderpass DES\n"
    "\ngroup incremental_ro_auth usm oldreader\n" + older_views_of_last_build +
    "access incremental_ro_auth \"\" usm auth exact new_view none none\n"
    "rouser oldreader auth\n";
const std::string old_ro_now =
    "\ncreateUser oldreader MD5 oldreaderpass DES\n"
    "\ngroup incremental_ro_auth usm oldreader\n"
    "rouser oldreader auth\n";

const std::string root_section = "[root]\nSNMPStatus=0\nSNMPAccess=0\nAUTHProtocol=0\nPrivProtocol=0\n\n";

class View : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(agent_store, "engineBoots 3\noldEngineID 0x80001f88807c0b1c5a2d0f6a6900000000\n");
        write_file(settings_file, root_section);
    }
};

TEST_F(View, AddBringsOlderBlocksToTheSharedViews) {
    struct Case {
        const char* what;
        std::string before, after;  // the users file before and after adding alice, without the views
    };
    const Case cases[] = {
        {"no file", "", ""},
        {"an older read-write block", old_rw, old_rw_now},
        {"the previous build's blocks, each with its group's access line",
         "\ngroup incremental usm p\n" + rw_access + "rwuser p priv\n"
         "\ngroup incremental_ro_noauth usm q\n"
         "access incremental_ro_noauth \"\" usm noauth exact snmpusers_read none none\nrouser q noauth\n",
         "\ngroup incremental usm p\nrwuser p priv\n\ngroup incremental_ro_noauth usm q\nrouser q noauth\n"},
        {"blocks of both rights and generations, and a current one", old_ro + carol_block + old_rw,
         old_ro_now + carol_block + old_rw_now},
        {"a block with some of the lines, in another order",
         "\ngroup incremental_noauth usm x\nview new_view excluded .1.3.6.1.6.3.16\n"
         "access incremental_noauth \"\" usm noauth exact new_view new_view none\n"
         "view new_view included .1\nrwuser x noauth\n",
         "\ngroup incremental_noauth usm x\nrwuser x noauth\n"},
        {"blocks that shared a group at a lower level than the group's name says: each keeps its user's level",
         "\ngroup incremental usm nora\n" + old_views +
             "access incremental \"\" usm noauth exact new_view new_view none\nrwuser nora noauth\n"
             "\ngroup incremental_ro usm ann\n"
             "access incremental_ro \"\" usm auth exact new_view none none\nrouser ann auth\n",
         "\ngroup incremental_noauth usm nora\nrwuser nora noauth\n"
         "\ngroup incremental_ro_auth usm ann\nrouser ann auth\n"},
        {"a block without a user line, cut after a view line",
         "\ngroup incremental usm cut\nview new_view included .1\nview new_view excluded .1.3.6.1.2.1.1.1",
         "\ngroup incremental usm cut\n"},
        {"lone user lines of an older build's change without a password",
         "\ncreateUser frank MD5 frankpass1 DES\nrouser frank priv\n"
         "\ncreateUser w SHA wpass1234 \nrwuser w auth # level auth\n",
         "\ncreateUser frank MD5 frankpass1 DES\ngroup incremental_ro usm frank\nrouser frank priv\n"
         "\ncreateUser w SHA wpass1234 \ngroup incremental_auth usm w\nrwuser w auth # level auth\n"},
        {"user and access lines that a group line covers, or that are no library's",
         "group other usm y\naccess other \"\" usm noauth exact snmpusers_read none none\nrwuser y priv\n"
         "\ngroup incremental usm z\n" + old_views +
             "access incremental \"\" usm priv exact new_view new_view none\nrwuser z priv\nrouser z priv\n"
             "rwuser v priv .1.3.6.1.2.1.1\nrwuser -s usm u priv\nrwuser t\nrouser s secret\n",
         "group other usm y\naccess other \"\" usm noauth exact snmpusers_read none none\nrwuser y priv\n"
         "\ngroup incremental usm z\nrwuser z priv\nrouser z priv\n"
             "rwuser v priv .1.3.6.1.2.1.1\nrwuser -s usm u priv\nrwuser t\nrouser s secret\n"},
        {"Windows line ends", "\r\ngroup incremental usm w\r\nview new_view included .1\r\nrwuser w priv\r\n",
         "\r\ngroup incremental usm w\r\nrwuser w priv\r\n"},
        {"shared views out of date, and one of their lines in a block",
         "# Views of every SNMP user below, written by libsnmpusers: they belong to no user.\n"
         "view snmpusers_read included .1\nview snmpusers_write included .1\n" + carol_block +
             "view snmpusers_write included .1.3.6.1.6.3.15\n",
         carol_block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (!c.before.empty()) {
            write_file(users_file, c.before);
        }
        ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
        EXPECT_EQ(read_file(users_file), shared_head + c.after + alice_block);
        // A second change finds nothing to bring up to date.
        ASSERT_EQ(SNMPAddUser("alice", "", 2, 1, 2), 0);
        EXPECT_EQ(read_file(users_file)->substr(0, shared_head.size() + c.after.size()), shared_head + c.after);
    }
}

// Lines that are no block's stay as they are; only the library's own view
// names go wherever they stand.
TEST_F(View, LinesOutsideTheBlocksAreLeftAlone) {
    const std::string others =
        "# view new_view included .1\n"
        "\ngroup other usm x\nview other_view included .1\n"  // not a group of the library
        "\ngroup incremental usm y\n# a comment ends the block\n"
        "access other \"\" usm priv exact other_view none none\n";
    write_file(users_file, others + "view new_view included .1\n");
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    const std::string& others_now = others;
    EXPECT_EQ(read_file(users_file), shared_head + others_now + alice_block);

    // A re-add and a change without a password write alice's block anew;
    // the empty lines of the old one stay.
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    ASSERT_EQ(SNMPAddUser("alice", "", 2, 1, 2), 0);
    EXPECT_EQ(read_file(users_file), shared_head + others_now + "\n\n\ncreateUser alice " +
                                         fixture::keyed("SHA", "alicepass1", "AES") + "\n\n" +
                                         alice_block.substr(alice_block.find("\ngroup")));
}

// The delete recognises a block in either form and takes it away whole; the
// views stay when the last block goes.
TEST_F(View, DeleteRemovesBlocksOfEitherFormAndKeepsTheViews) {
    write_file(users_file, old_ro + old_rw + alice_block);
    ASSERT_EQ(SNMPDelUser("olduser"), 0);
    EXPECT_EQ(read_file(users_file),
              shared_head + old_ro_now + "\ncreateUser olduser SHA olduserpass AES\n\n" + alice_block);
    ASSERT_EQ(SNMPDelUser("alice"), 0);
    ASSERT_EQ(SNMPDelUser("oldreader"), 0);
    EXPECT_EQ(read_file(users_file), shared_head +
                                         "\ncreateUser oldreader MD5 oldreaderpass DES\n\n"
                                         "\ncreateUser olduser SHA olduserpass AES\n\n"
                                         "\ncreateUser alice " + fixture::keyed("SHA", "alicepass1", "AES") + "\n\n");

    // A user without a block is refused before anything changes.
    write_file(users_file, old_rw);
    EXPECT_EQ(SNMPDelUser("nobody"), -1);
    EXPECT_EQ(read_file(users_file), old_rw);
}

// A user whose section says SNMPStatus 0 keeps its directive and user line,
// in a group without access; with status 1 again its block is rebuilt from
// its user line. Every add and delete writes the state of every block.
TEST_F(View, BlocksFollowTheStatusOfTheirSections) {
    auto section = [](const char* name, int status, int access, int auth, int priv) {
        return "[" + std::string(name) + "]\nSNMPStatus=" + std::to_string(status) + "\nSNMPAccess=" +
               std::to_string(access) + "\nAUTHProtocol=" + std::to_string(auth) + "\nPrivProtocol=" +
               std::to_string(priv) + "\n\n";
    };
    write_file(users_file, old_rw + carol_block + "\ncreateUser frank MD5 frankpass1 DES\nrouser frank auth\n");
    write_file(settings_file, root_section + section("OldUser", 0, 2, 1, 2) + section("carol", 1, 1, 1, 2) +
                                  section("frank", 0, 1, 2, 1));
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    const std::string disabled =
        "\ncreateUser olduser SHA olduserpass AES\n" + fixture::disabled_block("olduser", false, "priv") +
        carol_block + "\ncreateUser frank MD5 frankpass1 DES\ngroup snmpusers_disabled usm frank\nrouser frank auth\n";
    EXPECT_EQ(read_file(users_file), shared_head + disabled + alice_block);

    SNMPUserRecord users[4];
    uint32_t count = 0;
    ASSERT_EQ(SNMPListUsers(users, 4, &count), 0);
    ASSERT_EQ(count, 4u);
    // Sorted by name: alice, carol, frank, olduser.
    EXPECT_EQ(users[3].flags & (SNMP_USER_DISABLED | SNMP_USER_INCONSISTENT), static_cast<uint32_t>(SNMP_USER_DISABLED));
    EXPECT_EQ(users[1].flags & SNMP_USER_DISABLED, 0u);

    // Enabled again, olduser's block is the read-write one; carol disabled
    // waits for the next change, and the list says so.
    ASSERT_EQ(SetSNMPConfig("olduser", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    ASSERT_EQ(SetSNMPConfig("carol", SNMP_USER_SETTINGS(0, 1, 1, 2)), 0);
    ASSERT_EQ(SNMPListUsers(users, 4, &count), 0);
    EXPECT_EQ(users[3].flags & (SNMP_USER_DISABLED | SNMP_USER_INCONSISTENT),
              static_cast<uint32_t>(SNMP_USER_INCONSISTENT));
    EXPECT_EQ(users[1].flags & SNMP_USER_DISABLED, static_cast<uint32_t>(SNMP_USER_DISABLED));
    ASSERT_EQ(SNMPDelUser("alice"), 0);
    EXPECT_EQ(read_file(users_file),
              shared_head + old_rw_now + fixture::disabled_block("carol", true, "priv") +
                  "\ncreateUser frank MD5 frankpass1 DES\ngroup snmpusers_disabled usm frank\nrouser frank auth\n" +
                  "\ncreateUser alice " + fixture::keyed("SHA", "alicepass1", "AES") + "\n\n");
    // A disabled user is still a user: its delete takes its block away.
    ASSERT_EQ(SNMPDelUser("carol"), 0);
    EXPECT_EQ(read_file(users_file)->find("carol"), std::string::npos);
}

// The status reads the same from every form of the settings file: key lines
// as iniparser's dump writes them, a key line only iniparser reads (a comment
// after the value, a quoted or an empty value), a file the scan cannot read
// with certainty, a section or a key given twice (the last holds), keys
// that only begin like the status or name it in another section. The add and the delete
// of another user both leave olduser's block as its section says.
TEST_F(View, TheStatusReadsTheSameFromEveryFormOfTheSettings) {
    struct Form {
        std::string text;
        bool disabled;
    };
    const Form forms[] = {
        {"[OldUser]\nSNMPStatus                     = 0\nSNMPAccess                     = 2\n\n", true},
        {"[OldUser]\nSNMPStatus = 0 ; off for now\nSNMPAccess=2\n\n", true},
        {"[odd:name]\nx=1\n\n[OldUser]\nSNMPStatus=0\nSNMPAccess=2\n\n", true},
        {"[OldUser]\nSNMPStatus = \"0\"\n\n", true},
        {"[OldUser]\nSNMPStatus=\n\n", true},
        {"[OldUser]\nSNMPStatus=08\n\n", true},
        {"[OldUser]\nSNMPStatus=0\n\n[olduser]\nSNMPStatus=1\n\n", false},
        {"[OldUser]\nSNMPStatus=1\n\n[OLDUSER]\nSNMPAccess=2\n\n[ olduser ]\nsnmpstatus=0\n\n", true},
        {"[OldUser]\nSNMPStatus=0\nsnmpSTATUS\t=\t1\n\n", false},
        {"[OldUser]\nSNMPStatusOld=0\nSNMPStatus=1\n\n", false},
        {"[OldUser]\nSNMPStatus=1\n# SNMPStatus=0\nSNMPStatus x=0\n\n", false},
        {"olduser:SNMPStatus=0\n[OldUser]\nSNMPAccess=2\n\n", false},
    };
    const std::string olduser_block = fixture::disabled_block("olduser", false, "priv");
    for (const Form& form : forms) {
        const std::string olduser =
            "\ncreateUser olduser SHA olduserpass AES\n" +
            (form.disabled ? olduser_block : std::string("\ngroup incremental usm olduser\nrwuser olduser priv\n"));
        write_file(users_file, old_rw);
        write_file(settings_file, root_section + form.text);
        ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0) << form.text;
        EXPECT_EQ(read_file(users_file), shared_head + olduser + alice_block) << form.text;
        ASSERT_EQ(SNMPDelUser("alice"), 0) << form.text;
        EXPECT_EQ(read_file(users_file)->substr(0, shared_head.size() + olduser.size()), shared_head + olduser)
            << form.text;
    }
}

// The firmware widens the write view with the library's setting; nothing it
// names opens a subtree the read view leaves out, and no OID is read as the
// agent would not (an arc with a leading zero is octal to the agent).
TEST_F(View, TheSettingWidensTheWriteViewOnlyWhereUsersMayRead) {
    write_file("/conf/libsnmpusers.conf",
               "[views]\nwrite_allow = 1.3.6.1.2.1.31.1.1.1.18, .1.3.6.1.6.3.15.1 .1 sysContact .1..2 "
               ".1.3.6.1.6.3.017 .1.3.6.1.4.1.8072.1.3.2\n");
    auto said = said_by([] { ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0); });
    EXPECT_EQ(said.printed.out + said.printed.err, "");
    EXPECT_EQ(said.lines,
              "/conf/libsnmpusers.conf: views:write_allow \"sysContact\" has a character that is not a digit: ignored\n"
              "/conf/libsnmpusers.conf: views:write_allow \".1..2\" has an empty arc: ignored\n"
              "/conf/libsnmpusers.conf: views:write_allow \".1.3.6.1.6.3.017\" has an arc with a leading zero, which "
              "the agent reads as octal: ignored\n"
              "/conf/libsnmpusers.conf: views:write_allow .1.3.6.1.6.3.15.1 lies in a subtree no user may read: "
              "ignored\n"
              "/conf/libsnmpusers.conf: views:write_allow .1.3.6.1.4.1.8072.1.3.2 lies in a subtree no widening "
              "opens: ignored\n"
              "InitBackupConf: Could not open /conf/snmp_users.conf\n");
    std::string widened = shared_views.substr(0, shared_views.find("view snmpusers_write excluded"));
    widened += "view snmpusers_write included .1.3.6.1.2.1.31.1.1.1.18\n"
               "view snmpusers_write included .1\n"
               "view snmpusers_write excluded .1.3.6.1.4.1.8072\n"
               "view snmpusers_write excluded .1.3.6.1.4.1.2021\n";
    // The subtrees no user reads and those no widening opens, closed again
    // in the write view where .1 would let them through (those under
    // .1.3.6.1.4.1.8072 and .2021 stay closed by the holes).
    for (const char* subtree : {".1.3.6.1.2.1.1.1", ".1.3.6.1.2.1.25.4.2", ".1.3.6.1.6.3.12", ".1.3.6.1.6.3.13",
                                ".1.3.6.1.6.3.15", ".1.3.6.1.6.3.16", ".1.3.6.1.6.3.18", ".1.3.6.1.2.1.63",
                                ".1.3.6.1.2.1.88"}) {
        widened += "view snmpusers_write excluded " + std::string(subtree) + "\n";
    }
    EXPECT_EQ(read_file(users_file), widened + fixture::shared_access + alice_block);

    // Without the setting the next change narrows the view again.
    ASSERT_EQ(unlink("/conf/libsnmpusers.conf"), 0);
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 1, 1, 2), 0);
    EXPECT_EQ(read_file(users_file)->substr(0, shared_views.size()), shared_views);
}

// A call with the settings file in another form than a root's file that
// only root writes, of a sane size: in a child with an alarm, so that a call
// that blocks on the path ends; its result and what it printed on standard
// error.
struct Bounded {
    int result;  // -2: it had to be stopped
    std::string err;
};
Bounded call_in_time(const std::function<int()>& call) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The call's lines, as the handler gets them.
        static int err = -1;
        err = ::open("/tmp/call.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        SNMPUsersSetDiagnosticHandler([](const char*, const char* line, void*) { dprintf(err, "%s\n", line); },
                                      nullptr);
        alarm(10);
        _exit(call() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {!WIFEXITED(status) ? -2 : WEXITSTATUS(status) == 0 ? 0 : -1, read_file("/tmp/call.err").value_or("")};
}

// A file another user could have written, or one that is not a plain
// settings file, widens nothing: the defaults hold, the call says so in one
// line however often it reads the settings, and nothing blocks on the path.
TEST_F(View, OnlyARootsFileThatOnlyRootWritesWidensTheWriteView) {
    constexpr const char* path = "/conf/libsnmpusers.conf";
    const std::string widening = "[views]\nwrite_allow = .1\n";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* why;  // "": the file is used
    };
    const Case cases[] = {
        {"root's, 0600", [&] { write_file(path, widening, 0600); }, ""},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path, 0600), 0); }, "a FIFO, not a regular file"},
        {"a link to root's 0600 file",
         [&] {
             write_file("/conf/widening.conf", widening, 0600);
             ASSERT_EQ(symlink("/conf/widening.conf", path), 0);
         },
         "a symbolic link, not a regular file"},
        {"a directory", [&] { ASSERT_EQ(mkdir(path, 0700), 0); }, "a directory, not a regular file"},
        {"group-writable 0664", [&] { write_file(path, widening, 0664); }, "mode 0664, writable by group or others"},
        {"group-writable 0660", [&] { write_file(path, widening, 0660); }, "mode 0660, writable by group or others"},
        {"other-writable 0602", [&] { write_file(path, widening, 0602); }, "mode 0602, writable by group or others"},
        {"another user's",
         [&] {
             write_file(path, widening, 0600);
             ASSERT_EQ(chown(path, 1000, 1000), 0);
         },
         "owned by uid 1000, not by root"},
        {"larger than 64 KiB",
         [&] {
             std::string padded = widening;
             while (padded.size() <= 64 * 1024) {
                 padded += "# a comment line that the parser reads and skips\n";
             }
             write_file(path, padded, 0600);
         },
         "larger than 65536 bytes"},
    };
    write_file("/etc/init.d/netsnmp", "#!/bin/sh\n[ \"$1\" = status ] && exit 3\nexit 0\n", 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.plant();
        write_file(users_file, carol_block);
        // The apply reads the settings at each of its steps; no agent runs
        // here, so it says the agent is not running.
        const Bounded apply = call_in_time([] { return SNMPApplyUsers(); });
        EXPECT_EQ(apply.result, -1) << "-2: the call blocked";
        const bool used = *c.why == '\0';
        // The notice, then the apply's own line.
        EXPECT_EQ(apply.err, (used ? "" : std::string(path) + ": " + c.why + ": ignored, the library's defaults hold\n") +
                                 "SNMPApplyUsers: the agent does not answer at udp:127.0.0.1:161: it is not running; "
                                 "the files hold the change for its next start\n");
        EXPECT_EQ(read_file(users_file)->find("view snmpusers_write included .1\n") != std::string::npos, used);
        std::filesystem::remove_all(path);
    }
}

// The apply drops what only SETs make, unless the setting keeps it: users
// the users file does not name, and every vacm row. A user with a block but
// no directive keeps its store line.
TEST_F(View, TheApplyDropsTheRowsTheFilesDoNotName) {
    write_file("/etc/init.d/netsnmp", "#!/bin/sh\n[ \"$1\" = status ] && exit 3\nexit 0\n", 0755);
    const std::string engine = "0x80001f88803dcb525082652d6b00000000";
    auto usm = [&](const std::string& name) {
        return "usmUser 1 3 " + engine + " \"" + name + "\" \"" + name +
               "\" NULL .1.3.6.1.6.3.10.1.1.3 0x3b98 .1.3.6.1.6.3.10.1.2.4 0x3b98 \"\"\n";
    };
    const std::string vacm_rows = "vacmGroup 1 3 3 0x67686f737400 0x696e6372656d656e74616c00\n"
                                  "VacmAccess 0x696e00 0x00 3 3 1 1 0x5f616c6c5f00 0x5f616c6c5f00 0x00 3 1\n"
                                  "vacmView 3 1 0x5f616c6c5f00 .1.3.6.1 0x00 1\n";
    const std::string kept = "engineBoots 1\n" + usm("carol") + "setserialno 7\n";
    const std::string store = "engineBoots 1\n" + usm("ghost") + usm("carol") + vacm_rows + "setserialno 7\n";
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept by the setting" : "dropped");
        write_file("/conf/libsnmpusers.conf", keep ? "[store]\nkeep_snmp_rows = yes\n" : "");
        write_file(users_file, carol_block);
        write_file(agent_store, store);
        SNMPUserRecord users[2];
        uint32_t count = 0;
        ASSERT_EQ(SNMPListUsers(users, 2, &count), 0);
        ASSERT_EQ(count, 2u);
        EXPECT_STREQ(users[1].name, "ghost");
        EXPECT_EQ(users[1].flags & SNMP_USER_DROPPED_AT_APPLY, keep ? 0u : static_cast<uint32_t>(SNMP_USER_DROPPED_AT_APPLY));
        EXPECT_EQ(users[0].flags & SNMP_USER_DROPPED_AT_APPLY, 0u);

        // No agent runs here: the files are edited and the apply says so.
        ASSERT_EQ(SNMPApplyUsers(), -1);
        ASSERT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_AGENT_NOT_RUNNING);
        EXPECT_EQ(read_file(agent_store), keep ? store : kept);
        EXPECT_EQ(read_file(users_file), shared_head + carol_block);
        EXPECT_EQ(read_file(users_backup), carol_block) << "the snapshot before the change";
    }
    // Without a users file there is no record to judge by: the store stays.
    write_file("/conf/libsnmpusers.conf", "");
    ASSERT_EQ(unlink(users_file), 0);
    write_file(agent_store, store);
    ASSERT_EQ(SNMPApplyUsers(), -1);  // no agent runs here
    EXPECT_EQ(read_file(agent_store), store);
    EXPECT_FALSE(read_file(users_file));
}

// A user made over SNMP has a usmUser line and a vacmGroup line in the
// agent's store and nothing else; the store filter takes both away.
TEST_F(View, StoreFilterRemovesAUserMadeOverSnmp) {
    const std::string engine = "0x80001f88803dcb525082652d6b00000000";
    const std::string others =
        "usmUser 1 3 " + engine + " \"alice\" \"alice\" NULL .1.3.6.1.6.3.10.1.1.3 0x3b98 .1.3.6.1.6.3.10.1.2.4 0x3b98 \"\"\n"
        "vacmGroup 1 3 3 0x67686f73746c7900 0x696e6372656d656e74616c00\n";  // ghostly
    const std::string ghost =
        "usmUser 1 3 " + engine + " \"ghost\" \"ghost\" NULL .1.3.6.1.6.3.10.1.1.3 0x84fd .1.3.6.1.6.3.10.1.2.4 0x84fd \"\"\n"
        "vacmGroup 1 3 3 0x67686F737400 0x696e6372656d656e74616c00\n";
    write_file(agent_store, "engineBoots 1\n" + ghost + others);
    write_file(users_file, alice_block);
    ASSERT_EQ(InitBackupConf(), 0);
    EXPECT_EQ(DelUserFromSnmpdConf("ghost"), 0);
    EXPECT_EQ(read_file(agent_store), "engineBoots 1\n" + others);
    EXPECT_EQ(read_file(users_file), alice_block);
}

}  // namespace
