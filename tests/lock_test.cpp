// SPDX-License-Identifier: Apache-2.0
// The library's lock: one change at a time across threads and processes, a
// holder that dies releases it, reads do not wait for it, and the init
// script's actions hold it until the script ends.
//
// The test holds the lock through its own copy of the lock code, which, like
// another process, opens its own descriptor of the lock file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "change_lock.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace std::chrono_literals;

namespace {

constexpr const char* script = "/etc/init.d/netsnmp";
constexpr const char* record = "/tmp/script.record";

// Whether another open file description could take the lock now.
bool lock_is_free() {
    int fd = ::open(snmpusers::lock_path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return true;  // never made: nobody holds it
    }
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A change started on another thread, to see whether it waits.
std::future<int> add_in_background(const char* name) {
    return std::async(std::launch::async, [name] { return SNMPAddUser(name, "waitpass1", 2, 1, 2); });
}

bool finishes_within(std::future<int>& call, std::chrono::milliseconds limit) {
    return call.wait_for(limit) == std::future_status::ready;
}

using Lock = SandboxTest;

TEST_F(Lock, ANestedLockInOneThreadIsTakenOnceAndReleasedByTheOutermost) {
    {
        snmpusers::ChangeLock outer(snmpusers::LockMode::exclusive, "test");
        ASSERT_TRUE(outer.held());
        {
            snmpusers::ChangeLock inner(snmpusers::LockMode::exclusive, "test");
            EXPECT_TRUE(inner.held()) << "a second flock in the same thread would wait forever";
        }
        EXPECT_FALSE(lock_is_free()) << "the inner lock's end must not release the outer one";
    }
    EXPECT_TRUE(lock_is_free());
}

TEST_F(Lock, TheFileIsPrivateAndTheDescriptorCloseOnExec) {
    snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "test");
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(stat_of(snmpusers::lock_path).st_mode & 07777, 0600u);
    int fd = snmpusers::held_lock_descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(Lock, AChangeWaitsForTheHolderAndReadsDoNot) {
    auto change = std::optional<std::future<int>>();
    {
        snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "test");
        ASSERT_TRUE(lock.held());
        change = add_in_background("alice");
        EXPECT_FALSE(finishes_within(*change, 300ms));
        EXPECT_FALSE(exists(users_file));
        // Reads of one file take no lock.
        unsigned char status = 9;
        auto read = std::async(std::launch::async, [&] { return SNMPGetUser("alice", &status, nullptr, nullptr, nullptr); });
        ASSERT_TRUE(read.wait_for(5s) == std::future_status::ready);
        EXPECT_EQ(read.get(), 0);
    }
    ASSERT_TRUE(finishes_within(*change, 10s));
    EXPECT_EQ(change->get(), 0);
    EXPECT_NE(read_file(users_file).value_or("").find("createUser alice"), std::string::npos);
}

TEST_F(Lock, AKilledHolderReleasesTheLockAtOnce) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "holder");
        char byte = lock.held() ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    auto change = add_in_background("alice");
    EXPECT_FALSE(finishes_within(change, 300ms)) << "the other process holds the lock";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(finishes_within(change, 5s)) << "the kernel released the dead holder's lock";
    EXPECT_EQ(change.get(), 0);
}

// A process that holds the lock until a byte comes on `release`.
pid_t hold_lock_in_child(int& release) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) {
        return -1;
    }
    pid_t holder = ::fork();
    if (holder == 0) {
        ::close(go[1]);
        snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "holder");
        char byte = lock.held() ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(go[0], &byte, 1);
        _exit(0);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    release = go[1];
    return held ? holder : -1;
}

