// SPDX-License-Identifier: Apache-2.0
// Adding a user, and changing one without a password.
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

// Runs the add calls of the public C interface against a sandboxed tree and checks what they leave
// in the users file, the agent's store and the settings file. The fixture starts each test with
// bob as the one seeded user, so alice is new unless a test writes her in. Tests that loop over a
// table call SetUp again or rewrite the files they depend on, since one row's result would change
// the next. Accepted calls are mostly compared with whole file texts and with the four settings
// read back; refused ones with the exact output and a snapshot taken before the call.
struct Read {
    unsigned char status = 0, access = 0, auth = 0, priv = 0;
    bool operator==(const Read&) const = default;
};
// The result of SNMPGetUser is dropped on purpose: the fields start at 0, and the values the tests
// expect here all have status 1, so a call that fills nothing in cannot pass for a match.
Read settings_of(const char* name) {
    Read r;
    SNMPGetUser(name, &r.status, &r.access, &r.auth, &r.priv);
    return r;
}

// Seeded without the shared head, which the expected texts put in front after a rewrite. Bob's own
// lines must come through each add of another user byte for byte, so he also serves as the
// neighbour that shows an edit went too far.
const std::string bob = directive("bob", "SHA bobpass12 AES") + access_block("bob", false, "priv");

class Add : public SandboxTest {
protected:
    // Called by the runner and again from inside loops, so it must be able to bring a used tree
    // back to this start. The base class goes first, and the three files are written over what it
    // leaves.
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(users_file, bob);
        // Bob's line sits between a head and a tail, so a removal or an edit of another user's
        // line that touched its surroundings would show in the comparison.
        write_file(agent_store, store_head + store_line("bob") + store_tail);
        write_file(settings_file, default_settings);
    }
};

// Six authentication protocols times five privacy choices, plus the one case without
// authentication, give 31 rows; with both access codes that is 62 adds, each on fresh files.
TEST_F(Add, EveryProtocolRowWithAPassword) {
    // Public code, the keyword the directive names it by.
    struct Protocol {
        int code;
        const char* keyword;
    };
    // Code 3 is left out because it means no authentication. It is valid with privacy code 3
    // alone, so it gets a row of its own instead of a place in the product.
    const Protocol auths[] = {{1, "SHA"},     {2, "MD5"},     {4, "SHA-224"},
                              {5, "SHA-256"}, {6, "SHA-384"}, {7, "SHA-512"}};
    // Code 3 is privacy none. Its keyword is empty, so the directive then ends after the
    // authentication key.
    const Protocol privs[] = {{1, "DES"}, {2, "AES"}, {3, ""}, {4, "AES-192"}, {5, "AES-256"}};
    struct Case {
        int auth, priv;
        std::string directive_rest, level;
    };
    std::vector<Case> cases = {{3, 3, "", "noauth"}};
    for (const auto& a : auths) {
        for (const auto& p : privs) {
            // The privacy key is written after the privacy keyword, too.
            std::string rest = keyed(a.keyword, "alicepass1", p.code == 3 ? "" : p.keyword);
            // The level follows from the pair of codes: {1, 3} is SHA without privacy and gives
            // "auth", {1, 2} is SHA with AES and gives "priv".
            cases.push_back({a.code, p.code, rest, p.code == 3 ? "auth" : "priv"});
        }
    }
    for (const auto& c : cases) {
        // Access code 1 is the read-only block, which is why the expected text passes access == 1
        // as the flag of access_block.
        for (int access : {1, 2}) {
            SCOPED_TRACE(c.directive_rest + " access " + std::to_string(access));
            // Without a fresh start the second access code would find alice already there. That
            // would be a replacement, which leaves empty lines behind, and the expected text would
            // not match.
            SetUp();
            auto out = capture([&] {
                EXPECT_EQ(SNMPAddUser("alice", "alicepass1", access, c.auth, static_cast<uint8_t>(c.priv)), 0);
            });
            EXPECT_EQ(out.out, "");
            EXPECT_EQ(read_file(users_file), shared_head +
                      bob + directive("alice", c.directive_rest) + access_block("alice", access == 1, c.level));
            EXPECT_EQ(settings_of("alice"), (Read{1, static_cast<unsigned char>(access),
                                                  static_cast<unsigned char>(c.auth),
                                                  static_cast<unsigned char>(c.priv)}));
            // The mask drops the file type from st_mode and keeps the permission, setuid, setgid
            // and sticky bits, so the users file must be readable and writable by its owner and
            // carry nothing else.
            EXPECT_EQ(stat_of(users_file).st_mode & 07777, 0600u);
        }
    }
}

