// SPDX-License-Identifier: Apache-2.0
// The view every block names: the lines this build writes, and blocks of
// older builds brought up to them when an add rewrites the users file.
#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

// The view lines of this build's blocks, as the agent must read them.
const std::string current_views =
    "view new_view included .1\n"
    "view new_view excluded .1.3.6.1.2.1.1.1\n"
    "view new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n"
    "view new_view excluded .1.3.6.1.6.3.12\n"
    "view new_view excluded .1.3.6.1.6.3.13\n"
    "view new_view excluded .1.3.6.1.6.3.15\n"
    "view new_view excluded .1.3.6.1.6.3.16\n"
    "view new_view excluded .1.3.6.1.6.3.18\n";

// What an older build added after a block's view lines.
const std::string added_views =
    "view new_view excluded .1.3.6.1.6.3.12\n"
    "view new_view excluded .1.3.6.1.6.3.13\n"
    "view new_view excluded .1.3.6.1.6.3.15\n"
    "view new_view excluded .1.3.6.1.6.3.16\n"
    "view new_view excluded .1.3.6.1.6.3.18\n";

const std::string old_views =
    "view new_view included .1\n"
    "view new_view excluded .1.3.6.1.2.1.1.1\n"
    "view new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n";

// alice as SNMPAddUser("alice", "alicepass1", 2, 1, 2) appends her.
const std::string alice_block =
    "\ncreateUser alice " + fixture::keyed("SHA", "alicepass1", "AES") + "\n"
    "\ngroup incremental usm alice\n" +
    current_views +
    "access incremental \"\" usm priv exact new_view new_view none\n"
    "rwuser alice priv\n";

// A read-only user's block as this build writes it.
const std::string carol_block =
    "\ngroup incremental_ro usm carol\n" + current_views +
    "access incremental_ro \"\" usm priv exact new_view none none\n"
    "rouser carol priv\n";

// An older build's blocks of a read-write and a read-only user.
const std::string old_rw =
    "\ncreateUser olduser SHA olduserpass AES\n"
    "\ngroup incremental usm olduser\n" +
    old_views +
    "access incremental \"\" usm priv exact new_view new_view none\n"
    "rwuser olduser priv\n";
const std::string old_rw_now =
    "\ncreateUser olduser SHA olduserpass AES\n"
    "\ngroup incremental usm olduser\n" +
    old_views + added_views +
    "access incremental \"\" usm priv exact new_view new_view none\n"
    "rwuser olduser priv\n";
const std::string old_ro =
    "\ncreateUser oldreader MD5 oldreaderpass DES\n"
    "\ngroup incremental_ro_auth usm oldreader\n" +
    old_views +
    "access incremental_ro_auth \"\" usm auth exact new_view none none\n"
    "rouser oldreader auth\n";
const std::string old_ro_now =
    "\ncreateUser oldreader MD5 oldreaderpass DES\n"
    "\ngroup incremental_ro_auth usm oldreader\n" +
    old_views + added_views +
    "access incremental_ro_auth \"\" usm auth exact new_view none none\n"
    "rouser oldreader auth\n";

class View : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(agent_store, "engineBoots 3\noldEngineID 0x80001f88807c0b1c5a2d0f6a6900000000\n");
        write_file(settings_file, "[root]\nSNMPStatus=0\nSNMPAccess=0\nAUTHProtocol=0\nPrivProtocol=0\n\n");
    }
};

