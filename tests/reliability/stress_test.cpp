// SPDX-License-Identifier: Apache-2.0
// Many callers at once: eight processes started together add, re-add,
// delete and set users on one controller. Every call succeeds, every change
// that reported success is on disk, the three files agree about every user,
// and no temporary file is left.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

// Forks processes that work on one set of configuration files through the library, then checks
// what they leave there. In work() a child adds users of its own, re-adds a common one, sets
// further ones and at last deletes some of its own; its exit status carries the number of failed
// calls. The parent releases the children through a pipe and reads the files only after the last
// one has ended. Names, codes and passwords follow from caller and round alone, so the parent can
// work out again what each child asked for.
constexpr int callers = 8;
constexpr int rounds = 10;

struct Codes {
    int access, auth, priv;
};

// Every caller and round asks for other settings, so that a mix-up shows.
Codes codes_of(int caller, int round) {
    // Each term is 1 or 2. Caller 1 in round 4 gets 1 + 5 % 2 = 2, 1 + (3 + 2) % 2 = 2 and 1 + (1
    // + 8 / 3) % 2 = 2: rwuser, MD5, AES. Only eight combinations exist, so it is the password
    // that tells one call from another.
    return {1 + (caller + round) % 2, 1 + (caller * 3 + round / 2) % 2, 1 + (caller + 2 * round / 3) % 2};
}
const char* auth_word(int code) { return code == 1 ? "SHA" : "MD5"; }
const char* priv_word(int code) { return code == 1 ? "DES" : "AES"; }
const char* user_keyword(int access) { return access == 2 ? "rwuser" : "rouser"; }

// The leading letter keeps these users apart from those of set_user(), which never get a password.
std::string distinct_user(int caller, int round) {
    return "d" + std::to_string(caller) + "k" + std::to_string(round);
}
std::string set_user(int caller, int round) { return "s" + std::to_string(caller) + "k" + std::to_string(round); }
std::string password_of(const std::string& tag, int caller, int round) {
    return tag + "-" + std::to_string(caller) + "-" + std::to_string(round) + "-pass";
}
// Must select the rounds that the second loop of work() deletes: 0, 3, 6 and 9.
bool deleted(int round) { return round % 3 == 0; }

// One caller's work; the number of calls that did not return 0.
int work(int caller) {
    // At most 3 * 10 + 4 = 34, which fits into the eight bits of an exit status.
    int failures = 0;
    auto expect_zero = [&](int result, const std::string& what) {
        if (result != 0) {
            std::fprintf(stderr, "caller %d: %s returned %d\n", caller, what.c_str(), result);
            ++failures;
        }
    };
    for (int round = 0; round < rounds; ++round) {
        Codes c = codes_of(caller, round);
        const std::string mine = distinct_user(caller, round);
        expect_zero(SNMPAddUser(mine.c_str(), password_of("own", caller, round).c_str(), c.access, c.auth,
                                static_cast<uint8_t>(c.priv)),
                    "add " + mine);
        expect_zero(SNMPAddUser("shared", password_of("sh", caller, round).c_str(), c.access, c.auth,
                                static_cast<uint8_t>(c.priv)),
                    "re-add shared");
        const std::string section = set_user(caller, round);
        expect_zero(SetSNMPConfig(section.c_str(), SNMP_USER_SETTINGS(1, c.access, c.auth, c.priv)),
                    "set " + section);
    }
    // Runs after the caller's own adds, while other callers may still be adding; no caller deletes
    // another's users.
    for (int round = 0; round < rounds; round += 3) {
        expect_zero(SNMPDelUser(distinct_user(caller, round).c_str()), "delete " + distinct_user(caller, round));
    }
    return failures;
}