// The privacy key comes from the second password when one is given, and from the first when it is
// null or empty. Each row has a privacy protocol, so the access level is "priv" throughout.
TEST_F(Add, APrivacyPasswordOfItsOwn) {
    struct Case {
        const char* what;
        const char* priv_password;
        int auth, priv;
        std::string directive_rest;
    };
    const Case cases[] = {
        {"two passwords", "privpass-2", 5, 5, keyed("SHA-256", "alicepass1", "AES-256", "privpass-2")},
        {"blanks need no quoting", "priv pass 2", 2, 1, keyed("MD5", "alicepass1", "DES", "priv pass 2")},
        {"null: one for both", nullptr, 1, 2, keyed("SHA", "alicepass1", "AES")},
        {"empty: one for both", "", 7, 4, keyed("SHA-512", "alicepass1", "AES-192")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto out = capture([&] {
            EXPECT_EQ(SNMPAddUserPasswords("alice", "alicepass1", c.priv_password, 2, c.auth, c.priv), 0);
        });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(read_file(users_file), shared_head + bob + directive("alice", c.directive_rest) + access_block("alice", false, "priv"));
        EXPECT_EQ(settings_of("alice"), (Read{1, 2, static_cast<unsigned char>(c.auth), static_cast<unsigned char>(c.priv)}));
    }
}

// The calls name bob, who exists, so a call wrongly let through would have a user to rewrite and
// the snapshot would differ. The whole output is compared, so a refusal must print its one line
// and nothing more.
TEST_F(Add, RejectedInputsChangeNothing) {
    struct Case {
        const char* what;
        std::function<int()> call;
        std::string out;
    };
    // One byte past the longest password that is accepted; the next test covers 256 itself.
    const std::string too_long(257, 'p');
    // Some rows fix the order of the checks. Bob has SHA, so "no auth with AES, no password" could
    // also be refused as a change of protocol; the expected line shows that the pairing of the
    // codes is judged first. The prefix of that line is the same for SNMPAddUser and
    // AddSNMPUserPwd, so it does not tell which function was called.
    const Case cases[] = {
        {"short password", [] { return SNMPAddUser("bob", "1234567", 2, 1, 2); },
         "When SNMP is enabled minimum password length must be 8\n"},
        {"no auth with DES", [] { return SNMPAddUser("bob", "bobpass12", 2, 3, 1); },
         "AddSNMPuser: invalid encryption option\n"},
        {"no auth with AES, no password", [] { return SNMPAddUser("bob", "", 2, 3, 2); },
         "AddSNMPuser: invalid encryption option\n"},
        {"selector out of range", [] { return AddSNMPUserPwd("bob", "bobpass12", 7, 0, 1); },
         "AddSNMPuser: invalid encryption option\n"},
        {"control character", [] { return SNMPAddUser("bob", "bobpass12\nrwuser x", 2, 1, 2); },
         "SNMPAddUser: invalid password\n"},
        {"byte above 0x7E", [] { return SNMPAddUser("bob", "bobpass12\xE9", 2, 1, 2); },
         "SNMPAddUser: invalid password\n"},
        {"257 bytes", [&] { return SNMPAddUser("bob", too_long.c_str(), 2, 1, 2); },
         "SNMPAddUser: invalid password\n"},
        {"bad name", [] { return SNMPAddUser("bo b", "bobpass12", 2, 1, 2); }, "SNMPAddUser: invalid user name\n"},
        {"bad access code", [] { return SNMPAddUser("bob", "bobpass12", 3, 1, 2); },
         "SNMPAddUser: invalid access code 3\n"},
        {"bad auth code", [] { return SNMPAddUser("bob", "bobpass12", 2, 0, 2); },
         "SNMPAddUser: invalid authentication code 0\n"},
        {"auth code past SHA-512", [] { return SNMPAddUser("bob", "bobpass12", 2, 8, 2); },
         "SNMPAddUser: invalid authentication code 8\n"},
        {"bad priv code", [] { return SNMPAddUser("bob", "bobpass12", 2, 1, 6); },
         "SNMPAddUser: invalid privacy code 6\n"},
        {"no auth with AES-256", [] { return SNMPAddUser("bob", "bobpass12", 2, 3, 5); },
         "AddSNMPuser: invalid encryption option\n"},
        {"short privacy password", [] { return SNMPAddUserPasswords("bob", "bobpass12", "1234567", 2, 1, 2); },
         "When SNMP is enabled minimum password length must be 8\n"},
        {"invalid privacy password", [] { return SNMPAddUserPasswords("bob", "bobpass12", "priv\tpass1", 2, 1, 2); },
         "SNMPAddUserPasswords: invalid password\n"},
        {"privacy password with privacy none",
         [] { return SNMPAddUserPasswords("bob", "bobpass12", "privpass12", 2, 1, 3); },
         "SNMPAddUserPasswords: a privacy password needs a privacy protocol\n"},
        {"privacy password without a password", [] { return SNMPAddUserPasswords("bob", "", "privpass12", 2, 1, 2); },
         "SNMPAddUserPasswords: a privacy password needs the authentication password\n"},
        {"bad codes with two passwords", [] { return SNMPAddUserPasswords("bob", "bobpass12", "privpass12", 2, 1, 0); },
         "SNMPAddUserPasswords: invalid privacy code 0\n"},
    };
    // Done before the loop, so that the snapshots already contain bob's settings and this write is
    // not taken for an effect of a refused call.
    ASSERT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(1, 2, 1, 2)), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = snapshot();
        // The snapshot compares the known files; the listing also catches a file that a refused
        // call would create beside them, such as a scratch copy.
        auto listing = tree_listing();
        auto out = capture([&] { EXPECT_EQ(c.call(), -1); });
        EXPECT_EQ(out.out, c.out);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(tree_listing(), listing);
    }
}

// Both limits are inclusive: 8 and 256 characters pass, while the rejected inputs hold the 7 and
// 257 on either side of them.
TEST_F(Add, PasswordOfExactlyEightAndOf256AreAccepted) {
    EXPECT_EQ(SNMPAddUser("alice", "12345678", 2, 1, 2), 0);
    const std::string longest(256, 'p');
    EXPECT_EQ(SNMPAddUser("carol", longest.c_str(), 2, 1, 2), 0);
    // The expected key is built from all 256 characters, so a password cut short on its way to the
    // derivation would give another key and the search would fail.
    EXPECT_NE(read_file(users_file)->find(directive("carol", keyed("SHA", longest, "AES"))), std::string::npos);
}

