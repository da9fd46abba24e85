// SPDX-License-Identifier: Apache-2.0
// Master keys in the createUser directives: the agent derives from them the
// keys it would derive from the passwords, and no password reaches a file.
#include <algorithm>
#include <map>
#include <sstream>

#include "agent_fixture.hpp"
#include "agent_session.hpp"
#include "snmpusers.h"
#include "usm_keys.hpp"

using namespace e2e;
namespace usm = snmpusers::usm;

namespace {

using Keys = AgentTest;

std::vector<unsigned char> bytes_of_hex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 2; i + 1 < hex.size(); i += 2) {  // after "0x"
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string hex_of(const usm::SecretBytes& key) { return std::string(usm::SecretHex(key).view()); }

// The fields of the agent's usmUser lines, by user name (names here are
// letters and digits, so the agent writes them quoted).
std::map<std::string, std::vector<std::string>> stored_users() {
    std::map<std::string, std::vector<std::string>> users;
    std::istringstream store(harness::read_file(harness::agent_store).value_or(""));
    for (std::string line; std::getline(store, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;) {
            fields.push_back(w);
        }
        // usmUser STATUS STORAGE ENGINEID NAME SECNAME CLONEFROM AUTHOID AUTHKEY PRIVOID PRIVKEY PUBLIC
        if (fields.size() >= 11 && fields[0] == "usmUser") {
            users[fields[4].substr(1, fields[4].size() - 2)] = fields;
        }
    }
    return users;
}

// For every hash and privacy protocol of the agent: a directive with the
// library's master key, a get with the password (the client derives its keys
// from the password), and after a stop the agent's localized keys against
// the library's localization of that master key with the store's engine ID,
// the privacy key extended where the hash is shorter than the cipher's key.
TEST_F(Keys, TheAgentLocalizesTheLibrarysMasterKeysAsItsOwn) {
    const std::string hashes[] = {"MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
    const std::string ciphers[] = {"DES", "AES", "AES-192", "AES-256"};
    struct Pair {
        std::string name, auth, priv, password;
    };
    std::vector<Pair> pairs;
    std::string users;
    for (size_t i = 0; i < std::size(hashes); ++i) {
        for (size_t j = 0; j < std::size(ciphers); ++j) {
            Pair p{"k" + std::to_string(i) + std::to_string(j), hashes[i], ciphers[j],
                   "keys-" + hashes[i] + "-" + ciphers[j]};
            auto ku = usm::password_to_key(*usm::hash_of_keyword(p.auth), p.password);
            ASSERT_TRUE(ku);
            users += "createUser " + p.name + " " + p.auth + " -m " + hex_of(*ku) + " " + p.priv + " -m " +
                     hex_of(*ku) + "\nrwuser " + p.name + " priv\n";
            pairs.push_back(p);
        }
    }
    harness::write_file(harness::users_file, users);
    start_snmp();
    for (const auto& p : pairs) {
        EXPECT_TRUE(reads_sys_name(Client{p.name, "authPriv", p.auth, p.password, p.priv, p.password}))
            << p.auth << " " << p.priv;
    }
    stop_snmp();

    auto stored = stored_users();
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.auth + " " + p.priv);
        ASSERT_EQ(stored.count(p.name), 1u);
        const auto& fields = stored[p.name];
        const usm::Hash hash = *usm::hash_of_keyword(p.auth);
        const auto engine = bytes_of_hex(fields[3]);
        auto ku = usm::password_to_key(hash, p.password);
        auto kul = usm::localize_key(hash, ku->bytes(), engine);
        ASSERT_TRUE(kul);
        EXPECT_EQ(fields[8], hex_of(*kul)) << "authentication key";
        auto priv = usm::privacy_key(hash, *kul, *usm::privacy_key_length(p.priv));
        ASSERT_TRUE(priv);
        EXPECT_EQ(fields[10], hex_of(*priv)) << "privacy key";
    }
}

