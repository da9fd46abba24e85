// SPDX-License-Identifier: Apache-2.0
// Applying changes to a running agent so that no SET can undo them: a user
// who sets in a loop while its password, its privacy protocol or its very
// existence is changed loses every time, and a manager who sets all along
// is never refused because of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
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

constexpr const char* names_file = "/run/snmpusers.changed";
constexpr const char* apply_mark = "/run/snmpusers.apply-interrupted";

// What may stand at one of the library's paths under /run in place of its file.
enum class Planted { fifo, directory, symlink, other_users_file, file_0644 };
const std::pair<Planted, const char*> planted_things[] = {
    {Planted::fifo, "FIFO"},
    {Planted::directory, "directory"},
    {Planted::symlink, "symbolic link to a file"},
    {Planted::other_users_file, "file of another user"},
    {Planted::file_0644, "root's file, mode 0644"},
};

void plant(Planted kind, const char* path) {
    std::filesystem::remove_all(path);
    switch (kind) {
    case Planted::fifo:
        ASSERT_EQ(::mkfifo(path, 0600), 0);
        break;
    case Planted::directory:
        ASSERT_TRUE(std::filesystem::create_directory(path));
        break;
    case Planted::symlink:
        harness::write_file("/tmp/elsewhere", "", 0600);
        std::filesystem::create_symlink("/tmp/elsewhere", path);
        break;
    case Planted::other_users_file:
        harness::write_file(path, "", 0600);
        ASSERT_EQ(::chown(path, 1234, 1234), 0);
        break;
    case Planted::file_0644:
        harness::write_file(path, "", 0644);
        ASSERT_EQ(::chmod(path, 0644), 0);
        break;
    }
}

// How a call ran in a child that an alarm ends: its result (an LSB status
// as it is; -1 as 100 plus its code), -2 when it blocked; what it printed.
struct Ran {
    int result = -2;
    harness::Output printed;
    std::string said;  // every line the call said, to a handler, whatever its outcome
};
constexpr int failed_with(SNMPUsersError code) { return 100 + code; }

// `to_a_handler`: the call's lines go to a handler (Ran::said), also those
// of a call that succeeds, which are otherwise not printed.
Ran in_time(const std::function<int()>& call, unsigned seconds = 20, bool to_a_handler = false) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        int result = 0;
        harness::Said said;
        if (to_a_handler) {
            said = harness::said_by([&] { result = call(); });
        } else {
            said.printed = harness::capture([&] { result = call(); });
        }
        harness::write_file("/tmp/call.out", said.printed.out, 0600);
        harness::write_file("/tmp/call.err", said.printed.err, 0600);
        harness::write_file("/tmp/call.said", said.lines, 0600);
        _exit(result == -1 ? failed_with(SNMPUsersLastError()) : result);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) {
        return {};
    }
    return {WEXITSTATUS(status),
            {harness::read_file("/tmp/call.out").value_or(""), harness::read_file("/tmp/call.err").value_or("")},
            harness::read_file("/tmp/call.said").value_or("")};
}

// Gives `name`'s directive keys the agent cannot take: it never knows the
// user, so no apply can confirm it.
void make_unconfirmable(const std::string& name) {
    std::string users = *harness::read_file(harness::users_file);
    const auto at = users.find("createUser " + name + " SHA -m 0x");
    ASSERT_NE(at, std::string::npos);
    users.replace(at, users.find('\n', at) - at, "createUser " + name + " SHA -m 0x0011 AES -m 0x0011");
    harness::write_file(harness::users_file, users, 0600);
}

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

// The store as the agent's last finished save left it: net-snmp renames the
// store to snmpd.N.conf, appends the new one line by line and removes the
// old copy at the end.
std::string settled_store() {
    auto saving = [] {
        for (const auto& entry : std::filesystem::directory_iterator("/conf/snmp")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("snmpd.") && name != "snmpd.conf" && name.ends_with(".conf")) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < 2000; ++i) {
        struct stat before {}, after {};
        if (saving() || ::stat(harness::agent_store, &before) != 0) {
            ::usleep(1000);
            continue;
        }
        std::string text = harness::read_file(harness::agent_store).value_or("");
        if (!saving() && ::stat(harness::agent_store, &after) == 0 && after.st_ino == before.st_ino &&
            after.st_size == static_cast<off_t>(text.size())) {
            return text;
        }
    }
    ADD_FAILURE() << "the agent never finished saving its store";
    return "";
}