TEST_F(Add, FirstAddOnAControllerWithoutFiles) {
    // Takes away what SetUp wrote: the expected users file below has no lines of bob, just the
    // shared head and alice.
    fresh_root();
    auto said = said_by([] { EXPECT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0); });
    EXPECT_EQ(read_file(users_file), shared_head + directive("alice", keyed("SHA", "alicepass1", "AES")) +
                                         access_block("alice", false, "priv"));
    // Here the file is created and not replaced, so there is no earlier mode to carry over; it
    // must come out as 0600 all the same.
    EXPECT_EQ(stat_of(users_file).st_mode & 07777, 0600u);
    // The add makes the default settings file, with the user's section.
    unsigned char root[4] = {9, 9, 9, 9}, alice[4] = {};
    // The array starts as four nines, so the zeros expected below prove that the call wrote them.
    // Alice's starts as zeros for the same reason, since 1, 2, 1, 2 is expected of her.
    EXPECT_EQ(GetSNMPUser("root", root), 0);
    EXPECT_EQ(GetSNMPUser("alice", alice), 0);
    // Copied into vectors because two plain arrays would be compared by address and not by
    // content.
    EXPECT_EQ(std::vector<int>(root, root + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>(alice, alice + 4), (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(said.lines.find("alicepass1"), std::string::npos);
    // The missing users file is noted when the backup is attempted, yet the add goes on. The note
    // belongs to the recorded lines and must not reach the caller's output, which the last check
    // wants empty.
    EXPECT_NE(said.lines.find("InitBackupConf: Could not open /conf/snmp_users.conf\n"), std::string::npos)
        << said.lines;
    EXPECT_EQ(said.printed.out + said.printed.err, "") << "a call that succeeds prints nothing";
}

TEST_F(Add, ReAddWithAPasswordReplacesTheUser) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    // Puts the store in the state it has once the agent has taken alice over. Her line holds keys
    // made from the old password, so the second add has to remove it, or the old keys would stand
    // beside the new directive.
    write_file(agent_store, store_head + store_line("bob") + store_line("alice") + store_tail);
    ASSERT_EQ(SNMPAddUser("alice", "newpass123", 1, 2, 1), 0);
    // The empty lines that preceded the old directive and group line stay.
    EXPECT_EQ(read_file(users_file), shared_head + bob + "\n\n" + directive("alice", keyed("MD5", "newpass123", "DES")) +
                                         access_block("alice", true, "priv"));
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + store_tail);
    // The fields are status, access, authentication and privacy: the second add passed access 1,
    // MD5 (2) and DES (1), and nothing of the first add's 2, 1, 2 may remain.
    EXPECT_EQ(settings_of("alice"), (Read{1, 1, 2, 1}));
}

// The backups must equal the seeded texts exactly. The users backup has no shared head and still
// shows the old directive, which holds only if the snapshot is taken before the file is rewritten
// and before alice's store line is removed.
TEST_F(Add, BackupsHoldTheFilesAsTheyWereBeforeTheAdd) {
    const std::string users = bob + directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "priv");
    const std::string store = store_head + store_line("bob") + store_line("alice") + store_tail;
    write_file(users_file, users);
    write_file(agent_store, store);
    ASSERT_EQ(SNMPAddUser("alice", "newpass123", 2, 1, 2), 0);
    EXPECT_EQ(read_file(users_backup), users);
    EXPECT_EQ(read_file(store_backup), store);
}

// With no new password the existing keys are kept and the protocol beside them is switched. The
// directive goes from "SHA alicepass1 AES" to "SHA alicepass1 DES alicepass1", and the store line
// keeps its place while its privacy protocol changes from AES to DES. Bob's store line has to stay
// as it is.
TEST_F(Add, ChangeWithoutPasswordRewritesTheAccessBlockAndSwitchesPrivacy) {
    const std::string alice_directive = directive("alice", "SHA alicepass1 AES");
    write_file(users_file, bob + alice_directive + access_block("alice", false, "priv"));
    write_file(agent_store, store_head + store_line("bob") + store_line("alice", aes) + store_tail);
    auto out = capture([] { EXPECT_EQ(SNMPAddUser("alice", "", 1, 1, 1), 0); });
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(read_file(users_file), shared_head + bob + directive("alice", "SHA alicepass1 DES alicepass1") + "\n" +
                                         access_block("alice", true, "priv"));
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + store_line("alice", des) + store_tail);
    EXPECT_EQ(settings_of("alice"), (Read{1, 1, 1, 1}));
    EXPECT_EQ(read_file(users_file)->find("rwuser alice"), std::string::npos);
}

