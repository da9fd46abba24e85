// SPDX-License-Identifier: Apache-2.0
// Driving the agent's init script.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

constexpr const char* script = "/etc/init.d/netsnmp";
constexpr const char* record = "/tmp/script.record";

// An init script that records when it starts and ends; the restart is slow.
const std::string recording_script =
    "#!/bin/sh\n"
    "echo \"begin $1\" >> /tmp/script.record\n"
    "[ \"$1\" = restart ] && sleep 2\n"
    "[ \"$1\" = stop ] && exit 3\n"
    "echo \"end $1\" >> /tmp/script.record\n";

class Service : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(script, recording_script, 0755);
    }
};

TEST_F(Service, EachOperationRunsTheScriptOnceAndWaitsForIt) {
    struct Case {
        int (*call)();
        const char* action;
    };
    const Case cases[] = {{start_snmp, "start"}, {reload_snmp, "reload"}};
    for (const auto& c : cases) {
        std::filesystem::remove(record);
        auto out = capture([&] { EXPECT_EQ(c.call(), 0); });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(read_file(record), std::string("begin ") + c.action + "\nend " + c.action + "\n");
    }
}

TEST_F(Service, TheResultIsTheScriptsOutcomeWithOneLineForAFailure) {
    struct Case {
        const char* what;
        std::string script;  // empty: no script at all
        const char* exit_with;
        int (*call)();
        int result;
        std::string out;
    };
    const std::string exits = "#!/bin/sh\nexit $EXIT_WITH\n";
    const Case cases[] = {
        {"start exits 0", exits, "0", start_snmp, 0, ""},
        {"start exits 1", exits, "1", start_snmp, -1, "start_snmp: /etc/init.d/netsnmp start exited 1\n"},
        {"reload of a stopped agent (LSB 7)", exits, "7", reload_snmp, -1,
         "reload_snmp: /etc/init.d/netsnmp reload exited 7\n"},
        {"stop exits 0", exits, "0", stop_snmp, 0, ""},
        {"killed", "#!/bin/sh\nkill -9 $$\n", "0", stop_snmp, -1,
         "stop_snmp: /etc/init.d/netsnmp stop was killed by signal 9\n"},
        {"no script", "", "0", reload_snmp, -1, "reload_snmp: /etc/init.d/netsnmp reload exited 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(script);
        if (!c.script.empty()) {
            write_file(script, c.script, 0755);
        }
        setenv("EXIT_WITH", c.exit_with, 1);
        auto out = capture([&] { EXPECT_EQ(c.call(), c.result); });
        EXPECT_EQ(out.out, c.out);
        EXPECT_EQ(SNMPUsersLastError(), c.result == 0 ? SNMPUSERS_ERROR_NONE : SNMPUSERS_ERROR_AGENT);
    }
    unsetenv("EXIT_WITH");
}

TEST_F(Service, StatusGivesTheScriptsLsbCodeAndTakesNoLock) {
    write_file(script, "#!/bin/sh\n[ \"$1\" = status ] || exit 9\nexit $EXIT_WITH\n", 0755);
    struct Case {
        const char* code;
        int result;
        SNMPUsersError error;
    };
    const Case cases[] = {{"0", 0, SNMPUSERS_ERROR_NONE},
                          {"1", 1, SNMPUSERS_ERROR_NONE},
                          {"3", 3, SNMPUSERS_ERROR_NONE},
                          {"4", 4, SNMPUSERS_ERROR_AGENT}};
    // A change that holds the lock does not hold the status up.
    int lock = open("/run/snmpusers.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    pid_t holder = fork();
    if (holder == 0) {
        flock(lock, LOCK_EX);
        pause();
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        setenv("EXIT_WITH", c.code, 1);
        auto out = capture([&] { EXPECT_EQ(status_snmp(), c.result); });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(SNMPUsersLastError(), c.error);
    }
    unsetenv("EXIT_WITH");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(lock);
}

TEST_F(Service, RestartReturnsBeforeTheRestartEnds) {
    auto started = std::chrono::steady_clock::now();
    auto said = said_by([] { EXPECT_EQ(TavrinSNMPRestart(), 0); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Its one line goes to the handler; the call succeeded and printed nothing.
    EXPECT_EQ(said.lines, "SNMP RESTART!\n");
    EXPECT_EQ(said.printed.out + said.printed.err, "");
    EXPECT_EQ(read_file(record).value_or("").find("end restart"), std::string::npos);
    for (int i = 0; i < 100 && read_file(record).value_or("").find("end restart") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(read_file(record), "begin restart\nend restart\n");
}

TEST_F(Service, WithoutAShellTheExecFailureLineAppearsOnce) {
    // /bin is a link into /usr in the sandbox; an empty folder takes its place.
    ASSERT_EQ(unlink("/bin"), 0);
    ASSERT_EQ(mkdir("/bin", 0755), 0);
    struct Case {
        int (*call)();
        const char* line;
    };
    const Case cases[] = {
        {start_snmp, "start _snmpd:execv failed for snmpd\n"},
        {stop_snmp, "stop_snmpd:execv failed for snmpd\n"},
        {reload_snmp, "reload_snmpd:execv failed for snmpd\n"},
        {status_snmp, "status_snmpd:execv failed for snmpd\n"},
    };
    for (const auto& c : cases) {
        auto out = capture([&] {
            std::printf("pending ");  // a caller's unflushed output is written once
            EXPECT_EQ(c.call(), -1);
        });
        EXPECT_EQ(out.out, std::string("pending ") + c.line);
        EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_AGENT);
    }
    EXPECT_FALSE(exists(record));
    rmdir("/bin");
    ASSERT_EQ(symlink("usr/bin", "/bin"), 0);
}

TEST_F(Service, AnUnrelatedChildOfTheCallerIsNotReaped) {
    pid_t other = fork();
    if (other == 0) {
        _exit(7);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it end first
    EXPECT_EQ(start_snmp(), 0);
    EXPECT_EQ(reload_snmp(), 0);
    int status = 0;
    EXPECT_EQ(waitpid(other, &status, WNOHANG), other) << "still ours to reap";
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(Service, TheScriptGetsDefaultSignalsAndTheCallersEnvironment) {
    write_file(script,
               "#!/bin/sh\n"
               "grep -E '^(SigBlk|SigIgn)' /proc/self/status > /tmp/script.signals\n"
               "echo \"$CALLER_SETTING\" > /tmp/script.env\n",
               0755);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &old);
    auto old_handler = signal(SIGHUP, SIG_IGN);
    setenv("CALLER_SETTING", "inherited", 1);
    EXPECT_EQ(start_snmp(), 0);
    signal(SIGHUP, old_handler);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // The standard signals (1..31): none blocked, none ignored.
    unsigned long long blocked_mask = ~0ull, ignored_mask = ~0ull;
    std::sscanf(read_file("/tmp/script.signals").value_or("").c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx",
                &blocked_mask, &ignored_mask);
    EXPECT_EQ(blocked_mask & 0x7fffffffull, 0u);
    EXPECT_EQ(ignored_mask & 0x7fffffffull, 0u);
    EXPECT_EQ(read_file("/tmp/script.env"), "inherited\n");
}

}  // namespace
