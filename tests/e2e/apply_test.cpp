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
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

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

constexpr const char* init_script = "/etc/init.d/netsnmp";

// The fixture's init script with `line` run first in its shell function
// `function` (start, stop, reload).
void script_runs_first(const std::string& function, const std::string& line) {
    std::string text = *harness::read_file(init_script);
    const std::string head = function + "() {\n";
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + head.size(), "    " + line + "\n");
    harness::write_file(init_script, text, 0755);
}

// The library's own settings, as the firmware's administrator writes them.
void library_settings(const std::string& text) { harness::write_file("/conf/libsnmpusers.conf", text, 0600); }

bool in_force(const std::string& user, const std::string& password, const std::string& old_password) {
    return reads_sys_name(client_for(user, password, sha, aes)) &&
           client_for(user, old_password, sha, aes).get(sys_name) == Reply{1, auth_failure};
}

// Whether a process with this command line (NUL-separated) runs.
bool a_process_runs(const std::string& cmdline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        if (harness::read_file(entry.path().string() + "/cmdline").value_or("") == cmdline) {
            return true;
        }
    }
    return false;
}

// Agents that run as daemons: the sessions of snmpd processes other than
// ours. The one the script started stays in our session until it forks,
// and the daemon's double fork shows two processes of one session.
int agent_count() {
    std::set<int> sessions;
    for (int pid : running_agents()) {
        const std::string stat = harness::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
        const auto close = stat.rfind(')');
        int parent = 0, group = 0, session = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 2, "%*c %d %d %d", &parent, &group, &session) == 3 &&
            session != ::getsid(0)) {
            sessions.insert(session);
        }
    }
    return static_cast<int>(sessions.size());
}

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