// Alice has no store line here, since the store still holds bob alone, so her directive is the
// sole source of her protocol and keys.
TEST_F(Add, ChangeWithoutPasswordSetsThePrivacyKeywordOfTheDirective) {
    struct Case {
        std::string before, after;
        int auth;
        uint8_t priv;
    };
    // A keyword that already names the protocol asked for keeps its spelling ("Des" stays "Des"),
    // and privacy code 3 leaves the directive alone, so "SHA alicepass1 AES" is unchanged while
    // the access level drops to "auth". A trailing blank is kept if there was one. A passphrase or
    // "-m" key is repeated after a newly added keyword, but after "-l" only the keyword is added.
    const Case cases[] = {
        // The privacy passphrase is made explicit where it was left out.
        {"createUser alice SHA \"pass word1\" ", "createUser alice SHA \"pass word1\" AES \"pass word1\" ", 1, 2},
        {"createUser alice MD5 alicepass1", "createUser alice MD5 alicepass1 DES alicepass1", 2, 1},
        // Protocol words read as the agent reads them: any case, by prefix.
        {"createUser alice sha alicepass1 aes", "createUser alice sha alicepass1 AES-256 alicepass1", 1, 5},
        {"createUser alice SHA-2 alicepass1 aes128 alicepass2", "createUser alice SHA-2 alicepass1 AES-192 alicepass2",
         4, 4},
        {"createUser alice SHA-512 alicepass1 AES-256 alicepass2", "createUser alice SHA-512 alicepass1 DES alicepass2",
         7, 1},
        {"createUser alice SHA1 alicepass1 Des", "createUser alice SHA1 alicepass1 Des", 1, 1},
        {"createUser alice SHA alicepass1 AES", "createUser alice SHA alicepass1 AES", 1, 3},
        {"createUser alice ", "createUser alice ", 3, 3},
        // Master keys in place of the passphrases, as the library writes them.
        {"createUser alice SHA -m 0x0a0b DES -m 0x0c0d", "createUser alice SHA -m 0x0a0b AES -m 0x0c0d", 1, 2},
        {"createUser alice MD5 -l 0x0a0b ", "createUser alice MD5 -l 0x0a0b DES ", 2, 1},
        {"createUser alice SHA -m 0x0a0b ", "createUser alice SHA -m 0x0a0b AES-256 -m 0x0a0b ", 1, 5},
        {"createUser -e 0x8000 alice SHA -m 0x0a0b AES -m 0x0c0d",
         "createUser -e 0x8000 alice SHA -m 0x0a0b DES -m 0x0c0d", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // The old block says "auth" in each row, so the rows that expect "priv" or "noauth" pass
        // only if the block was really rewritten.
        write_file(users_file, bob + "\n" + c.before + "\n" + access_block("alice", false, "auth"));
        EXPECT_EQ(SNMPAddUser("alice", nullptr, 2, c.auth, c.priv), 0);
        // Authentication is asked first: codes 3 and 3 give "noauth", 1 and 3 give "auth", 1 and 2
        // give "priv".
        auto level = c.auth == 3 ? "noauth" : c.priv == 3 ? "auth" : "priv";
        EXPECT_EQ(read_file(users_file), shared_head + bob + "\n" + c.after + "\n\n" + access_block("alice", false, level));
    }
}

TEST_F(Add, ChangeOfAuthenticationProtocolWithoutPasswordIsRefused) {
    // The keys derive from the password with the protocol: the agent's store
    // (or, before the agent ran, the directive) says which one the user has.
    struct Case {
        const char* what;
        std::string users, store;
        int auth;
    };
    const std::string alice_sha = directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "priv");
    // The protocol names are matched as the agent reads them, so "sha1" counts as SHA and "SHA-5"
    // as SHA-512. The last row builds its store line by swapping the 21 characters of the SHA
    // identifier for those of SHA-384.
    const Case cases[] = {
        {"store says SHA, MD5 asked", alice_sha, store_head + store_line("alice") + store_tail, 2},
        {"directive says SHA, none asked", alice_sha, store_head + store_tail, 3},
        {"directive without password, SHA asked", directive("alice", "") + access_block("alice", false, "noauth"),
         store_head + store_tail, 1},
        {"directive with an engine ID says SHA, MD5 asked",
         "\ncreateUser -e 0x80001f8880aabbccdd alice SHA alicepass1 AES\n" + access_block("alice", false, "priv"),
         store_head + store_tail, 2},
        {"directive says sha1, MD5 asked", directive("alice", "sha1 alicepass1 aes") + access_block("alice", false, "priv"),
         store_head + store_tail, 2},
        {"directive says SHA-5 (SHA-512), SHA-256 asked",
         directive("alice", "SHA-5 alicepass1") + access_block("alice", false, "auth"), store_head + store_tail, 5},
        {"store says SHA-384, SHA-512 asked", alice_sha,
         store_head + store_line("alice").replace(store_line("alice").find(".1.3.6.1.6.3.10.1.1.3"), 21,
                                                  ".1.3.6.1.6.3.10.1.1.6") + store_tail, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, c.users);
        write_file(agent_store, c.store);
        auto before = snapshot();
        // Privacy is 3 in every row because one row asks for no authentication; any other privacy
        // code would have that row refused for the pairing of the codes, before the protocol is
        // compared.
        auto out = capture([&] { EXPECT_EQ(SNMPAddUser("alice", "", 2, c.auth, 3), -1); });
        EXPECT_EQ(out.out, "SNMPAddUser: changing the authentication protocol needs a password\n");
        EXPECT_EQ(snapshot(), before);
    }
}

