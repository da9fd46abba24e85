// SPDX-License-Identifier: Apache-2.0
// Applying changes to a running agent so that no SET can undo them: a user
// who sets in a loop while its password, its privacy protocol or its very
// existence is changed loses every time, and a manager who sets all along
// is never refused because of it.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

const std::string sys_location = ".1.3.6.1.2.1.1.6.0";

// How a setter's sets went.
struct Tally {
    std::atomic<long> done{0}, timed_out{0}, refused{0};
};

// A child that sets sysLocation as `client` until stopped.
class Setter {
public:
    explicit Setter(const Client& client) {
        tally_ = static_cast<Tally*>(
            ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (tally_) Tally();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            for (long i = 0;; ++i) {
                Reply r = run(client.set_command(sys_location, "loop " + std::to_string(i), 1));
                if (r.status == 0) {
                    ++tally_->done;
                } else if (r.text.find("Timeout") != std::string::npos) {
                    ++tally_->timed_out;  // the agent was stopped for a moment
                } else {
                    ++tally_->refused;
                }
            }
        }
    }
    ~Setter() { stop(); }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const Tally& tally() const { return *tally_; }
    // Waits until the agent took a set: the store was written from memory.
    bool wait_for_a_set() const {
        for (int i = 0; i < 200; ++i) {
            if (tally_->done > 0) {
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    Tally* tally_;
};

using Apply = AgentTest;

TEST_F(Apply, APasswordChangeHoldsAgainstTheUsersOwnSets) {
    std::string password = "oldpass123";
    ASSERT_EQ(SNMPAddUser("mallory", password.c_str(), 2, sha, aes), 0);
    start_snmp();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const Client old_client = client_for("mallory", password, sha, aes);
        Setter setter(old_client);
        ASSERT_TRUE(setter.wait_for_a_set());
        const std::string next = "newpass" + std::to_string(i) + "x";
        ASSERT_EQ(SNMPAddUser("mallory", next.c_str(), 2, sha, aes), 0);
        ::usleep(50000);  // more sets with the old keys, each one saving them to the store
        ASSERT_EQ(SNMPApplyUsers(), 0);
        setter.stop();
        EXPECT_TRUE(reads_sys_name(client_for("mallory", next, sha, aes)));
        EXPECT_EQ(old_client.get(sys_name), (Reply{1, auth_failure}));
        password = next;
    }
}

TEST_F(Apply, APrivacySwitchAndADeleteHoldAgainstTheUsersOwnSets) {
    ASSERT_EQ(SNMPAddUser("mallory", "mallorypass1", 2, sha, aes), 0);
    start_snmp();
    Priv current = aes;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const Client old_client = client_for("mallory", "mallorypass1", sha, current);
        const Priv next = current == aes ? des : aes;
        Setter setter(old_client);
        ASSERT_TRUE(setter.wait_for_a_set());
        ASSERT_EQ(SNMPAddUser("mallory", "", 2, sha, static_cast<uint8_t>(next)), 0);
        ::usleep(50000);
        ASSERT_EQ(SNMPApplyUsers(), 0);
        setter.stop();
        EXPECT_TRUE(reads_sys_name(client_for("mallory", "mallorypass1", sha, next)));
        EXPECT_TRUE(refused(old_client.get(sys_name)));
        current = next;
    }

    // The delete: refused by access control once applied, unknown after the
    // full erase.
    const Client mallory = client_for("mallory", "mallorypass1", sha, current);
    {
        Setter setter(mallory);
        ASSERT_TRUE(setter.wait_for_a_set());
        ASSERT_EQ(SNMPDelUser("mallory"), 0);
        ::usleep(50000);
        ASSERT_EQ(SNMPApplyUsers(), 0);
    }
    EXPECT_EQ(mallory.get(sys_name), (Reply{2, authorization_error}));
    EXPECT_EQ(mallory.set(sys_location, "x"), (Reply{2, set_authorization_error}));
    ASSERT_TRUE(erase_user("mallory"));
    EXPECT_EQ(mallory.get(sys_name), (Reply{1, unknown_user}));
}

TEST_F(Apply, AManagerSettingAllAlongIsNeverRefused) {
    ASSERT_EQ(SNMPAddUser("manager", "managerpass1", 2, sha, aes), 0);
    ASSERT_EQ(SNMPAddUser("carol", "carolpass0x", 2, sha, aes), 0);
    start_snmp();
    Setter manager(client_for("manager", "managerpass1", sha, aes));
    ASSERT_TRUE(manager.wait_for_a_set());
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        const std::string password = "carolpass" + std::to_string(i) + "x";
        ASSERT_EQ(SNMPAddUser("carol", password.c_str(), 2, sha, aes), 0);
        ASSERT_EQ(SNMPApplyUsers(), 0);
        EXPECT_TRUE(reads_sys_name(client_for("carol", password, sha, aes)));
    }
    manager.stop();
    EXPECT_EQ(manager.tally().refused, 0) << "sets refused other than by the outage of an apply";
    EXPECT_GT(manager.tally().done, 0);
}

}  // namespace