TEST_F(View, AddBringsOlderBlocksUpToTheCurrentViewLines) {
    struct Case {
        const char* what;
        std::string before, after;  // the users file before and after adding alice
    };
    const Case cases[] = {
        {"no file", "", ""},
        {"an older read-write block", old_rw, old_rw_now},
        {"blocks of both rights, and a current one", old_ro + carol_block + old_rw,
         old_ro_now + carol_block + old_rw_now},
        {"a block with some of the lines, in another order",
         "\ngroup incremental_noauth usm x\nview new_view excluded .1.3.6.1.6.3.16\n"
         "view new_view included .1\nview new_view excluded .1.3.6.1.6.3.13\n"
         "access incremental_noauth \"\" usm noauth exact new_view new_view none\nrwuser x noauth\n",
         "\ngroup incremental_noauth usm x\nview new_view excluded .1.3.6.1.6.3.16\n"
         "view new_view included .1\nview new_view excluded .1.3.6.1.6.3.13\n"
         "view new_view excluded .1.3.6.1.2.1.1.1\nview new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n"
         "view new_view excluded .1.3.6.1.6.3.12\nview new_view excluded .1.3.6.1.6.3.15\n"
         "view new_view excluded .1.3.6.1.6.3.18\n"
         "access incremental_noauth \"\" usm noauth exact new_view new_view none\nrwuser x noauth\n"},
        {"a block without a user line, cut after a view line",
         "\ngroup incremental usm cut\nview new_view included .1\nview new_view excluded .1.3.6.1.2.1.1.1",
         "\ngroup incremental usm cut\nview new_view included .1\nview new_view excluded .1.3.6.1.2.1.1.1\n"
         "view new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n" +
             added_views},
        {"lone user lines of an older build's change without a password",
         "\ncreateUser frank MD5 frankpass1 DES\nrouser frank priv\n"
         "\ncreateUser w SHA wpass1234 \nrwuser w auth # level auth\n",
         "\ncreateUser frank MD5 frankpass1 DES\ngroup incremental_ro usm frank\n" + current_views +
             "access incremental_ro \"\" usm priv exact new_view none none\nrouser frank priv\n"
             "\ncreateUser w SHA wpass1234 \ngroup incremental_auth usm w\n" +
             current_views + "access incremental_auth \"\" usm auth exact new_view new_view none\n"
             "rwuser w auth # level auth\n"},
        {"user lines that a group line covers, or that are no library's",
         "group other usm y\nrwuser y priv\n"
         "\ngroup incremental usm z\n" + current_views +
             "access incremental \"\" usm priv exact new_view new_view none\nrwuser z priv\nrouser z priv\n"
             "rwuser v priv .1.3.6.1.2.1.1\nrwuser -s usm u priv\nrwuser t\nrouser s secret\n",
         "group other usm y\nrwuser y priv\n"
         "\ngroup incremental usm z\n" + current_views +
             "access incremental \"\" usm priv exact new_view new_view none\nrwuser z priv\nrouser z priv\n"
             "rwuser v priv .1.3.6.1.2.1.1\nrwuser -s usm u priv\nrwuser t\nrouser s secret\n"},
        {"Windows line ends", "\r\ngroup incremental usm w\r\nview new_view included .1\r\nrwuser w priv\r\n",
         "\r\ngroup incremental usm w\r\nview new_view included .1\r\n"
         "view new_view excluded .1.3.6.1.2.1.1.1\nview new_view excluded .1.3.6.1.2.1.25.4.2.1.2\n" +
             added_views + "rwuser w priv\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (!c.before.empty()) {
            write_file(users_file, c.before);
        }
        ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
        EXPECT_EQ(read_file(users_file), c.after + alice_block);
    }
}

// Lines that are no block's view lines stay as they are: the upgrade only
// ever narrows the blocks' own view.
TEST_F(View, LinesOutsideTheBlocksAreLeftAlone) {
    const std::string others =
        "# view new_view included .1\n"
        "view new_view included .1\n"                       // not after a group line
        "\ngroup other usm x\nview new_view included .1\n"  // not a group of the library
        "\ngroup incremental usm y\n# a comment ends the block\nview new_view included .1\n"
        "\ngroup incremental usm z\naccess incremental \"\" usm priv exact new_view new_view none\n"
        "rwuser z priv\n"  // a block without view lines
        "view other_view included .1\n";
    write_file(users_file, others);
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    EXPECT_EQ(read_file(users_file), others + alice_block);

    // A re-add and a change without a password write alice's block anew, with
    // no second copy of any view line; the empty lines of the old one stay.
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    ASSERT_EQ(SNMPAddUser("alice", "", 2, 1, 2), 0);
    EXPECT_EQ(read_file(users_file), others + "\n\n\ncreateUser alice " + fixture::keyed("SHA", "alicepass1", "AES") + "\n\n" +
                                         alice_block.substr(alice_block.find("\ngroup")));
}

// The delete recognises a block in either form and takes it away whole; the
// blocks it leaves are brought up to date, as they alone guard the users left.
TEST_F(View, DeleteRemovesBlocksOfEitherFormAndBringsTheRestUpToDate) {
    write_file(users_file, old_ro + old_rw);
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    ASSERT_EQ(SNMPDelUser("olduser"), 0);
    EXPECT_EQ(read_file(users_file),
              old_ro_now + "\ncreateUser olduser SHA olduserpass AES\n\n" + alice_block);

    write_file(users_file, old_ro + old_rw + alice_block);
    ASSERT_EQ(SNMPDelUser("olduser"), 0);
    EXPECT_EQ(read_file(users_file), old_ro_now + "\ncreateUser olduser SHA olduserpass AES\n\n" + alice_block);
    ASSERT_EQ(SNMPDelUser("alice"), 0);
    ASSERT_EQ(SNMPDelUser("oldreader"), 0);
    EXPECT_EQ(read_file(users_file), "\ncreateUser oldreader MD5 oldreaderpass DES\n\n"
                                     "\ncreateUser olduser SHA olduserpass AES\n\n"
                                     "\ncreateUser alice " + fixture::keyed("SHA", "alicepass1", "AES") + "\n\n");

    // A user without a block is refused before anything changes.
    write_file(users_file, old_rw);
    EXPECT_EQ(SNMPDelUser("nobody"), -1);
    EXPECT_EQ(read_file(users_file), old_rw);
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
