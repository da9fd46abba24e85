// SPDX-License-Identifier: Apache-2.0
// Every authentication protocol with every privacy protocol (and none), at
// read-only and read-write, as the agent serves them; and the changes
// without a password among them. All users of a test share one agent, and
// the probes run side by side, so the ones that must time out cost one
// timeout together.
#include <sstream>

#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

using Protocols = AgentTest;

constexpr int auths[] = {md5, sha, sha224, sha256, sha384, sha512};
constexpr int privs[] = {des, aes, aes192, aes256, no_priv};

// The store's OIDs and the key lengths the agent keeps (measured).
struct Stored {
    const char* oid;
    size_t key_bytes;
};
Stored stored_auth(int auth) {
    switch (auth) {
    case md5:
        return {".1.3.6.1.6.3.10.1.1.2", 16};
    case sha:
        return {".1.3.6.1.6.3.10.1.1.3", 20};
    case sha224:
        return {".1.3.6.1.6.3.10.1.1.4", 28};
    case sha256:
        return {".1.3.6.1.6.3.10.1.1.5", 32};
    case sha384:
        return {".1.3.6.1.6.3.10.1.1.6", 48};
    case sha512:
        return {".1.3.6.1.6.3.10.1.1.7", 64};
    }
    return {".1.3.6.1.6.3.10.1.1.1", 0};
}
Stored stored_priv(int priv) {
    switch (priv) {
    case des:
        return {".1.3.6.1.6.3.10.1.2.2", 16};
    case aes:
        return {".1.3.6.1.6.3.10.1.2.4", 16};
    case aes192:
        return {".1.3.6.1.4.1.14832.1.3", 24};
    case aes256:
        return {".1.3.6.1.4.1.14832.1.4", 32};
    }
    return {".1.3.6.1.6.3.10.1.2.1", 0};
}

// Another privacy protocol to try, one the user must not get in with.
Priv other_priv(int priv) {
    switch (priv) {
    case des:
        return aes;
    case aes:
        return aes256;
    case aes192:
        return aes256;
    case aes256:
        return aes192;
    }
    return aes;  // a user without privacy asked at authPriv
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

struct User {
    std::string name, password, priv_password;  // priv_password empty: the same
    int access, auth, priv;

    Client client() const {
        Client c = client_for(name, password, auth, priv);
        if (!priv_password.empty()) {
            c.priv_pass = priv_password;
        }
        return c;
    }
};

std::vector<User> every_pair() {
    std::vector<User> users;
    for (int access : {1, 2}) {
        const std::string rights = access == 1 ? "ro" : "rw";
        users.push_back({"none_" + rights, "nonepass-" + rights, "", access, no_auth, no_priv});
        for (int auth : auths) {
            for (int priv : privs) {
                std::string name = lower(auth_keyword(auth)) + "_" + (priv == no_priv ? "none" : lower(priv_keyword(priv))) + "_" + rights;
                std::erase(name, '-');
                users.push_back({name, name + "-pw", "", access, auth, priv});
            }
        }
    }
    // A privacy password of its own: the client uses the two as given.
    users.push_back({"two_sha256_aes256", "two-auth-pw", "two-priv-pw", 2, sha256, aes256});
    users.push_back({"two_md5_des", "two-auth-pw", "two-priv-pw", 1, md5, des});
    return users;
}

int add(const User& u) {
    if (u.priv_password.empty()) {
        return SNMPAddUser(u.name.c_str(), u.password.c_str(), u.access, u.auth, static_cast<uint8_t>(u.priv));
    }
    return SNMPAddUserPasswords(u.name.c_str(), u.password.c_str(), u.priv_password.c_str(), u.access, u.auth,
                                u.priv);
}

// sysName.0 for every user with its own credentials, side by side.
void expect_each_reads(const std::vector<User>& users) {
    std::vector<std::vector<std::string>> commands;
    for (const auto& u : users) {
        commands.push_back(u.client().get_command(sys_name, 10));
    }
    auto replies = run_all(commands);
    for (size_t i = 0; i < users.size(); ++i) {
        EXPECT_EQ(replies[i], (Reply{0, sys_name_line})) << users[i].name;
    }
}

// The usmUser line of the user in the store, split into fields. The agent
// writes a name of letters and digits quoted, any other as hex.
std::vector<std::string> store_fields(const std::string& store, const std::string& name) {
    char hex[80];
    ConvertUserNameToHex(name.c_str(), hex);
    std::istringstream lines(store);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) {
            fields.push_back(w);
        }
        if (fields.size() >= 11 && fields[0] == "usmUser" && (fields[4] == "\"" + name + "\"" || fields[4] == hex)) {
            return fields;
        }
    }
    return {};
}

size_t key_bytes(const std::string& hex) { return hex.size() > 2 ? (hex.size() - 2) / 2 : 0; }