// iniparser folds section names, so "alice" and "ALICE" would share one
// settings section while the agent keeps them apart: an add of a name that
// differs only in case from a user the agent's files hold is refused.
TEST_F(Add, NamesThatDifferOnlyInCaseFromAnotherUserAreRefused) {
    const std::string alice_block = access_block("alice", false, "priv");
    const std::string alice_section = "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n";
    struct Case {
        const char* what;
        std::string users, store, settings;
        const char* name;
        bool refused;
    };
    // A name counts as taken when a directive, a user line or a store line holds it in another
    // case. A settings section alone does not count, so ALICE may be added beside a leftover
    // [alice], and alice herself may be added again as long as no other spelling of her name is
    // there.
    const Case cases[] = {
        {"a directive", bob + directive("alice", "SHA alicepass1 AES"), "", "", "ALICE", true},
        {"a directive in another case", bob + "\nCREATEUSER alice SHA alicepass1 AES\n", "", "", "Alice", true},
        {"an access block", bob + alice_block, "", "", "aLiCe", true},
        {"a lone user line", bob + "rouser alice priv\n", "", "", "ALICE", true},
        {"a store line", bob, store_line("alice"), "", "ALICE", true},
        {"a store line in hex", bob, store_line("alice-1"), "", "ALICE-1", true},
        {"bob against BOB", bob, store_line("bob"), "", "BOB", true},
        // alice is there, but so is ALICE: a re-add would share its section.
        {"the same name beside another case of it",
         bob + directive("alice", "SHA alicepass1 AES") + alice_block + directive("ALICE", "SHA alicepass2 AES") +
             access_block("ALICE", false, "priv"),
         store_line("alice"), alice_section, "alice", true},
        {"a section alone", bob, "", alice_section, "ALICE", false},
        {"the same name", bob + directive("alice", "SHA alicepass1 AES") + alice_block, store_line("alice"),
         alice_section, "alice", false},
        {"a name only like it", bob + directive("alice", "SHA alicepass1 AES"), "", "", "alice2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, c.users);
        write_file(agent_store, store_head + c.store + store_tail);
        write_file(settings_file, default_settings + c.settings);
        auto before = snapshot();
        // The password goes first: in a row that is not refused it makes the user, so the call
        // without a password that follows finds a directive to work on.
        for (const char* password : {"carolpass1", ""}) {
            SNMPUsersError error = SNMPUSERS_ERROR_NONE;
            auto out = capture([&] {
                SNMPAddUser(c.name, password, 1, 1, 2);
                error = SNMPUsersLastError();
            });
            if (c.refused) {
                EXPECT_EQ(out.out, std::string("SNMPAddUser: ") + c.name +
                                       " differs only in case from another user's name\n");
                EXPECT_EQ(error, SNMPUSERS_ERROR_CASE_CONFLICT);
                EXPECT_EQ(snapshot(), before);
            } else {
                // Only a complaint about case is ruled out here; whether the add goes through is
                // asked once, after the loop.
                EXPECT_EQ(out.out.find("case"), std::string::npos) << out.out;
            }
        }
        if (!c.refused) {
            EXPECT_EQ(SNMPAddUser(c.name, "carolpass1", 1, 1, 2), 0);
        }
    }
}

// A change without a password needs the user's keys: a user that has neither
// a createUser directive nor a store line is refused, and nothing changes.
TEST_F(Add, ChangeOfAUserTheAgentDoesNotKnowIsRefused) {
    struct Case {
        const char* what;
        std::string users, store;
        bool known;
    };
    // The fourth row is what delete_user leaves behind: it removes the store line, the section and
    // the access block but not the directive. The keys can still be derived from that directive,
    // so a change without a password brings the user back.
    const Case cases[] = {
        {"nowhere", bob, "", false},
        {"an access block alone", bob + access_block("u6", false, "priv"), "", false},
        {"a section alone", bob, "", false},
        {"a directive alone (deleted before)", bob + directive("u6", "SHA u6pass123 AES"), "", true},
        {"a store line alone (directive erased)", bob, store_line("u6"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, c.users);
        write_file(agent_store, store_head + c.store + store_tail);
        // The section is there in every row, so the refusals also show that settings alone do not
        // make a user known.
        write_file(settings_file, default_settings + "[u6]\nSNMPStatus=0\nSNMPAccess=0\nAUTHProtocol=1\nPrivProtocol=2\n\n");
        auto before = snapshot();
        // The cast gives both elements the type const char*; with a bare nullptr the list would
        // have no common element type and the loop would not compile.
        for (const char* password : {"", static_cast<const char*>(nullptr)}) {
            auto out = capture([&] {
                EXPECT_EQ(SNMPAddUser("u6", password, 2, 1, 2), c.known ? 0 : -1);
                EXPECT_EQ(AddSNMPUserPwd("u6", password, 1, 1, 1), c.known ? 0 : -1);
            });
            if (!c.known) {
                // Both calls are captured together, so their lines come in call order, each
                // beginning with the name of the function that was called.
                EXPECT_EQ(out.out, "SNMPAddUser: no such user u6\nAddSNMPUserPwd: no such user u6\n");
                EXPECT_EQ(snapshot(), before);
            }
        }
    }
}

// The agent stores a privacy key of its protocol's length: 16 bytes for DES
// and AES-128, 24 for AES-192, 32 for AES-256. A shorter key serves after an
// OID change; a longer one must be derived again from the directive.
TEST_F(Add, ChangeWithoutPasswordToAnotherKeyLength) {
    const std::string aes192 = ".1.3.6.1.4.1.14832.1.3", aes256 = ".1.3.6.1.4.1.14832.1.4";
    const std::string alice = directive("alice", "SHA alicepass1 AES-256 alicepass1");
    const std::string block = access_block("alice", false, "priv");
    struct Case {
        const char* what;
        std::string users, store_priv;
        int priv;
        std::string users_after, store_after;  // empty: refused, nothing changed
    };
    // In the first row the store holds a 32-byte AES-256 key and AES needs 16, so only the
    // identifier in the store line changes. In the third a 16-byte key cannot serve AES-256, so
    // the store line is dropped and the directive gets the new keyword, for the agent to derive
    // the longer key from. Without a directive there is nothing to derive from, and the last two
    // rows are refused.
    const Case cases[] = {
        {"shorter key: the OID changes", alice, aes256, 2,
         directive("alice", "SHA alicepass1 AES alicepass1"), store_line("alice", aes)},
        {"shorter key without a directive", "", aes256, 1, "", store_line("alice", des)},
        {"longer key: derived again from the directive", directive("alice", "SHA alicepass1 AES"), aes, 5,
         directive("alice", "SHA alicepass1 AES-256 alicepass1"), ""},
        {"AES-192 to AES-256 from the directive", alice, aes192, 5, alice, ""},
        {"longer key without a directive", "", aes, 4, "", ""},
        {"no privacy key without a directive", "", ".1.3.6.1.6.3.10.1.2.1", 2, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(users_file, bob + c.users + block);
        write_file(agent_store, store_head + store_line("bob") + store_line("alice", c.store_priv) + store_tail);
        auto before = snapshot();
        // One empty field is not enough to mean a refusal: "shorter key without a directive" has
        // no users text but does expect a store line, and "AES-192 to AES-256" expects the store
        // line gone but has a directive. Only rows with all three empty are refused.
        const bool refused = c.users_after.empty() && c.store_after.empty() && c.users.empty();
        auto out = capture([&] { EXPECT_EQ(SNMPAddUser("alice", "", 2, 1, static_cast<uint8_t>(c.priv)), refused ? -1 : 0); });
        if (refused) {
            // The two refusals have different reasons. With no privacy protocol in the store,
            // switching would mean dropping the line and with it the user's last keys; with AES in
            // the store there is a key, but its 16 bytes are too few for the 24 of AES-192.
            EXPECT_EQ(out.out, c.store_priv == ".1.3.6.1.6.3.10.1.2.1"
                                   ? "SNMPAddUser: the change would drop the only keys the agent holds for the "
                                     "user; it needs a password\n"
                                   : "SNMPAddUser: the agent holds no key long enough for this privacy protocol; "
                                     "changing to it needs a password\n");
            EXPECT_EQ(snapshot(), before);
            continue;
        }
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + c.store_after + store_tail);
        EXPECT_EQ(read_file(users_file), shared_head + bob + c.users_after + "\n" + block);
        EXPECT_EQ(settings_of("alice"), (Read{1, 2, 1, static_cast<unsigned char>(c.priv)}));
    }
    // The store's switch on its own refuses the same.
    write_file(users_file, bob);
    // The call goes straight to the store step with privacy code 4, AES-192, against a 16-byte
    // key, so the length check has to sit in that step and not just in the add around it.
    write_file(agent_store, store_head + store_line("alice", aes) + store_tail);
    auto before = snapshot();
    auto out = capture([] { EXPECT_EQ(ModUserSnmpdConf("alice", 1, 4), -1); });
    EXPECT_EQ(out.out, "ModUserSnmpdConf: the agent holds no key long enough for this privacy protocol; "
                       "changing to it needs a password\n");
    EXPECT_EQ(snapshot(), before);
}

// Privacy none is a matter of the access level: the block goes from "priv" to "auth", while the
// store line keeps its DES key. Alice has no directive here, so dropping that line would lose her
// keys for good.
TEST_F(Add, ChangeToPrivacyNoneKeepsTheStoreLine) {
    write_file(agent_store, store_head + store_line("alice", des) + store_tail);
    write_file(users_file, bob + access_block("alice", false, "priv"));
    EXPECT_EQ(SNMPAddUser("alice", "", 2, 1, 3), 0);
    EXPECT_EQ(read_file(agent_store), store_head + store_line("alice", des) + store_tail);
    EXPECT_EQ(read_file(users_file), shared_head + bob + "\n" + access_block("alice", false, "auth"));
    EXPECT_EQ(settings_of("alice"), (Read{1, 2, 1, 3}));
}

// Access goes 2, 1, 2, 1, so each change has to take out the block of the one before. The first
// and the last position of a text are equal when it occurs no more than once, which is how a
// second user or group line is caught.
TEST_F(Add, ChangesNeverLeaveASecondUserLine) {
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    ASSERT_EQ(SNMPAddUser("alice", "", 1, 1, 2), 0);
    ASSERT_EQ(SNMPAddUser("alice", "", 2, 1, 2), 0);
    ASSERT_EQ(SNMPAddUser("alice", "", 1, 1, 2), 0);
    auto users = *read_file(users_file);
    EXPECT_EQ(users.find("rwuser alice"), std::string::npos) << users;
    EXPECT_EQ(users.find("rouser alice"), users.rfind("rouser alice")) << users;
    EXPECT_EQ(users.find("group incremental_ro usm alice"), users.rfind("group incremental_ro usm alice"));
    EXPECT_EQ(users.find("group incremental usm alice"), std::string::npos);
    ASSERT_EQ(SNMPDelUser("alice"), 0);
    users = *read_file(users_file);
    EXPECT_EQ(users.find("rouser alice"), std::string::npos);
}

// The last argument picks the access block; 7 and 9 pick none, so no block is written and the
// access reads back as 0. The other two selectors are both 1 and read back as codes 1 and 2, so
// selectors and public codes are separate numberings.
TEST_F(Add, AccessSelectorOutsideTheTableWritesTheDirectiveAlone) {
    auto out = capture([] { EXPECT_EQ(AddSNMPUserPwd("alice", "alicepass1", 1, 1, 7), 0); });
    EXPECT_EQ(read_file(users_file), shared_head + bob + directive("alice", keyed("SHA", "alicepass1", "AES")));
    EXPECT_EQ(settings_of("alice"), (Read{1, 0, 1, 2}));
    EXPECT_EQ(AddSNMPUserPwd("alice", "", 1, 1, 9), 0);
    EXPECT_EQ(read_file(users_file), shared_head + bob + directive("alice", keyed("SHA", "alicepass1", "AES")));
}

TEST_F(Add, NoPasswordReachesTheUsersFile) {
    // Characters the agent's reader treats specially (white space, quotes,
    // backslashes, '#', a leading "default") need no quoting: only the
    // master key, in hex, is written.
    const std::string passwords[] = {
        "plain.Pass-1!", "pass word1", "pass\"quote1", "it's-a-pass", "back\\slash1",
        "trailing12\\", "#hashpass1", "defaultpass1", "  spaces  ",
    };
    for (const auto& password : passwords) {
        SCOPED_TRACE(password);
        SetUp();
        auto out = capture([&] { EXPECT_EQ(SNMPAddUser("alice", password.c_str(), 2, 1, 2), 0); });
        EXPECT_EQ(out.out.find(password), std::string::npos) << "never printed";
        EXPECT_EQ(read_file(users_file), shared_head + 
                  bob + directive("alice", keyed("SHA", password, "AES")) + access_block("alice", false, "priv"));
    }
}

TEST_F(Add, AddFailingMidwayLeavesEachFileWhole) {
    // A read-only store folder makes the first commit, the store's, fail:
    // the users file, which comes after it, is left as it was.
    const std::string alice = directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "priv");
    write_file(users_file, bob + alice);
    write_file(agent_store, store_head + store_line("bob") + store_line("alice") + store_tail);
    const auto store_before = read_file(agent_store);
    // Binding the folder to itself makes it a mount of its own, which can be made read-only
    // without touching the rest of the tree. It takes two calls because Linux ignores the
    // read-only flag while the bind is being made.
    ASSERT_EQ(mount("/conf/snmp", "/conf/snmp", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/conf/snmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    auto out = capture([] { EXPECT_EQ(SNMPAddUser("alice", "newpass123", 2, 1, 2), -1); });
    EXPECT_NE(out.out.find("DelUserFromSnmpdConf: Could not write /conf/snmp/snmpd.conf\n"), std::string::npos)
        << out.out;
    // The text still has no shared head, so the users file was not merely restored but never
    // rewritten.
    EXPECT_EQ(read_file(users_file), bob + alice);
    EXPECT_EQ(read_file(agent_store), store_before);
    // The folder must be writable again before the retry, which then has to succeed from the state
    // the failed call left.
    ASSERT_EQ(umount("/conf/snmp"), 0);
    EXPECT_EQ(SNMPAddUser("alice", "newpass123", 2, 1, 2), 0) << "the next call brings the clean result";
    EXPECT_EQ(read_file(users_file), shared_head + bob + "\n\n" + directive("alice", keyed("SHA", "newpass123", "AES")) +
                                         access_block("alice", false, "priv"));
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + store_tail);
}

// The create-only add refuses any name a directive, an access block or a
// store line holds, and changes nothing then; a settings section alone is
// no user.
TEST_F(Add, CreateOnlyRefusesANameTheAgentFilesHold) {
    write_file(users_file, bob + directive("dora", "SHA dorapass1 AES") + access_block("erin", false, "priv"));
    write_file(agent_store, store_head + store_line("bob") + store_line("fay") + store_tail);
    write_file(settings_file, default_settings + "[gus]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n");
    // Each name is held in one particular way: dora by a directive alone, erin by an access block
    // alone, fay by a store line alone, and bob by all three.
    for (const char* name : {"bob", "dora", "erin", "fay"}) {
        SCOPED_TRACE(name);
        const Files before = snapshot();
        Output out = capture([&] { EXPECT_EQ(SNMPCreateUser(name, "newpass123", nullptr, 2, 1, 2), -1); });
        EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_EXISTS);
        EXPECT_EQ(out.out, std::string("SNMPCreateUser: ") + name + " exists\n");
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(SNMPCreateUser("gus", "guspass123", nullptr, 2, 1, 2), 0);
    // BOB differs from bob in case, so the answer is the case conflict and not EXISTS; callers can
    // tell the two apart by the code.
    EXPECT_EQ(SNMPCreateUser("BOB", "bobpass123", nullptr, 2, 1, 2), -1);
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_CASE_CONFLICT);
    EXPECT_EQ(SNMPCreateUser("hal", "", nullptr, 2, 1, 2), -1) << "a new user needs a password";
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_INVALID_ARGUMENT);
}