// The agent's keyword for each public code.
const char* auth_keyword_of(int code) {
    static const char* keywords[] = {"", "SHA", "MD5", "", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
    return keywords[code];
}
const char* priv_keyword_of(int code) {
    static const char* keywords[] = {"", "DES", "AES", "", "AES-192", "AES-256"};
    return keywords[code];
}

struct User {
    std::string name, password, priv_password;  // priv_password empty: the password serves both
    int access, auth, priv;

    Client client() const {
        Client c{name, "noAuthNoPriv", "", "", "", ""};
        if (auth == SNMP_AUTH_NONE) {
            return c;
        }
        c.level = "authNoPriv";
        c.auth = auth_keyword_of(auth);
        c.auth_pass = password;
        if (priv == SNMP_PRIV_NONE) {
            return c;
        }
        c.level = "authPriv";
        c.priv = priv_keyword_of(priv);
        c.priv_pass = priv_password.empty() ? password : priv_password;
        return c;
    }
    int add() const {
        return SNMPAddUserPasswords(name.c_str(), password.c_str(), priv_password.c_str(), access, auth, priv);
    }
};

void expect_no_file_holds(const std::vector<std::string>& passwords) {
    for (const auto& password : passwords) {
        for (const char* top : {"/conf", "/var"}) {
            EXPECT_EQ(files_holding(top, password), std::vector<std::string>{}) << password;
        }
    }
}

// Every protocol pair, one user with a privacy password of its own, a re-add
// with a new password, changes without a password (to a cipher with a longer
// key too, which the agent derives again from the master key), a reload, a
// stop and a start: the users authenticate with their passwords, and no file
// holds any of them.
TEST_F(Keys, NoPasswordOnFlash) {
    std::vector<User> users = {{"noauth", "flash-no-auth", "", 1, SNMP_AUTH_NONE, SNMP_PRIV_NONE}};
    for (int auth : {1, 2, 4, 5, 6, 7}) {
        for (int priv : {1, 2, 3, 4, 5}) {
            const std::string tag = std::to_string(auth) + std::to_string(priv);
            users.push_back({"f" + tag, "flash-pass-" + tag, "", 1 + (auth + priv) % 2, auth, priv});
        }
    }
    users.push_back({"twopw", "flash-two-auth", "flash-two-priv", 2, SNMP_AUTH_SHA256, SNMP_PRIV_AES256});
    std::vector<std::string> passwords;
    start_snmp();
    for (const auto& u : users) {
        ASSERT_EQ(u.add(), 0) << u.name;
        passwords.push_back(u.password);
        if (!u.priv_password.empty()) {
            passwords.push_back(u.priv_password);
        }
    }
    reload_snmp();
    for (const auto& u : users) {
        EXPECT_TRUE(reads_sys_name(u.client())) << u.name;
    }
    Client one_password = users.back().client();
    one_password.priv_pass = one_password.auth_pass;
    EXPECT_TRUE(refused(one_password.get(sys_name))) << "the privacy password is the second one";

    auto find = [&](const std::string& name) -> User& {
        return *std::find_if(users.begin(), users.end(), [&](const User& u) { return u.name == name; });
    };
    User& readded = find("f12");
    readded.password = "flash-pass-12-new";
    passwords.push_back(readded.password);
    ASSERT_EQ(readded.add(), 0);
    // Without a password: AES to AES-256 (a key the store cannot hold, so
    // the agent derives it again from the directive), DES to AES.
    for (auto [name, priv] : {std::pair{"f22", SNMP_PRIV_AES256}, std::pair{"f11", SNMP_PRIV_AES}}) {
        User& u = find(name);
        u.priv = priv;
        ASSERT_EQ(SNMPAddUser(u.name.c_str(), "", u.access, u.auth, static_cast<uint8_t>(priv)), 0) << name;
    }
    reload_snmp();
    EXPECT_EQ(Client(readded.client()).with_password("flash-pass-12").get(sys_name), (Reply{1, auth_failure}));
    stop_snmp();
    start_snmp();
    for (const auto& u : users) {
        EXPECT_TRUE(reads_sys_name(u.client())) << u.name << " after a restart";
    }
    expect_no_file_holds(passwords);
}

// Directives with passwords in clear, as earlier versions wrote them, are
// still switched and removed; a re-add with the password moves the user to
// master keys, and refreshed backups drop the last copy of the password.
TEST_F(Keys, OldDirectivesWithPasswordsInClear) {
    using fixture::access_block;
    using fixture::directive;
    harness::write_file(harness::users_file,
                        fixture::shared_head + directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "priv") +
                            directive("carol", "MD5 carolpass1 DES") + access_block("carol", true, "priv"));
    start_snmp();
    ASSERT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
    ASSERT_TRUE(reads_sys_name(client_for("carol", "carolpass1", md5, des)));

    ASSERT_EQ(SNMPAddUser("alice", "", 2, sha, des), 0);
    reload_snmp();
    EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, des)));
    EXPECT_TRUE(refused(client_for("alice", "alicepass1", sha, aes).get(sys_name)));

    EXPECT_TRUE(erase_user("carol"));
    EXPECT_EQ(client_for("carol", "carolpass1", md5, des).get(sys_name), (Reply{1, unknown_user}));

    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    reload_snmp();
    EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
    const std::string users = *harness::read_file(harness::users_file);
    EXPECT_NE(users.find(directive("alice", fixture::keyed("SHA", "alicepass1", "AES"))), std::string::npos)
        << users;
    ASSERT_EQ(InitBackupConf(), 0);
    expect_no_file_holds({"alicepass1", "carolpass1"});
    stop_snmp();
    start_snmp();
    EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
}

}  // namespace