// The user's lines of the users file that start with `keyword NAME `.
std::vector<std::string> lines_with(const std::string& users, const std::string& keyword, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(users)) {
        // rfind from position 0 tests for a prefix; the closing space keeps a longer name from
        // matching.
        if (line.rfind(keyword + " " + name + " ", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<int> settings_of(const std::string& name) {
    unsigned char values[4] = {};
    if (GetSNMPUser(name.c_str(), values) != 0) {
        // An empty vector stands for a user without settings and equals no list of four values.
        return {};
    }
    return {values[0], values[1], values[2], values[3]};
}

std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    // The iterator does not descend, so nested directories are listed by themselves.
    for (const char* dir : {"/conf", "/conf/snmp", "/var", "/var/tmp"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind(".#", 0) == 0) {
                found.push_back(entry.path());
            }
        }
    }
    return found;
}

class Stress : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(users_file, "");
        write_file(agent_store, "oldEngineID 0x80001f8880c71100000a5b1c5f00000000\n");
        ASSERT_EQ(createDefaultSNMPConfFile(), 0);
    }
};

TEST_F(Stress, CallersStartedTogetherLoseNothingAndAgreeAboutEveryUser) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    // Output still buffered here would be copied into each child and printed again by its
    // fclose(stdout).
    std::fflush(nullptr);
    for (int caller = 0; caller < callers; ++caller) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            // The read returns only when no write end is open, so a child that kept its own copy
            // of go[1] would wait forever.
            char byte;
            (void)!::read(go[0], &byte, 1);  // all start when the pipe closes
            std::fclose(stdout);             // the library's lines are not needed here
            // _exit leaves out the test framework's and the fixture's cleanup, which belongs to
            // the parent.
            _exit(work(caller));
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a caller's call failed";
    }

    const std::string users = read_file(users_file).value_or("");
    for (int caller = 0; caller < callers; ++caller) {
        for (int round = 0; round < rounds; ++round) {
            const std::string name = distinct_user(caller, round);
            SCOPED_TRACE(name);
            Codes c = codes_of(caller, round);
            // Comparing whole vectors checks the text and also that there is exactly one such
            // line.
            EXPECT_EQ(lines_with(users, "createUser", name),
                      std::vector<std::string>{"createUser " + name + " " +
                                               fixture::keyed(auth_word(c.auth), password_of("own", caller, round),
                                                              priv_word(c.priv))})
                << "the directive stays after a delete, too";
            if (deleted(round)) {
                EXPECT_TRUE(lines_with(users, user_keyword(c.access), name).empty());
                EXPECT_TRUE(lines_with(users, "group incremental", name).empty());
                EXPECT_EQ(settings_of(name), std::vector<int>{});
            } else {
                EXPECT_EQ(lines_with(users, user_keyword(c.access), name).size(), 1u);
                EXPECT_EQ(settings_of(name), (std::vector<int>{1, c.access, c.auth, c.priv}));
            }
            Codes s = codes_of(caller, round);
            EXPECT_EQ(settings_of(set_user(caller, round)), (std::vector<int>{1, s.access, s.auth, s.priv}));
        }
    }

    // The shared user: directive, user line and section from one call, the
    // one whose master key stands in the directive.
    auto directives = lines_with(users, "createUser", "shared");
    ASSERT_EQ(directives.size(), 1u) << users;
    int caller = -1, round = -1;
    // Tries the 80 passwords given for "shared" and stops at the first whose directive matches.
    for (int k = 0; k < callers && caller < 0; ++k) {
        for (int r = 0; r < rounds && caller < 0; ++r) {
            Codes asked = codes_of(k, r);
            if (directives[0] == "createUser shared " + fixture::keyed(auth_word(asked.auth), password_of("sh", k, r),
                                                                       priv_word(asked.priv))) {
                caller = k;
                round = r;
            }
        }
    }
    ASSERT_GE(caller, 0) << "no call's key: " << directives[0];
    Codes c = codes_of(caller, round);
    EXPECT_EQ(lines_with(users, user_keyword(c.access), "shared").size(), 1u) << users;
    // 3 - access turns 1 into 2 and 2 into 1: no line with the other right may be left over from
    // another call.
    EXPECT_TRUE(lines_with(users, user_keyword(3 - c.access), "shared").empty()) << users;
    EXPECT_EQ(settings_of("shared"), (std::vector<int>{1, c.access, c.auth, c.priv}));

    // Adding, setting and deleting users must leave the store's engine ID line as SetUp wrote it.
    EXPECT_EQ(read_file(agent_store), "oldEngineID 0x80001f8880c71100000a5b1c5f00000000\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