std::string hex_of(const std::string& name) {
    std::string hex = "0x";
    for (unsigned char c : name) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// What went wrong with the store's lines: a line the agent writes once that
// stands twice or not at all, or a usmUser line of `present` missing.
std::vector<std::string> store_damage(const std::string& store, const std::vector<std::string>& present) {
    std::vector<std::string> damage;
    std::map<std::string, int> seen;
    for (const std::string& line : harness::lines_of(store)) {
        std::istringstream words(line);
        std::string keyword, f1, f2, f3, name;
        words >> keyword >> f1 >> f2 >> f3 >> name;
        if (keyword == "usmUser") {
            ++seen["usmUser " + name];
        } else if (keyword == "engineBoots" || keyword == "oldEngineID" || keyword == "setSerialNo") {
            ++seen[keyword];
        }
    }
    for (const auto& [what, count] : seen) {
        if (count != 1) {
            damage.push_back(what + " stands " + std::to_string(count) + " times");
        }
    }
    for (const char* once : {"engineBoots", "oldEngineID"}) {
        if (!seen.contains(once)) {
            damage.push_back(std::string(once) + " is missing");
        }
    }
    for (const std::string& user : present) {
        if (!seen.contains("usmUser " + hex_of(user)) && !seen.contains("usmUser \"" + user + "\"")) {
            damage.push_back("the usmUser line of " + user + " is missing");
        }
    }
    return damage;
}

// The agent saves its store at every SET of persistent data. Deletes,
// privacy switches, store edits and lists that run meanwhile never fail,
// never take a store the agent is writing, and never rename their own store
// under the agent's appends: no line of it is lost or doubled.
TEST_F(Apply, ChangesAndListsHoldWhileTheAgentSavesItsStore) {
    const std::vector<std::string> setters = {"setter1", "setter2"};
    for (const auto& name : setters) {
        ASSERT_EQ(SNMPAddUser(name.c_str(), (name + "pass").c_str(), 2, sha, aes), 0);
    }
    ASSERT_EQ(SNMPAddUser("victim", "victimpass1", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    std::vector<std::unique_ptr<Setter>> running;
    for (const auto& name : setters) {
        running.push_back(std::make_unique<Setter>(client_for(name, name + "pass", sha, aes)));
        ASSERT_TRUE(running.back()->wait_for_a_set());
    }
    Priv priv = aes;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        priv = priv == aes ? des : aes;
        // The agent holds the victim and saves it back at every SET: each
        // call below has lines of the store to rewrite.
        auto out = harness::capture([&] {
            EXPECT_EQ(SNMPDelUser("victim"), 0);
            EXPECT_EQ(SNMPAddUser("victim", "", 2, sha, static_cast<uint8_t>(priv)), 0);
        });
        EXPECT_EQ(out.out, "");
        SNMPUserRecord users[8];
        uint32_t count = 0;
        ASSERT_EQ(SNMPListUsers(users, 8, &count), 0);
        for (uint32_t k = 0; k < count; ++k) {
            const std::string name = users[k].name;
            if (name.starts_with("setter")) {
                EXPECT_TRUE(users[k].flags & SNMP_USER_IN_STORE) << name << " listed without its store line";
            }
        }
        EXPECT_EQ(store_damage(settled_store(), setters), std::vector<std::string>{});
    }
    for (auto& setter : running) {
        setter->stop();
        EXPECT_EQ(setter->tally().refused, 0);
    }
    ASSERT_EQ(SNMPApplyUsers(), 0);
    EXPECT_TRUE(reads_sys_name(client_for("victim", "victimpass1", sha, priv)));
    for (const auto& name : setters) {
        EXPECT_TRUE(reads_sys_name(client_for(name, name + "pass", sha, aes)));
    }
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
    make_unconfirmable("zed");
    out = harness::capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
    EXPECT_EQ(out.out, "SNMPApplyUsers: the agent does not enforce the files for zed after 4 reloads and restarts\n");
    EXPECT_EQ(agent_count(), 1) << "the agent runs on";
    EXPECT_TRUE(reads_sys_name(client_for("mallory", "oldpass123", sha, aes)));
}

// The tool's exit status for these words, its output thrown away.
int run_tool(const std::vector<std::string>& words) {
    std::vector<char*> argv{const_cast<char*>(SNMPUSERS_TOOL)};
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execv(SNMPUSERS_TOOL, argv.data());
        _exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A delete of several users that the running agent knows is one apply: one
// stop and one start for them all, no reload before it (a reload does not
// make the agent forget a user), and every name is unknown afterwards while
// the others are served.
TEST_F(Apply, ToolDeleteOfSeveralUsersIsOneRestart) {
    for (const char* name : {"ann", "ben", "cid", "dot"}) {
        ASSERT_EQ(SNMPAddUser(name, "userpass123", 2, sha, aes), 0);
    }
    ASSERT_EQ(start_snmp(), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    harness::write_file("/var/lib/snmpusers-agent/fixture.settings", "NETSNMP_FIXTURE_RECORD=/tmp/actions\n", 0644);
    EXPECT_EQ(run_tool({"del", "ann", "ben", "cid"}), 0);
    EXPECT_EQ(harness::read_file("/tmp/actions").value_or(""), "stop\nstart\n");
    for (const char* name : {"ann", "ben", "cid"}) {
        EXPECT_EQ(client_for(name, "userpass123", sha, aes).get(sys_name), (Reply{1, unknown_user})) << name;
    }
    EXPECT_TRUE(reads_sys_name(client_for("dot", "userpass123", sha, aes)));
}

// A disable is done when the agent refuses the user, whatever the files say:
// a reload that did not make the agent re-read them (the HUP lost) leaves
// the user let in, and the apply goes on to the restart that takes.
TEST_F(Apply, ADisableIsConfirmedOnlyOnceTheAgentRefusesTheUser) {
    script_runs_first("reload", "[ -f /tmp/deaf-reload ] && { rm -f /tmp/deaf-reload; return 0; }");
    ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    const Client bob = client_for("bob", "bobpass123", sha, aes);
    ASSERT_TRUE(reads_sys_name(bob));
    harness::write_file("/var/lib/snmpusers-agent/fixture.settings", "NETSNMP_FIXTURE_RECORD=/tmp/actions\n", 0644);
    harness::write_file("/tmp/deaf-reload", "");

    ASSERT_EQ(SetSNMPConfig("bob", SNMP_USER_SETTINGS(0, 2, sha, aes)), 0);
    EXPECT_EQ(SNMPApplyUsers(), 0);
    EXPECT_EQ(bob.get(sys_name), (Reply{2, authorization_error}));
    EXPECT_EQ(harness::read_file("/tmp/actions"), "reload\nstop\nstart\n");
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

// The names file only spares the apply asking about users nothing changed.
// Whatever keeps it from telling every changed name (something other than a
// file of the library's at its path, a full /run, the file's size bound),
// the change still succeeds at once, and the apply asks about every user:
// a change the agent cannot take is never applied, one it can take is.
TEST_F(Apply, ANamesFileThatCannotBeUsedMakesTheApplyAskAboutEveryUser) {
    library_settings("[agent]\napply_attempts = 1\nconfirm_timeout_ms = 200\n");
    ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    ASSERT_EQ(SNMPApplyUsers(), 0);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool says_so;  // the change names the path in its one line
    };
    std::vector<Case> cases;
    for (const auto& [kind, what] : planted_things) {
        cases.push_back({what, [kind = kind] { plant(kind, names_file); }, true});
    }
    cases.push_back({"a file past its size bound", [] {
                         std::string filler;
                         while (filler.size() <= 256 * 1024) {
                             filler += "no=name\n";  // '=' is in no user's name: nothing to ask
                         }
                         harness::write_file(names_file, filler, 0600);
                     },
                     false});
    cases.push_back({"a full /run", [] {
                         ASSERT_EQ(::mount("run", "/run", "tmpfs", 0, "size=64k"), 0);
                         const int fd = ::open("/run/filler", O_WRONLY | O_CREAT, 0600);
                         const std::string block(4096, 'x');
                         while (::write(fd, block.data(), block.size()) > 0) {
                         }
                         ::close(fd);
                     },
                     false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const auto start = std::chrono::steady_clock::now();
        Ran change = in_time([] { return SNMPAddUser("zed", "zedpass123", 2, sha, aes); }, 20, true);
        EXPECT_EQ(change.result, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "far below the lock's bound";
        EXPECT_EQ(change.printed.out + change.printed.err, "") << "a change that succeeds prints nothing";
        if (c.says_so) {
            EXPECT_TRUE(change.said.starts_with(std::string("SNMPAddUser: ") + names_file +
                                                " is not a regular file of the library's user; "))
                << change.said;
            EXPECT_EQ(std::count(change.said.begin(), change.said.end(), '\n'), 1);
        }
        make_unconfirmable("zed");
        Ran apply = in_time(SNMPApplyUsers);
        EXPECT_EQ(apply.result, failed_with(SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED)) << apply.printed.out;
        EXPECT_TRUE(apply.printed.out.ends_with("the agent does not enforce the files for zed after 1 reloads and "
                                                "restarts\n"))
            << apply.printed.out;

        // With keys the agent takes, the same apply confirms.
        EXPECT_EQ(in_time([] { return SNMPAddUser("zed", "zedpass456", 2, sha, aes); }).result, 0);
        EXPECT_EQ(in_time(SNMPApplyUsers).result, 0);
        EXPECT_TRUE(in_force("zed", "zedpass456", "zedpass123"));
        ::umount2("/run", MNT_DETACH);
        std::filesystem::remove_all(names_file);
    }
}

// A front end that changes users and never applies must not fill /run,
// which is memory: at its bound the names file takes no more names, only
// the line that makes the next apply ask about every user.
TEST_F(Apply, ChangesThatAreNeverAppliedKeepTheNamesFileWithinItsBound) {
    std::string filler;
    while (filler.size() < 256 * 1024) {
        filler += "no=name\n";
    }
    harness::write_file(names_file, filler, 0600);
    for (const char* password : {"zedpass123", "zedpass456", "zedpass789"}) {
        SCOPED_TRACE(password);
        ASSERT_EQ(SNMPAddUser("zed", password, 2, sha, aes), 0);
        const std::string now = harness::read_file(names_file).value_or("");
        EXPECT_EQ(now.size(), filler.size() + std::string("#every user\n").size());
        EXPECT_TRUE(now.ends_with("\n#every user\n"));
    }
}

// Only a file of the library's own at the mark's path is the mark of an
// interrupted apply: nothing else there makes a call start an agent that was
// stopped, and nothing there blocks the apply's restart or keeps its own mark
// from standing (a directory, which cannot be replaced, keeps the agent from
// being stopped at all).
TEST_F(Apply, AThingPlantedAtTheMarkNeitherBlocksNorStartsTheAgent) {
    library_settings("[agent]\napply_attempts = 1\nconfirm_timeout_ms = 200\n");
    ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
    int round = 0;
    for (const auto& [kind, what] : planted_things) {
        SCOPED_TRACE(what);
        plant(kind, apply_mark);
        Ran status = in_time(status_snmp, 20, true);
        EXPECT_EQ(status.result, 3) << "LSB: not running";
        EXPECT_TRUE(status.said.find(apply_mark) != std::string::npos) << status.said;
        const std::string old_password = "pass" + std::to_string(round) + "word";
        const std::string password = "pass" + std::to_string(++round) + "word";
        EXPECT_EQ(in_time([&] { return SNMPAddUser("mallory", old_password.c_str(), 2, sha, aes); }).result, 0);
        EXPECT_TRUE(running_agents().empty()) << "the agent stays stopped";

        ASSERT_EQ(in_time(start_snmp).result, 0);
        ASSERT_EQ(SNMPAddUser("mallory", password.c_str(), 2, sha, aes), 0);
        Ran apply = in_time(SNMPApplyUsers);
        if (kind == Planted::directory) {
            EXPECT_EQ(apply.result, failed_with(SNMPUSERS_ERROR_IO));
            EXPECT_EQ(apply.printed.out, std::string("SNMPApplyUsers: could not leave ") + apply_mark +
                                             "; the agent is not stopped without it\n");
            EXPECT_TRUE(std::filesystem::is_directory(apply_mark));
            EXPECT_TRUE(in_force("mallory", old_password, password)) << "the agent runs on as it was";
        } else {
            EXPECT_EQ(apply.result, 0) << apply.printed.out;
            EXPECT_TRUE(in_force("mallory", password, old_password));
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(apply_mark)));
        }
        EXPECT_EQ(agent_count(), 1);
        ASSERT_EQ(stop_snmp(), 0);
        std::filesystem::remove_all(apply_mark);
    }
}

// An apply interrupted after the stop, before its edit: the agent saved the
// old keys to its store when it stopped. The next call finishes the apply
// (the edit with the agent still stopped, the start, the confirmation)
// before the mark goes; a status that cannot confirm says so, and leaves
// the names it could not confirm to the next apply.
TEST_F(Apply, AnInterruptedApplyIsConfirmedBeforeItsMarkGoes) {
    library_settings("[agent]\napply_attempts = 1\nconfirm_timeout_ms = 200\n");
    const auto interrupt_an_apply = [] {
        ASSERT_EQ(run({"/bin/sh", init_script, "stop"}).status, 0);
        harness::write_file(apply_mark, "", 0600);
    };
    struct Case {
        const char* next_call;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"status_snmp", status_snmp},
        {"a change", [] { return SNMPAddUser("carol", "carolpass1", 2, sha, aes); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next_call);
        ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
        ASSERT_EQ(start_snmp(), 0);
        ASSERT_EQ(SNMPApplyUsers(), 0);
        ASSERT_EQ(SNMPAddUser("mallory", "newpass123", 2, sha, aes), 0);
        interrupt_an_apply();
        EXPECT_EQ(c.call(), 0);
        EXPECT_FALSE(std::filesystem::exists(apply_mark));
        EXPECT_EQ(agent_count(), 1);
        EXPECT_TRUE(in_force("mallory", "newpass123", "oldpass123"));
        ASSERT_EQ(stop_snmp(), 0);
    }

    ASSERT_EQ(SNMPAddUser("zed", "zedpass123", 2, sha, aes), 0);
    make_unconfirmable("zed");
    ASSERT_EQ(start_snmp(), 0);
    interrupt_an_apply();
    harness::Output out = harness::capture([] { EXPECT_EQ(status_snmp(), -1); });
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
    EXPECT_EQ(out.out, "status_snmp: the agent does not enforce the files for zed after 1 reloads and restarts\n");
    EXPECT_EQ(agent_count(), 1) << "the agent runs";
    EXPECT_EQ(status_snmp(), 0) << "the apply was finished: the next status is the script's";
    // What the agent did not confirm is still to be confirmed.
    out = harness::capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
    EXPECT_EQ(out.out, "SNMPApplyUsers: the agent does not enforce the files for zed after 1 reloads and restarts\n");
}

// A hung agent holds its port and answers nothing: it is reported as not
// responding, not as stopped, and the next apply after it recovers confirms.
TEST_F(Apply, AHungAgentIsReportedAsNotRespondingNotAsNotRunning) {
    library_settings("[agent]\nconfirm_timeout_ms = 200\n");
    ASSERT_EQ(SNMPAddUser("mallory", "oldpass123", 2, sha, aes), 0);
    ASSERT_EQ(start_snmp(), 0);
    ASSERT_EQ(SNMPAddUser("mallory", "newpass123", 2, sha, aes), 0);
    const std::vector<int> agents = running_agents();
    ASSERT_FALSE(agents.empty());
    for (int pid : agents) {
        ::kill(pid, SIGSTOP);
    }
    harness::Output out = harness::capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
    const SNMPUsersError code = SNMPUsersLastError();
    for (int pid : agents) {
        ::kill(pid, SIGCONT);
    }
    EXPECT_EQ(code, SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
    EXPECT_TRUE(out.out.ends_with("SNMPApplyUsers: the agent at udp:127.0.0.1:161 does not answer: it is not "
                                  "responding (hung or overloaded); the files hold the change\n"))
        << out.out;
    EXPECT_EQ(SNMPApplyUsers(), 0);
    EXPECT_TRUE(in_force("mallory", "newpass123", "oldpass123"));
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
