// Links, FIFOs and foreign files planted where the library writes: at the
// backups, at the scratch file, at the live files and at the very names of
// its temporary files. No write lands outside the intended file, no call
// blocks, no secret lands where others can read it, and the live files keep
// their modes and owners.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "controller.hpp"
#include "snmpusers.h"

using namespace controller;
using harness::exists;
using harness::read_file;
using harness::stat_of;
using harness::write_file;

namespace {

const std::string precious = "precious, not to be written\n";

// The victims of planted links: one beside each place the library writes, so
// that hard links can reach them too.
const std::vector<std::string> victims = {"/conf/victim", "/conf/snmp/victim", "/var/victim", "/var/tmp/victim",
                                          "/tmp/victim"};

void write_victims() {
    for (const auto& v : victims) {
        write_file(v, precious, 0644);
    }
}

void expect_victims_intact(const std::string& where) {
    for (const auto& v : victims) {
        EXPECT_EQ(read_file(v), precious) << v << " " << where;
        EXPECT_EQ(stat_of(v).st_mode & 07777, 0644u) << v << " " << where;
    }
}

std::string same_dir_victim(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path();
    return dir == "/var/tmp" ? "/var/tmp/victim" : dir == "/var" ? "/var/victim" : dir + "/victim";
}

enum class Plant { symlink_to_victim, dangling_symlink, hard_link_to_victim, fifo, foreign_file };
const std::pair<Plant, const char*> plants[] = {
    {Plant::symlink_to_victim, "symlink to a file"},
    {Plant::dangling_symlink, "dangling symlink"},
    {Plant::hard_link_to_victim, "hard link"},
    {Plant::fifo, "FIFO"},
    {Plant::foreign_file, "file of another user, mode 0666"},
};

void plant(Plant kind, const std::string& path) {
    std::filesystem::remove(path);
    switch (kind) {
    case Plant::symlink_to_victim:
        ASSERT_EQ(symlink("/tmp/victim", path.c_str()), 0) << path;
        break;
    case Plant::dangling_symlink:
        ASSERT_EQ(symlink("/tmp/created-through-a-link", path.c_str()), 0) << path;
        break;
    case Plant::hard_link_to_victim:
        ASSERT_EQ(link(same_dir_victim(path).c_str(), path.c_str()), 0) << path;
        break;
    case Plant::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
        break;
    case Plant::foreign_file:
        write_file(path, "planted\n", 0666);
        ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
        break;
    }
}

// Runs `call` in a child with an alarm: its result, or -2 when it had to be
// stopped (it blocked).
int result_in_time(const std::function<int()>& call, unsigned seconds = 10) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        alarm(seconds);
        _exit(call() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return !WIFEXITED(status) ? -2 : WEXITSTATUS(status) == 0 ? 0 : -1;
}

const std::vector<std::string> passwords = {"alpass123", "alicepass1", "bobpass12", "carolpass1", "davepass12",
                                            "frankpass1", "pass word 7", "heidipass2", "ivanpass12", "judypass12",
                                            "mallorypass", "n3w Pass\"word", "oldpass123"};

// Files anywhere under /conf, /var and /tmp that others may read and that
// hold a password.
std::vector<std::string> readable_secrets() {
    std::vector<std::string> found;
    for (const char* top : {"/conf", "/var"}) {
        for (auto& entry : std::filesystem::recursive_directory_iterator(top)) {
            struct stat st = stat_of(entry.path());
            if (!S_ISREG(st.st_mode) || (st.st_mode & 0077) == 0) {
                continue;
            }
            auto text = read_file(entry.path());
            for (const auto& p : passwords) {
                if (text && text->find(p) != std::string::npos) {
                    found.push_back(entry.path().string() + " holds " + p);
                }
            }
        }
    }
    return found;
}

class HostilePaths : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }
    void SetUp() override {
        SandboxTest::SetUp();
        write_realistic_files();
        write_victims();
    }
    void TearDown() override { faults::replace_getrandom({}); }
};

TEST_F(HostilePaths, PlantedBackupsAndScratchFilesAreReplacedNeverFollowed) {
    std::printf("fs.protected_symlinks=%s", read_file("/proc/sys/fs/protected_symlinks").value_or("?\n").c_str());
    struct Writer {
        const char* name;
        bool backups, scratch;
    };
    const Writer writers[] = {
        {"InitBackupConf", true, false},
        {"DelUserFromSnmpUserConf_createUser", true, false},
        {"removeCreateUserEntry", false, true},
        {"DelSNMPUser", true, false},
        {"AddSNMPUserPwd (password)", true, true},
    };
    for (const auto& [kind, what] : plants) {
        for (const char* path : {harness::users_backup, harness::store_backup, harness::users_scratch}) {
            for (const auto& w : writers) {
                const bool scratch = path == std::string(harness::users_scratch);
                if (scratch ? !w.scratch : !w.backups) {
                    continue;
                }
                const auto& op = *std::find_if(operations().begin(), operations().end(),
                                               [&](const Operation& o) { return o.name == w.name; });
                std::string where = std::string(what) + " at " + path + ", " + op.name;
                SetUp();
                plant(kind, path);
                EXPECT_EQ(result_in_time(op.call), 0) << where;
                expect_victims_intact(where);
                EXPECT_FALSE(exists("/tmp/created-through-a-link")) << where;
                if (scratch) {
                    EXPECT_FALSE(exists(path)) << where;
                } else {
                    struct stat st = stat_of(path);
                    EXPECT_TRUE(S_ISREG(st.st_mode)) << where;
                    EXPECT_EQ(st.st_mode & 07777, 0600u) << where;
                    EXPECT_EQ(st.st_uid, 0u) << where;
                    EXPECT_EQ(st.st_nlink, 1u) << where;
                }
            }
        }
    }
}