// An init script without "status" (usage, exit 2, as many firmware scripts
// have) changes nothing: the status is not what the apply goes by. The
// user sets with its old keys all along.
TEST_F(Apply, AnInitScriptWithoutStatusNeverHidesAChange) {
    std::string text = *harness::read_file(init_script);
    const auto at = text.find("    status)\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 12, "    no-such-action)\n");
    harness::write_file(init_script, text, 0755);
    ASSERT_NE(status_snmp(), 0);

    std::string password = "oldpass123";
    ASSERT_EQ(SNMPAddUser("mallory", password.c_str(), 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Setter setter(client_for("mallory", password, sha, aes));
        ASSERT_TRUE(setter.wait_for_a_set());
        const std::string next = "newpass" + std::to_string(i) + "x";
        ASSERT_EQ(SNMPAddUser("mallory", next.c_str(), 2, sha, aes), 0);
        ::usleep(50000);
        ASSERT_EQ(SNMPApplyUsers(), 0);
        setter.stop();
        EXPECT_TRUE(in_force("mallory", next, password));
        password = next;
    }
}

// A process monitor that starts the agent whenever it finds it down, through
// 20 changes, some with the user setting with its old keys and the reload
// failing (so that the apply stops the agent): every change that returns 0
// is in force, and there is never more than one agent.
TEST_F(Apply, AWatchdogNeverMakesAChangeLieNorTwoAgentsRun) {
    script_runs_first("reload", "[ -f /tmp/fail-reload ] && return 1");
    std::string password = "oldpass123";
    ASSERT_EQ(SNMPAddUser("mallory", password.c_str(), 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    std::fflush(nullptr);
    const pid_t watchdog = ::fork();
    if (watchdog == 0) {
        for (;;) {
            if (run({"/bin/sh", init_script, "status"}).status != 0) {
                run({"/bin/sh", init_script, "start"});
            }
            ::usleep(20000);
        }
    }
    std::atomic<bool> watching{true};
    std::atomic<int> most_agents{0};
    std::thread counter([&] {
        while (watching) {
            const int now = agent_count();
            most_agents = std::max(most_agents.load(), now);
            ::usleep(2000);
        }
    });
    int confirmed = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const std::string next = "newpass" + std::to_string(i) + "x";
        std::optional<Setter> setter;
        if (i % 2 == 1) {
            harness::write_file("/tmp/fail-reload", "");
            setter.emplace(client_for("mallory", password, sha, aes));
            ASSERT_TRUE(setter->wait_for_a_set());
        }
        ASSERT_EQ(SNMPAddUser("mallory", next.c_str(), 2, sha, aes), 0);
        const int result = SNMPApplyUsers();
        const SNMPUsersError code = SNMPUsersLastError();
        setter.reset();
        std::filesystem::remove("/tmp/fail-reload");
        if (result == 0) {
            ++confirmed;
            EXPECT_TRUE(in_force("mallory", next, password));
        } else {
            EXPECT_EQ(code, SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
            ASSERT_EQ(SNMPApplyUsers(), 0) << "without the race the next apply confirms";
            EXPECT_TRUE(in_force("mallory", next, password));
        }
        password = next;
    }
    watching = false;
    counter.join();
    ::kill(watchdog, SIGKILL);
    ::waitpid(watchdog, nullptr, 0);
    EXPECT_EQ(most_agents, 1);
    EXPECT_GE(confirmed, 10);
}

// An apply killed after it stopped the agent and before it started it again
// leaves a mark on /run: the next change, apply or status that finds the
// lock free starts the agent and confirms.
TEST_F(Apply, AnApplyKilledBetweenStopAndStartIsFinishedByTheNextCall) {
    script_runs_first("reload", "[ -f /tmp/fail-reload ] && return 1");
    script_runs_first("start", "[ -f /tmp/hang-start ] && { echo $$ > /tmp/start-pid; sleep 600; }");
    struct Case {
        const char* next_call;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"status_snmp", [] { status_snmp(); }},
        {"a change", [] { EXPECT_EQ(SNMPAddUser("carol", "carolpass1", 2, sha, aes), 0); }},
        {"the apply", [] { EXPECT_EQ(SNMPApplyUsers(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next_call);
        ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
        ASSERT_EQ(start_snmp(), 0);
        ASSERT_EQ(SNMPApplyUsers(), 0);
        ASSERT_EQ(SNMPAddUser("mallory", "newpass123", 2, sha, aes), 0);
        harness::write_file("/tmp/fail-reload", "");
        harness::write_file("/tmp/hang-start", "");
        std::filesystem::remove("/tmp/start-pid");
        std::fflush(nullptr);
        const pid_t applier = ::fork();
        if (applier == 0) {
            _exit(SNMPApplyUsers() == 0 ? 0 : 1);
        }
        for (int i = 0; i < 1000 && !std::filesystem::exists("/tmp/start-pid"); ++i) {
            ::usleep(10000);
        }
        ASSERT_TRUE(std::filesystem::exists("/tmp/start-pid")) << "the apply reached its start";
        const int script = std::stoi(*harness::read_file("/tmp/start-pid"));
        ::kill(applier, SIGKILL);
        ::waitpid(applier, nullptr, 0);
        ::kill(-script, SIGKILL);  // the script runs in a process group of its own
        std::filesystem::remove("/tmp/hang-start");
        std::filesystem::remove("/tmp/fail-reload");
        ASSERT_TRUE(running_agents().empty());
        ASSERT_TRUE(std::filesystem::exists("/run/snmpusers.apply-interrupted"));

        c.call();
        EXPECT_FALSE(std::filesystem::exists("/run/snmpusers.apply-interrupted"));
        EXPECT_EQ(agent_count(), 1);
        EXPECT_TRUE(in_force("mallory", "newpass123", "oldpass123"));
        stop_snmp();
    }
}

// A stop that hangs is ended past the bound: -1 with one line, no part of
// the script left running, the lock free, and the next change works.
TEST_F(Apply, AHangingStopIsEndedAfterItsBound) {
    library_settings("[agent]\nscript_timeout_seconds = 2\n");
    script_runs_first("stop", "[ -f /tmp/hang-stop ] && sleep 600");
    ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    harness::write_file("/tmp/hang-stop", "");
    const auto start = std::chrono::steady_clock::now();
    harness::Output out = harness::capture([] { EXPECT_EQ(stop_snmp(), -1); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_AGENT);
    EXPECT_EQ(out.out, "stop_snmp: /etc/init.d/netsnmp stop did not end within 2 s and was ended\n");
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(8));
    // The group got SIGKILL; the kernel may take a moment to end its members.
    bool sleep_runs = true;
    for (int i = 0; i < 100 && sleep_runs; ++i) {
        sleep_runs = a_process_runs(std::string("sleep\0" "600\0", 10));
        ::usleep(sleep_runs ? 10000 : 0);
    }
    EXPECT_FALSE(sleep_runs) << "the script's group was ended";
    const auto change = std::chrono::steady_clock::now();
    EXPECT_EQ(SNMPAddUser("mallory", "newpass123", 2, sha, aes), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - change, std::chrono::seconds(2)) << "the lock is free";
    std::filesystem::remove("/tmp/hang-stop");
    EXPECT_EQ(SNMPApplyUsers(), 0);
    EXPECT_TRUE(in_force("mallory", "newpass123", "oldpass123"));
}

// What the apply says when the agent cannot be brought in line: not running
// (the files stay the record for its next start), or not confirmed past the
// bound, never 0.
TEST_F(Apply, AnAgentThatDoesNotAnswerOrDoesNotConfirmIsNeverApplied) {
    ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
    harness::Output out = harness::capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_AGENT_NOT_RUNNING);
    EXPECT_TRUE(out.out.ends_with("SNMPApplyUsers: the agent does not answer at udp:127.0.0.1:161: it is not "
                                  "running; the files hold the change for its next start\n"))
        << out.out;
    ASSERT_EQ(start_snmp(), 0);
    EXPECT_TRUE(reads_sys_name(client_for("mallory", "oldpass123", sha, aes)));

    // A directive whose keys the agent cannot take: it never knows the user.
    ASSERT_EQ(SNMPAddUser("zed", "zedpass123", 2, sha, aes), 0);
    std::string users = *harness::read_file(harness::users_file);
    const auto at = users.find("createUser zed SHA -m 0x");
    ASSERT_NE(at, std::string::npos);
    users.replace(at, users.find('\n', at) - at, "createUser zed SHA -m 0x0011 AES -m 0x0011");
    harness::write_file(harness::users_file, users, 0600);
    out = harness::capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
    EXPECT_EQ(out.out, "SNMPApplyUsers: the agent does not enforce the files for zed after 4 reloads and restarts\n");
    EXPECT_EQ(agent_count(), 1) << "the agent runs on";
    EXPECT_TRUE(reads_sys_name(client_for("mallory", "oldpass123", sha, aes)));
}

// The apply's restart starts the agent again even when its edit of the files
// fails: a store the library cannot read after the stop (a directory where
// the file was) makes the edit fail, and the agent must still come back.
TEST_F(Apply, ARestartWhoseEditFailsStillStartsTheAgent) {
    ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    ASSERT_TRUE(reads_sys_name(client_for("mallory", "oldpass123", sha, aes)));
    library_settings("[agent]\napply_attempts = 1\n");  // the one attempt is a restart
    script_runs_first("stop", "trap 'rm -f /conf/snmp/snmpd.conf; mkdir /conf/snmp/snmpd.conf' EXIT");
    harness::Output out = harness::capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
    EXPECT_EQ(agent_count(), 1) << out.out;
    EXPECT_TRUE(reads_sys_name(client_for("mallory", "oldpass123", sha, aes))) << "the agent runs again";
    EXPECT_FALSE(std::filesystem::exists("/run/snmpusers.apply-interrupted")) << "nothing is left to finish";
}

// Every call has a worst case from the settings (include/snmpusers.h):
// here every reload hangs, the restart leaves the agent as it was, and 20
// users have a privacy key the agent does not hold, so each confirmation
// finds them all unconfirmed. The apply asks them at once and ends within
// the stated bound, which one confirmation per user would pass by far.
TEST_F(Apply, AnApplyEndsWithinItsStatedBound) {
    constexpr int users = 20;
    constexpr long script_seconds = 1, confirm_ms = 1000, attempts = 4;
    auto name_of = [](int i) { return "stale" + std::to_string(10 + i); };
    for (int i = 0; i < users; ++i) {
        ASSERT_EQ(SNMPAddUserPasswords(name_of(i).c_str(), "authpass12", "privpass12", 2, sha, aes), 0);
    }
    ASSERT_EQ(start_snmp(), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    const std::string script = *harness::read_file(init_script);
    library_settings("[agent]\nscript_timeout_seconds = " + std::to_string(script_seconds) +
                     "\nconfirm_timeout_ms = " + std::to_string(confirm_ms) +
                     "\napply_attempts = " + std::to_string(attempts) + "\n");
    script_runs_first("reload", "sleep 600");
    script_runs_first("stop", "return 0");  // the agent goes on with the keys it holds
    for (int i = 0; i < users; ++i) {
        ASSERT_EQ(SNMPAddUserPasswords(name_of(i).c_str(), "authpass12", "privpass34", 2, sha, aes), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    harness::Output out = harness::capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED) << out.out;
    // The header's bound with no one else holding the lock: a script action
    // is its bound and the two seconds to SIGKILL; a confirmation of up to
    // 256 users three timeouts and two seconds.
    using std::chrono::milliseconds;
    const milliseconds action{(script_seconds + 2) * 1000}, confirmation{3 * confirm_ms + 2000};
    const milliseconds bound = action + 2 * confirmation + attempts * (2 * action + confirmation);
    EXPECT_LT(took, bound + std::chrono::seconds(10)) << "stated bound " << bound.count() << " ms";
    harness::write_file(init_script, script, 0755);
}

}  // namespace
