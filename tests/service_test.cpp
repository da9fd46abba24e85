// Driving the agent's init script.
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

TEST_F(Service, AFailingScriptStillGivesZero) {
    EXPECT_EQ(stop_snmp(), 0);
    EXPECT_EQ(read_file(record), "begin stop\n");
    std::filesystem::remove(script);
    EXPECT_EQ(stop_snmp(), 0) << "no script at all";
}

TEST_F(Service, RestartReturnsBeforeTheRestartEnds) {
    auto started = std::chrono::steady_clock::now();
    auto out = capture([] { EXPECT_EQ(TavrinSNMPRestart(), 0); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(out.out, "SNMP RESTART!\n");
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
    };
    for (const auto& c : cases) {
        auto out = capture([&] {
            std::printf("pending ");  // a caller's unflushed output is written once
            EXPECT_EQ(c.call(), 0);
        });
        EXPECT_EQ(out.out, std::string("pending ") + c.line);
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