// Two processes that create one name at the same moment: exactly one gets
// the user, the other EXISTS, and the user holds the winner's keys.
TEST_F(Add, OfTwoConcurrentCreatesOfOneNameExactlyOneSucceeds) {
    struct Shared {
        std::atomic<int> ready{0};
        int result[2];
        int code[2];
    };
    // Shared anonymous memory, because after fork each child has its own copy of ordinary
    // variables and the parent would never see their results.
    auto* shared = static_cast<Shared*>(
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    for (int pair = 0; pair < 20; ++pair) {
        SCOPED_TRACE(pair);
        const std::string name = "racer" + std::to_string(pair);
        // Builds the block anew for each pair: ready must be back at 0 or the next children would
        // not wait for each other. The results are zeroed as well, so a child that dies before
        // storing its own counts as a success and, beside a real winner, breaks the count of one.
        new (shared) Shared();
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            // Empties the output buffers before the fork, so that a child does not inherit pending
            // text and print it a second time.
            std::fflush(nullptr);
            children[i] = ::fork();
            if (children[i] == 0) {
                ++shared->ready;
                // Each child spins until the other has started too. Without this the first could
                // be finished before the second exists, and the calls would not overlap.
                while (shared->ready.load() < 2) {
                }
                const std::string password = "password" + std::to_string(i) + "x";
                shared->result[i] = SNMPCreateUser(name.c_str(), password.c_str(), nullptr, 2, 1, 2);
                shared->code[i] = SNMPUsersLastError();
                // Leaves without running exit handlers or destructors, so the child does not act
                // on test state that belongs to the parent.
                _exit(0);
            }
        }
        for (pid_t child : children) {
            ::waitpid(child, nullptr, 0);
        }
        EXPECT_EQ((shared->result[0] == 0) + (shared->result[1] == 0), 1);
        const int loser = shared->result[0] == 0 ? 1 : 0;
        EXPECT_EQ(shared->result[loser], -1);
        EXPECT_EQ(shared->code[loser], SNMPUSERS_ERROR_EXISTS);
        const std::string users = *read_file(users_file);
        size_t directives = 0;
        // The blank after the name is part of the search: without it "racer1" would also match the
        // directive of "racer10". The users of earlier pairs stay in the file, so this matters as
        // the numbers grow.
        for (size_t at = users.find("createUser " + name + " "); at != std::string::npos;
             at = users.find("createUser " + name + " ", at + 1)) {
            ++directives;
        }
        EXPECT_EQ(directives, 1u);
    }
    ::munmap(shared, sizeof(Shared));
}

}  // namespace