TEST_F(Protocols, EveryPairAtItsLevelAndAfterARestart) {
    const auto users = every_pair();
    for (const auto& u : users) {
        ASSERT_EQ(add(u), 0) << u.name;
    }
    start_snmp();
    expect_each_reads(users);

    // Another privacy protocol, the authentication password as the privacy
    // password of a user that has its own, and a set: each one side by side.
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> what;
    for (const auto& u : users) {
        const Client c = u.client();
        if (u.auth != no_auth) {
            Client wrong = u.priv == no_priv ? c.at_level("authPriv").with_priv(other_priv(u.priv))
                                             : c.with_priv(other_priv(u.priv));
            if (wrong.priv_pass.empty()) {
                wrong.priv_pass = u.password;
            }
            commands.push_back(wrong.get_command(sys_name));
            what.push_back(u.name + " with " + priv_keyword(other_priv(u.priv)));
        }
        if (!u.priv_password.empty()) {
            Client one_password = c;
            one_password.priv_pass = u.password;
            commands.push_back(one_password.get_command(sys_name));
            what.push_back(u.name + " with the authentication password for privacy");
        }
    }
    auto refusals = run_all(commands);
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_TRUE(refused(refusals[i])) << what[i];
    }
    commands.clear();
    for (const auto& u : users) {
        // A set that succeeds makes the agent write its store, some 0.1 s
        // each: they queue, so they get more than the usual second.
        commands.push_back(u.client().set_command(sys_contact, u.name, 10));
    }
    auto sets = run_all(commands, 8);
    for (size_t i = 0; i < users.size(); ++i) {
        const auto& u = users[i];
        if (u.access == 2) {
            EXPECT_EQ(sets[i], (Reply{0, sys_contact + " = STRING: \"" + u.name + "\"\n"})) << u.name;
        } else {
            EXPECT_EQ(sets[i], (Reply{2, no_access(sys_contact)})) << u.name;
        }
    }
    for (const auto& u : users) {
        unsigned char status = 0, access = 0, auth = 0, priv = 0;
        SNMPGetUser(u.name.c_str(), &status, &access, &auth, &priv);
        EXPECT_EQ((std::vector<int>{status, access, auth, priv}), (std::vector<int>{1, u.access, u.auth, u.priv}))
            << u.name;
    }

    // The agent saves every user into its store, with the keys it derived.
    stop_snmp();
    const std::string store = harness::read_file(harness::agent_store).value_or("");
    for (const auto& u : users) {
        auto fields = store_fields(store, u.name);
        ASSERT_FALSE(fields.empty()) << u.name << " is not in the store";
        const Stored auth = stored_auth(u.auth), priv = stored_priv(u.priv);
        EXPECT_EQ(fields[7], auth.oid) << u.name;
        EXPECT_EQ(key_bytes(fields[8]), auth.key_bytes) << u.name;
        EXPECT_EQ(fields[9], priv.oid) << u.name;
        EXPECT_EQ(key_bytes(fields[10]), priv.key_bytes) << u.name;
    }
    start_snmp();
    expect_each_reads(users);
}

// A change without a password among the new protocols. A privacy key of the
// same length or shorter is kept and the OID changes; a longer one is
// derived again by the agent from the directive at the reload; a user whose
// directive is gone cannot get a longer key, and the change is refused.
TEST_F(Protocols, ChangesWithoutAPasswordAsTheKeysAllow) {
    struct Case {
        const char* name;
        int auth, before, after;
        enum { stored, no_store_line, no_directive } state;
        bool done;
    };
    const Case cases[] = {
        {"grow_aes", sha, aes, aes256, Case::stored, true},
        {"grow_des", md5, des, aes192, Case::stored, true},
        {"grow_none", sha384, no_priv, aes256, Case::stored, true},
        {"shrink", sha224, aes256, aes, Case::stored, true},
        {"same", sha512, aes, des, Case::stored, true},
        {"unstored", sha256, aes192, aes256, Case::no_store_line, true},
        {"lost_grow", sha, aes, aes256, Case::no_directive, false},
        {"lost_shrink", sha256, aes256, des, Case::no_directive, true},
    };
    const std::string password = "change-pass1";
    for (const auto& c : cases) {
        if (c.state != Case::no_store_line) {
            ASSERT_EQ(SNMPAddUser(c.name, password.c_str(), 2, c.auth, static_cast<uint8_t>(c.before)), 0);
        }
    }
    start_snmp();  // the agent stores the users it created
    for (const auto& c : cases) {
        if (c.state == Case::no_store_line) {
            ASSERT_EQ(SNMPAddUser(c.name, password.c_str(), 2, c.auth, static_cast<uint8_t>(c.before)), 0);
        }
        if (c.state == Case::no_directive) {
            ASSERT_EQ(removeCreateUserEntry(c.name), 0);
        }
    }
    if (HasFatalFailure()) {
        return;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = harness::snapshot();
        EXPECT_EQ(SNMPAddUser(c.name, "", 2, c.auth, static_cast<uint8_t>(c.after)), c.done ? 0 : -1);
        if (!c.done) {
            EXPECT_EQ(harness::snapshot(), before);
        }
    }
    reload_snmp();
    auto check = [&](const char* when) {
        std::vector<std::vector<std::string>> commands;
        for (const auto& c : cases) {
            const int now = c.done ? c.after : c.before, then = c.done ? c.before : c.after;
            commands.push_back(client_for(c.name, password, c.auth, now).get_command(sys_name, 10));
            commands.push_back(client_for(c.name, password, c.auth, then).at_level("authPriv")
                                   .with_priv(static_cast<Priv>(then == no_priv ? aes : then))
                                   .with_password(password)
                                   .get_command(sys_name));
        }
        auto replies = run_all(commands);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            EXPECT_EQ(replies[2 * i], (Reply{0, sys_name_line})) << when << ": " << c.name;
            EXPECT_TRUE(refused(replies[2 * i + 1])) << when << ": " << c.name << " with the other protocol";
            unsigned char status = 0, access = 0, auth = 0, priv = 0;
            SNMPGetUser(c.name, &status, &access, &auth, &priv);
            EXPECT_EQ(priv, c.done ? c.after : c.before) << c.name << ": the settings say what the agent does";
        }
    };
    check("after the reload");
    stop_snmp();
    start_snmp();
    check("after a stop and a start");
}

}  // namespace
