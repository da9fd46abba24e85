// SPDX-License-Identifier: Apache-2.0
// Many callers and the agent: the users a storm of concurrent adds reported
// as added all authenticate after the reload; a stop in the middle of the
// storm loses none of them; and an add refused while planning leaves every
// file as it was, so the user keeps its old password.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "agent_session.hpp"
#include "snmpusers.h"

using namespace e2e;

namespace {

constexpr int callers = 6;
constexpr int users_per_caller = 5;

std::string user_of(int caller, int k) { return "c" + std::to_string(caller) + "u" + std::to_string(k); }
std::string password_of(int caller, int k) { return "pw" + std::to_string(caller) + "x" + std::to_string(k) + "secret"; }

// Starts the callers, each adding its users; `during` runs while they do.
void storm_of_adds(const std::function<void()>& during = [] {}) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int caller = 0; caller < callers; ++caller) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char byte;
            (void)!::read(go[0], &byte, 1);
            int failures = 0;
            for (int k = 0; k < users_per_caller; ++k) {
                failures += SNMPAddUser(user_of(caller, k).c_str(), password_of(caller, k).c_str(), 2, sha, aes) != 0;
            }
            _exit(failures);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    during();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an add returned -1";
    }
}

void expect_every_user_authenticates() {
    for (int caller = 0; caller < callers; ++caller) {
        for (int k = 0; k < users_per_caller; ++k) {
            EXPECT_TRUE(reads_sys_name(client_for(user_of(caller, k), password_of(caller, k), sha, aes)))
                << user_of(caller, k);
        }
    }
}

using Concurrency = AgentTest;

TEST_F(Concurrency, EveryUserOfAStormOfAddsAuthenticatesAfterTheReload) {
    ASSERT_EQ(SNMPAddUser("early", "earlypass1", 2, sha, aes), 0);
    start_snmp();
    storm_of_adds();
    reload_snmp();
    expect_every_user_authenticates();
    EXPECT_TRUE(reads_sys_name(client_for("early", "earlypass1", sha, aes)));
}

TEST_F(Concurrency, AStopInTheMiddleOfAStormLosesNoUser) {
    ASSERT_EQ(SNMPAddUser("early", "earlypass1", 2, sha, aes), 0);
    start_snmp();
    storm_of_adds([] {
        ::usleep(20000);
        stop_snmp();  // the agent writes its store while the adds wait
    });
    start_snmp();
    expect_every_user_authenticates();
    EXPECT_TRUE(reads_sys_name(client_for("early", "earlypass1", sha, aes)));
}

// Every file the library writes, byte for byte.
std::map<std::string, std::optional<std::string>> all_files() {
    std::map<std::string, std::optional<std::string>> files;
    for (const char* path : {harness::users_file, harness::agent_store, harness::settings_file,
                             harness::users_backup, harness::store_backup}) {
        files[path] = harness::read_file(path);
    }
    return files;
}

// Fills the file system of `dir` to the last block.
void fill(const char* dir) {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir, &vfs), 0);
    int fd = ::open((std::string(dir) + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(vfs.f_bavail * vfs.f_bsize)), 0);
    ::close(fd);
}

TEST_F(Concurrency, AnAddRefusedWhilePlanningChangesNothingAndTheOldPasswordStillWorks) {
    // /conf on a file system of its own, so that it can fill up.
    std::string saved_settings = harness::read_file(harness::settings_file).value_or("");
    ASSERT_EQ(::mount("tmpfs", "/conf", "tmpfs", 0, "size=256k"), 0);
    std::filesystem::create_directories("/conf/snmp");
    harness::write_file(harness::settings_file, saved_settings, 0644);
    ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, sha, aes), 0);
    start_snmp();
    ASSERT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
    stop_snmp();  // the store now holds alice's keys
    start_snmp();

    const std::string settings = *harness::read_file(harness::settings_file);
    struct Damage {
        const char* what;
        std::function<void()> apply, undo;
    };
    const Damage damages[] = {
        {"a settings file iniparser cannot parse",
         [&] { harness::write_file(harness::settings_file, settings + "this line has no equals sign\n", 0644); },
         [&] { harness::write_file(harness::settings_file, settings, 0644); }},
        {"a full /conf", [] { fill("/conf"); }, [] { std::filesystem::remove("/conf/filler"); }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        d.apply();
        auto before = all_files();
        auto out = harness::capture([] { EXPECT_EQ(SNMPAddUser("alice", "newpass123", 1, sha, des), -1); });
        EXPECT_FALSE(out.out.empty());
        EXPECT_EQ(all_files(), before);
        d.undo();
        reload_snmp();
        EXPECT_TRUE(reads_sys_name(client_for("alice", "alicepass1", sha, aes)));
        EXPECT_EQ(client_for("alice", "newpass123", sha, des).get(sys_name), (Reply{1, auth_failure}));
    }
    stop_snmp();
    ASSERT_EQ(::umount2("/conf", MNT_DETACH), 0);
}

}  // namespace