// Whether a waiter holds its place at `ticket` in the queue.
bool ticket_is_taken(off_t ticket) {
    int fd = ::open(snmpusers::queue_path, O_RDONLY | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = ticket;
    probe.l_len = 1;
    const bool taken = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (fd >= 0) {
        ::close(fd);
    }
    return taken;
}

// Waiters queued behind a holder, past the short while in which a free lock
// goes to whoever takes it, get the lock in the order they came, each after
// the one before it has let it go; a waiter that gives up on the way
// (killed) loses its place without holding up the ones behind it.
TEST_F(Lock, WaitersGetTheLockInTheOrderTheyCame) {
    int release = -1;
    const pid_t holder = hold_lock_in_child(release);
    ASSERT_GT(holder, 0);
    constexpr int waiters = 6, killed = 2;
    std::vector<pid_t> pids;
    for (int i = 0; i < waiters; ++i) {
        std::fflush(nullptr);
        const pid_t waiter = ::fork();
        if (waiter == 0) {
            snmpusers::ChangeLock lock(snmpusers::LockMode::exclusive, "waiter");
            if (lock.held()) {
                const std::string line = std::to_string(i) + "\n";
                int fd = ::open("/tmp/lock.order", O_WRONLY | O_CREAT | O_APPEND, 0600);
                (void)!::write(fd, line.data(), line.size());
                ::usleep(10000);  // long enough for the others to try their luck
            }
            _exit(lock.held() ? 0 : 1);
        }
        pids.push_back(waiter);
        bool queued = false;
        for (int tries = 0; tries < 2000 && !queued; ++tries) {
            queued = ticket_is_taken(i + 1);
            ::usleep(queued ? 0 : 1000);
        }
        ASSERT_TRUE(queued) << "waiter " << i << " took its place";
    }
    ::kill(pids[killed], SIGKILL);
    ::waitpid(pids[killed], nullptr, 0);
    std::this_thread::sleep_for(2 * snmpusers::lock_fair_after);  // every waiter is past the short while
    (void)!::write(release, "x", 1);  // the waiters hold copies: a close would not end the read
    ::waitpid(holder, nullptr, 0);
    ::close(release);
    for (int i = 0; i < waiters; ++i) {
        if (i != killed) {
            int status = -1;
            ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "waiter " << i;
        }
    }
    EXPECT_EQ(read_file("/tmp/lock.order"), "0\n1\n3\n4\n5\n");
}

#ifdef SNMPUSERS_TOOL
// The tool run with `input` on its standard input and its output thrown away.
pid_t start_tool(std::vector<std::string> args, const std::string& input) {
    const std::string input_file = "/tmp/tool-input-" + std::to_string(args.size()) + args[0];
    write_file(input_file, input);
    pid_t tool = fork();
    if (tool == 0) {
        int in = open(input_file.c_str(), O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>("snmpusers")};
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(SNMPUSERS_TOOL, argv.data());
        _exit(127);
    }
    return tool;
}
#endif

// Held by a listing (a shared lock), the lock keeps every change out past
// the bound. The tool's commands list the users first, which a shared lock
// lets through, so each reaches its change and must report busy as 4. And a
// thread whose change came back BUSY takes the lock again at its next one.
TEST_F(Lock, PastTheWaitBoundAChangeFailsWithOneLineAndChangesNothing) {
    write_file(settings_file, "[root]\nSNMPStatus=0\n");
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
    auto before = snapshot();
    std::optional<snmpusers::ChangeLock> listing;
    listing.emplace(snmpusers::LockMode::shared, "test");
    ASSERT_TRUE(listing->held());
    Output out;
    SNMPUsersError error = SNMPUSERS_ERROR_NONE;
#ifdef SNMPUSERS_TOOL
    // The tool waits out the same bound meanwhile.
    const std::pair<const char*, pid_t> tools[] = {
        {"add", start_tool({"add", "carol", "--access", "rw", "--auth", "sha", "--priv", "aes", "--no-apply"},
                           "carolpass1\n")},
        {"passwd", start_tool({"passwd", "alice", "--no-apply"}, "alicepass2\n")},
        {"change", start_tool({"change", "alice", "--priv", "des", "--no-apply"}, "")},
        {"del", start_tool({"del", "alice"}, "")},
    };
#endif
    std::promise<void> first_done;
    std::atomic<bool> second_done{false};
    int second_result = -2;
    std::thread other([&] {
        out = capture([] { EXPECT_EQ(SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)), -1); });
        error = SNMPUsersLastError();
        first_done.set_value();
        second_result = SetSNMPConfig("alice", SNMP_USER_SETTINGS(0, 2, 1, 2));
        second_done = true;
    });
    first_done.get_future().wait();
    EXPECT_EQ(out.out, "SetSNMPConfig: another change still holds /run/snmpusers.lock after 30 s\n");
    EXPECT_EQ(error, SNMPUSERS_ERROR_BUSY);
#ifdef SNMPUSERS_TOOL
    for (const auto& [command, pid] : tools) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 4) << "snmpusers " << command;
    }
#endif
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(second_done) << "after a BUSY result the thread's next change must wait for the lock again";
    EXPECT_EQ(snapshot(), before);
    listing.reset();
    other.join();
    EXPECT_EQ(second_result, 0);
}

// An init script whose every action says that it runs, waits until the test
// lets it go (ten seconds at most), and records its end.
constexpr const char* running_marker = "/tmp/script.running";
constexpr const char* go_marker = "/tmp/script.go";
void write_waiting_script() {
    write_file(script,
               "#!/bin/sh\n"
               "echo \"$1\" > /tmp/script.running\n"
               "i=0\n"
               "while [ ! -e /tmp/script.go ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done\n"
               "echo \"end $1\" >> /tmp/script.record\n",
               0755);
    for (const char* path : {record, running_marker, go_marker}) {
        std::filesystem::remove(path);
    }
}

