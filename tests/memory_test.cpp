// SPDX-License-Identifier: Apache-2.0
// No password or key outlives a call in the process's memory: after the
// call its heap is searched for them, as someone reading a memory image of
// the caller would. Freed buffers stay in the heap until they are reused, so
// a copy that was not wiped is found there.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

// The secrets to look for, kept masked in this process (on the stack, never
// on the heap), so that the search does not find the test's own copies.
constexpr char mask = 0x5a;
struct Secrets {
    static constexpr size_t most = 8, longest = 160;
    char text[most][longest] = {};
    size_t length[most] = {};
    size_t count = 0;

    void add(const std::string& secret) {
        std::memcpy(text[count], secret.data(), secret.size());
        for (size_t i = 0; i < secret.size(); ++i) {
            text[count][i] ^= mask;
        }
        length[count++] = secret.size();
    }
    // The secret in clear, into `out` (a stack buffer of `longest` bytes).
    void reveal(size_t i, char* out) const {
        for (size_t j = 0; j < length[i]; ++j) {
            out[j] = static_cast<char>(text[i][j] ^ mask);
        }
        out[length[i]] = '\0';
    }
};

std::string hex_of(std::string key) { return key.substr(2); }  // without "0x"

// The heap and the anonymous private mappings (large blocks, other arenas):
// whether any of them holds the text.
bool memory_holds(const char* text, size_t length) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        ADD_FAILURE() << "cannot read /proc/self/maps";
        return false;
    }
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long begin = 0, end = 0;
        char perms[5] = {};
        int name_at = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &begin, &end, perms, &name_at) < 3) {
            continue;
        }
        const char* name = line + name_at;
        const bool heap = std::strncmp(name, "[heap]", 6) == 0 || name[0] == '\0';
        if (!heap || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') {
            continue;
        }
        found = memmem(reinterpret_cast<const void*>(begin), end - begin, text, length) != nullptr;
    }
    std::fclose(maps);
    return found;
}

// The old user as an earlier add left it: a directive with master keys and
// the agent's store line with localized keys of its own.
void write_old_alice(Secrets& secrets) {
    const std::string old_key = master_key("SHA", "oldalicepass");
    const std::string auth_local = hex_of(master_key("SHA", "localized auth")).substr(0, 40);
    const std::string priv_local = hex_of(master_key("SHA", "localized priv")).substr(0, 32);
    write_file(users_file, directive("alice", "SHA -m " + old_key + " AES -m " + old_key) +
                               access_block("alice", false, "priv"));
    write_file(agent_store, store_head + "usmUser 1 3 0x80001f88807c0b1c5a2d0f6a6900000000 \"alice\" \"alice\" NULL "
                                         ".1.3.6.1.6.3.10.1.1.3 0x" + auth_local + " .1.3.6.1.6.3.10.1.2.4 0x" +
                                         priv_local + " \"\"\n" + store_tail);
    write_file(settings_file, default_settings + "[alice]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n");
    secrets.add(hex_of(old_key));
    secrets.add(auth_local);
    secrets.add(priv_local);
}

// Sets the controller up and works out the secrets in a child process, so
// that this one's heap never holds them.
Secrets prepare(const std::function<void(Secrets&)>& setup) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        Secrets secrets;
        setup(secrets);
        const bool sent = ::write(pipe_fds[1], &secrets, sizeof secrets) == static_cast<ssize_t>(sizeof secrets);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    Secrets secrets;
    EXPECT_EQ(::read(pipe_fds[0], &secrets, sizeof secrets), static_cast<ssize_t>(sizeof secrets));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return secrets;
}

class KeysInMemory : public SandboxTest {};

TEST_F(KeysInMemory, NoPasswordOrKeyIsLeftInTheHeapAfterACall) {
    if (under_address_sanitizer) {
        GTEST_SKIP() << "the sanitizer keeps freed memory apart and poisoned";
    }
    struct Case {
        const char* what;
        std::function<void(Secrets&)> setup;
        // Called with the secrets revealed: [3] and [4] are the passwords
        // where the case has them.
        std::function<int(const Secrets&)> call;
    };
    const Case cases[] = {
        {"re-add with two passwords",
         [](Secrets& s) {
             write_old_alice(s);
             s.add("newauthpass1");
             s.add("newprivpass1");
             s.add(hex_of(master_key("SHA", "newauthpass1")));
             s.add(hex_of(master_key("SHA", "newprivpass1")));
         },
         [](const Secrets& s) {
             char auth[Secrets::longest], priv[Secrets::longest];
             s.reveal(3, auth);
             s.reveal(4, priv);
             int result = SNMPAddUserPasswords("alice", auth, priv, 2, 1, 2);
             explicit_bzero(auth, sizeof auth);
             explicit_bzero(priv, sizeof priv);
             return result;
         }},
        {"change without a password", write_old_alice, [](const Secrets&) { return SNMPAddUser("alice", "", 1, 1, 1); }},
        {"delete", write_old_alice, [](const Secrets&) { return SNMPDelUser("alice"); }},
        {"privacy switch", write_old_alice, [](const Secrets&) { return ModUserSnmpdConf("alice", 1, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_root();
        const Secrets secrets = prepare(c.setup);
        ASSERT_GE(secrets.count, 3u);
        // Neither the caller's arguments nor this test's own stack count:
        // what is searched is the heap, where the library's buffers live.
        auto out = capture([&] { EXPECT_EQ(c.call(secrets), 0); });
        EXPECT_EQ(out.out, "");
        for (size_t i = 0; i < secrets.count; ++i) {
            char secret[Secrets::longest];
            secrets.reveal(i, secret);
            EXPECT_FALSE(memory_holds(secret, secrets.length[i])) << "secret " << i << " is in the heap";
            explicit_bzero(secret, sizeof secret);
        }
    }
}

}  // namespace