// The check of an add refuses what the add would refuse, with the add's
// code and line, and writes nothing (no file, no name for the apply); what
// it accepts, the add then does.
TEST_F(Add, ItsCheckRefusesWhatTheAddRefusesAndWritesNothing) {
    struct Case {
        const char* what;
        const char* name;
        const char* password;
        const char* priv_password;
        int access, auth, priv;
        bool create_only;
        // Defaults to the intact settings, so just the row with the damaged file has to name its
        // own.
        std::string settings = default_settings;
    };
    const std::string damaged_settings = "[root]\nnote=\"a b\"\nthis line has no equals sign\n";
    // The rows do not say which outcome is right. Accepted and refused inputs are mixed, and the
    // add run after the check on the same files decides, so the two cannot drift apart unnoticed.
    const Case cases[] = {
        {"a new user", "alice", "alicepass1", nullptr, 2, 1, 2, true},
        {"a new user with two passwords", "alice", "alicepass1", "alicepriv1", 1, 5, 5, true},
        {"a user that exists, replaced", "bob", "bobpass123", nullptr, 1, 1, 2, false},
        {"a short password", "alice", "1234567", nullptr, 2, 1, 2, true},
        {"the password is the name", "alicepass1", "alicepass1", nullptr, 2, 1, 2, true},
        {"a bad name", "al ice", "alicepass1", nullptr, 2, 1, 2, true},
        {"an access code outside its table", "alice", "alicepass1", nullptr, 3, 1, 2, true},
        {"no authentication with privacy", "alice", "alicepass1", nullptr, 2, 3, 2, true},
        {"a privacy password without privacy", "alice", "alicepass1", "alicepriv1", 2, 1, 3, false},
        {"a create without a password", "alice", "", nullptr, 2, 1, 2, true},
        {"a create of a user that exists", "bob", "bobpass123", nullptr, 2, 1, 2, true},
        {"a name that differs only in case", "BOB", "bobpass123", nullptr, 2, 1, 2, false},
        {"a change without a password of no user", "alice", "", nullptr, 2, 1, 2, false},
        {"another authentication protocol without a password", "bob", "", nullptr, 2, 2, 2, false},
        {"a damaged settings file", "alice", "alicepass1", nullptr, 2, 1, 2, true, damaged_settings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write_file(settings_file, c.settings);
        const Files before = snapshot();
        const auto listing = tree_listing();
        int checked = 0;
        Output check = capture([&] {
            checked = SNMPCheckAddUser(c.name, c.password, c.priv_password, c.access, c.auth, c.priv,
                                       c.create_only ? 1 : 0);
        });
        // Read before the add runs, because that call sets the last error anew.
        const SNMPUsersError check_code = SNMPUsersLastError();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(tree_listing(), listing) << "no name recorded for the apply, no audit file";

        const char* operation = c.create_only ? "SNMPCreateUser" : "SNMPAddUserPasswords";
        int added = 0;
        // The add starts from the files the check saw, since the check has just been shown to
        // change nothing; only then can the two results be compared.
        Output add = capture([&] {
            added = c.create_only ? SNMPCreateUser(c.name, c.password, c.priv_password, c.access, c.auth, c.priv)
                                  : SNMPAddUserPasswords(c.name, c.password, c.priv_password, c.access, c.auth,
                                                         c.priv);
        });
        EXPECT_EQ(checked, added);
        EXPECT_EQ(check_code, SNMPUsersLastError());
        std::string said = check.out;
        // Messages begin with the name of the called function, so the check's name is exchanged
        // for the add's before comparing. The loop ends because neither replacement contains the
        // text searched for; lines without the name pass through as they are.
        for (size_t at; (at = said.find("SNMPCheckAddUser")) != std::string::npos;) {
            said.replace(at, std::strlen("SNMPCheckAddUser"), operation);
        }
        EXPECT_EQ(said, add.out);
        // Output and result go together: an accepted check is silent, and a refused one says why.
        EXPECT_EQ(check.out.empty(), checked == 0);
    }
}

TEST_F(Add, ItsCheckRefusesAModeOtherThanCreateOrAdd) {
    // The other arguments would make a valid create, so the refusal can come only from the mode,
    // which must be 0 or 1.
    Output out = capture([] { EXPECT_EQ(SNMPCheckAddUser("alice", "alicepass1", nullptr, 2, 1, 2, 2), -1); });
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(out.out, "SNMPCheckAddUser: invalid create_only code 2\n");
}