bool appears_within(const char* path, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// While the script is known to run, the lock is held and a change waits;
// once the script has ended the change goes through.
void expect_the_script_holds_the_lock(const char* action) {
    ASSERT_TRUE(appears_within(running_marker, 10s)) << "the script runs";
    EXPECT_FALSE(lock_is_free()) << "the lock is free while the script runs";
    auto change = std::async(std::launch::async,
                             [] { return SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 2, 1, 2)); });
    EXPECT_FALSE(finishes_within(change, 200ms)) << "a change ran while the script ran";
    write_file(go_marker, "");
    ASSERT_TRUE(finishes_within(change, 15s));
    EXPECT_EQ(read_file(record), std::string("end ") + action + "\n") << "the change ran after the script's end";
}

TEST_F(Lock, TheScriptActionsHoldTheLockUntilTheScriptEnds) {
    struct Case {
        const char* action;
        std::function<int()> call;
    };
    const Case cases[] = {{"stop", stop_snmp}, {"start", start_snmp}, {"reload", reload_snmp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        write_waiting_script();
        auto action = std::async(std::launch::async, c.call);
        expect_the_script_holds_the_lock(c.action);
        EXPECT_EQ(action.get(), 0);
        EXPECT_TRUE(lock_is_free());
    }
}

TEST_F(Lock, TheBackgroundRestartKeepsTheLockUntilItEnds) {
    write_waiting_script();
    capture([] { EXPECT_EQ(TavrinSNMPRestart(), 0); });
    EXPECT_EQ(read_file(record), std::nullopt) << "the call returns at once";
    expect_the_script_holds_the_lock("restart");
}

TEST_F(Lock, TheAgentStartedByTheScriptDoesNotInheritTheLock) {
    // The "agent" lives on after the script; it must not hold every change up.
    write_file(script, "#!/bin/sh\nsleep 600 >/dev/null 2>&1 &\n", 0755);
    EXPECT_EQ(start_snmp(), 0);
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
}

// A lock file anyone else can hold is no lock: one of another user's, mode
// 0644, held by that user's flock, is replaced by a new one of ours, with
// one line, and the change goes on at once. So is a link.
TEST_F(Lock, ALockFileOfAnotherUserIsReplacedAndTheChangeGoesOn) {
    enum class Found { other_users_0644, our_0644, a_link };
    for (Found found : {Found::other_users_0644, Found::our_0644, Found::a_link}) {
        SCOPED_TRACE(static_cast<int>(found));
        std::filesystem::remove(snmpusers::lock_path);
        pid_t holder = -1;
        if (found == Found::a_link) {
            write_file("/tmp/elsewhere", "", 0644);
            std::filesystem::create_symlink("/tmp/elsewhere", snmpusers::lock_path);
        } else {
            write_file(snmpusers::lock_path, "", 0644);
            ::chmod(snmpusers::lock_path, 0644);
        }
        if (found == Found::other_users_0644) {
            ASSERT_EQ(::chown(snmpusers::lock_path, 1234, 1234), 0);
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            holder = ::fork();
            if (holder == 0) {
                // Opened before the switch: /run need not be open to that user.
                int fd = ::open(snmpusers::lock_path, O_RDONLY);
                if (fd < 0 || ::setgid(1234) != 0 || ::setuid(1234) != 0 || ::flock(fd, LOCK_EX) != 0) {
                    _exit(1);
                }
                (void)!::write(ready[1], "x", 1);
                ::pause();
                _exit(0);
            }
            ::close(ready[1]);
            char c = 0;
            ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user holds the old file";
            ::close(ready[0]);
        }
        const auto start = std::chrono::steady_clock::now();
        Said said = said_by([] { EXPECT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "no wait for the other user's flock";
        // The notice first; the add's own warnings (no snapshots without the
        // files) follow.
        EXPECT_TRUE(said.lines.starts_with(std::string("SNMPAddUser: ") + snmpusers::lock_path +
                                           " was not a 0600 file of the library's user; replaced it\n"))
            << said.lines;
        EXPECT_EQ(said.printed.out + said.printed.err, "") << "a notice, and the call succeeded";
        struct stat st {};
        ASSERT_EQ(::lstat(snmpusers::lock_path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        // The next change finds the file good and says nothing.
        said = said_by([] { EXPECT_EQ(SNMPAddUser("alice", "alicepass2", 2, 1, 2), 0); });
        EXPECT_EQ(said.lines.find("replaced it"), std::string::npos) << said.lines;
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
    }
}

}  // namespace