TEST_F(HostilePaths, PlantedTemporaryNamesAreNeverWrittenThrough) {
    // Predictable random numbers make the library's temporary names (and
    // moveFile's) known in advance. Things planted there before a call are
    // removed as stale temporaries; things planted after that, just before
    // the temporary file is made (from the fault injector's hook), make its
    // exclusive, no-follow create fail and the next name is tried.
    unsigned next = 0;
    faults::replace_getrandom([&](void* buffer, size_t length, unsigned) {
        std::memset(buffer, static_cast<int>(next++ % 256), length);
        return static_cast<long>(length);
    });
    auto temporaries = [&](unsigned from) {
        std::vector<std::string> names;
        for (const char* target : {harness::users_file, harness::agent_store, harness::settings_file,
                                   harness::users_backup, harness::store_backup}) {
            auto p = std::filesystem::path(target);
            for (unsigned k = from; k < from + 3; ++k) {
                for (size_t bytes : {8, 6}) {  // ours and moveFile's
                    char pair[3];
                    std::snprintf(pair, sizeof pair, "%02x", k % 256);
                    std::string suffix;
                    for (size_t i = 0; i < bytes; ++i) {
                        suffix += pair;
                    }
                    names.push_back(p.parent_path() / (".#" + p.filename().string() + "." + suffix));
                }
            }
        }
        return names;
    };
    long raced = 0;
    for (const auto& [kind, what] : plants) {
        for (bool race : {false, true}) {
            for (const auto& op : operations()) {
                SetUp();
                next = 0;
                for (const auto& name : temporaries(0)) {
                    plant(kind, name);
                }
                if (race) {
                    faults::after_each_call([&, kind = kind] {
                        if (faults::calls().back().rfind("closedir", 0) == 0) {
                            for (const auto& name : temporaries(next)) {
                                plant(kind, name);
                            }
                            ++raced;
                        }
                    });
                }
                std::string where = std::string(what) + (race ? " planted just before the create, " : " planted before the call, ") + op.name;
                // In the child: the call succeeds, and when racing, the hook
                // did plant before a create.
                EXPECT_EQ(result_in_time([&] {
                              raced = 0;
                              faults::start();
                              int r = op.call();
                              return r == 0 && (!race || raced > 0) ? 0 : -1;
                          }),
                          0)
                    << where;
                faults::after_each_call({});
                expect_victims_intact(where);
                EXPECT_FALSE(exists("/tmp/created-through-a-link")) << where;
            }
        }
    }
}

TEST_F(HostilePaths, ScratchFilePlantedAfterItsRemovalIsNotWrittenThrough) {
    // The scratch path is fixed: a link planted between the removal of the
    // old scratch file and the create makes removeCreateUserEntry fail.
    for (const auto& [kind, what] : plants) {
        SetUp();
        auto before = capture();
        faults::after_each_call([&, kind = kind] {
            if (faults::calls().back() == std::string("unlink(") + harness::users_scratch + ")") {
                plant(kind, harness::users_scratch);
            }
        });
        int result = result_in_time([] {
            faults::start();
            return removeCreateUserEntry("alice");
        });
        faults::after_each_call({});
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(capture(), before) << what;
        expect_victims_intact(what);
        EXPECT_FALSE(exists("/tmp/created-through-a-link")) << what;
    }
}

TEST_F(HostilePaths, NoCallBlocksOnAFifoAtALiveFile) {
    for (const auto& path : live_files()) {
        for (const auto& op : operations()) {
            SetUp();
            plant(Plant::fifo, path);
            int result = result_in_time(op.call);
            EXPECT_NE(result, -2) << op.name << " blocked on a FIFO at " << path;
            // The FIFO is left alone or replaced by a whole file.
            struct stat st = stat_of(path);
            EXPECT_TRUE(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode)) << op.name << " " << path;
        }
    }
}

TEST_F(HostilePaths, LiveFilesKeepModesAndOwnersThroughEveryRewrite) {
    struct Owner {
        const char* path;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    const Owner owners[] = {
        {harness::users_file, 02640, 123, 456},
        {harness::agent_store, 0604, 321, 654},
        {harness::settings_file, 0664, 7, 8},
    };
    for (const auto& op : operations()) {
        SetUp();
        for (const auto& o : owners) {
            ASSERT_EQ(chown(o.path, o.uid, o.gid), 0);
            ASSERT_EQ(chmod(o.path, o.mode), 0);
        }
        auto before = capture();
        ASSERT_EQ(op.call(), 0) << op.name;
        auto after = capture();
        for (const auto& o : owners) {
            struct stat st = stat_of(o.path);
            EXPECT_EQ(st.st_mode & 07777, o.mode) << op.name << " " << o.path;
            EXPECT_EQ(st.st_uid, o.uid) << op.name << " " << o.path;
            EXPECT_EQ(st.st_gid, o.gid) << op.name << " " << o.path;
        }
        EXPECT_NE(after, before) << op.name;
    }
}

TEST_F(HostilePaths, NoSecretLandsInAFileOthersCanRead) {
    mode_t old_mask = umask(0);
    for (const auto& op : operations()) {
        SetUp();
        ASSERT_EQ(op.call(), 0) << op.name;
        EXPECT_EQ(readable_secrets(), std::vector<std::string>{}) << op.name;
    }
    // A first add on a controller without files creates them private.
    harness::fresh_root();
    ASSERT_EQ(AddSNMPUserPwd("alice", "alicepass1", 1, 1, 1), 0);
    ASSERT_EQ(InitBackupConf(), -1);
    EXPECT_EQ(readable_secrets(), std::vector<std::string>{});
    EXPECT_EQ(stat_of(harness::users_file).st_mode & 07777, 0600u);
    umask(old_mask);
}

}  // namespace
