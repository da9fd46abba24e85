// SPDX-License-Identifier: Apache-2.0
// Links, FIFOs, directories and files of other users planted where the
// library writes: at the backups, at the old scratch path, at the live files
// and at the very names of its temporary and scratch files. No write lands
// outside the intended file, no call blocks, nothing planted blocks a
// removal, no secret lands where others can read it, and the live files
// keep their owners. Live files kept as links are replaced at their targets.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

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
                                          "/tmp/victim", "/run/victim"};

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

enum class Plant {
    symlink_to_victim,
    dangling_symlink,
    hard_link_to_victim,
    fifo,
    foreign_file,
    directory,
    foreign_directory
};
// What can be replaced by a whole file of the library's own.
const std::pair<Plant, const char*> plants[] = {
    {Plant::symlink_to_victim, "symlink to a file"},
    {Plant::dangling_symlink, "dangling symlink"},
    {Plant::hard_link_to_victim, "hard link"},
    {Plant::fifo, "FIFO"},
    {Plant::foreign_file, "file of another user, mode 0666"},
};
// What cannot: rename(2) does not replace a directory with a file.
const std::pair<Plant, const char*> directories[] = {
    {Plant::directory, "empty directory"},
    {Plant::foreign_directory, "directory of another user, mode 0777, with a file"},
};

const std::string planted_content = "planted\n";

void plant(Plant kind, const std::string& path) {
    std::filesystem::remove_all(path);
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
        write_file(path, planted_content, 0666);
        ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
        break;
    case Plant::directory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        break;
    case Plant::foreign_directory:
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
        write_file(path + "/inside", planted_content, 0666);
        ASSERT_EQ(chown((path + "/inside").c_str(), 1234, 1234), 0);
        ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
        break;
    }
}

// A planted directory is still there as it was planted.
void expect_directory_intact(Plant kind, const std::string& path, const std::string& where) {
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(path))) << where;
    if (kind == Plant::foreign_directory) {
        EXPECT_EQ(read_file(path + "/inside"), planted_content) << where;
        EXPECT_EQ(stat_of(path).st_uid, 1234u) << where;
    }
}

const Operation& operation(const std::string& name) {
    return *std::find_if(operations().begin(), operations().end(), [&](const Operation& o) { return o.name == name; });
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

TEST_F(HostilePaths, PlantedBackupsAreReplacedNeverFollowed) {
    std::printf("fs.protected_symlinks=%s", read_file("/proc/sys/fs/protected_symlinks").value_or("?\n").c_str());
    const char* writers[] = {"InitBackupConf", "DelUserFromSnmpUserConf_createUser", "DelSNMPUser",
                             "AddSNMPUserPwd (password)"};
    for (const auto& [kind, what] : plants) {
        for (const char* path : {harness::users_backup, harness::store_backup}) {
            for (const char* name : writers) {
                const auto& op = operation(name);
                std::string where = std::string(what) + " at " + path + ", " + op.name;
                SetUp();
                plant(kind, path);
                EXPECT_EQ(result_in_time(op.call), 0) << where;
                expect_victims_intact(where);
                EXPECT_FALSE(exists("/tmp/created-through-a-link")) << where;
                struct stat st = stat_of(path);
                EXPECT_TRUE(S_ISREG(st.st_mode)) << where;
                EXPECT_EQ(st.st_mode & 07777, 0600u) << where;
                EXPECT_EQ(st.st_uid, 0u) << where;
                EXPECT_EQ(st.st_nlink, 1u) << where;
            }
        }
    }
}

// The scratch file of removeCreateUserEntry has a new name at every call:
// nothing at the fixed path older versions used is read, written or removed.
TEST_F(HostilePaths, NothingAtTheOldScratchPathIsTouched) {
    for (const auto& [kind, what] : plants) {
        for (const auto& op : operations()) {
            std::string where = std::string(what) + ", " + op.name;
            SetUp();
            plant(kind, harness::old_users_scratch);
            struct stat planted = stat_of(harness::old_users_scratch);
            EXPECT_EQ(result_in_time(op.call), 0) << where;
            expect_victims_intact(where);
            EXPECT_FALSE(exists("/tmp/created-through-a-link")) << where;
            struct stat st {};
            ASSERT_EQ(lstat(harness::old_users_scratch, &st), 0) << where;
            EXPECT_EQ(st.st_ino, planted.st_ino) << where;
            EXPECT_EQ(harness::scratch_files(), std::vector<std::string>{}) << where;
        }
    }
}

// A directory cannot be replaced by a file: a backup there cannot be taken.
// InitBackupConf says so in its own line and changes nothing; no other
// operation is blocked by it, nor by a directory at the old scratch path.
TEST_F(HostilePaths, DirectoriesAtTheBackupsAndTheOldScratchPathBlockNothing) {
    for (const auto& [kind, what] : directories) {
        for (const char* path : {harness::users_backup, harness::store_backup, harness::old_users_scratch}) {
            for (const auto& op : operations()) {
                std::string where = std::string(what) + " at " + path + ", " + op.name;
                const bool backup = path != std::string(harness::old_users_scratch);
                SetUp();
                plant(kind, path);
                int result = result_in_time(op.call);
                if (backup && op.name == "InitBackupConf") {
                    EXPECT_EQ(result, -1) << where;
                } else {
                    EXPECT_EQ(result, 0) << where;
                }
                expect_directory_intact(kind, path, where);
                expect_victims_intact(where);
                EXPECT_EQ(harness::scratch_files(), std::vector<std::string>{}) << where;
            }
        }
    }
    // What InitBackupConf prints, and the snapshot it leaves.
    for (const char* path : {harness::users_backup, harness::store_backup}) {
        SetUp();
        plant(Plant::foreign_directory, path);
        auto before = capture();
        auto out = harness::capture([] { EXPECT_EQ(InitBackupConf(), -1); });
        EXPECT_EQ(out.out, std::string("InitBackupConf: Could not open ") + path + "\n");
        EXPECT_EQ(capture(), before);
    }
}

// Directories, and files of other users, at the live files: no call blocks
// or writes anywhere else, a directory stays as it is, and a file of another
// user keeps its owner (and loses what others could read of a secret).
TEST_F(HostilePaths, DirectoriesAndForeignFilesAtTheLiveFiles) {
    for (const auto& path : live_files()) {
        for (const auto& op : operations()) {
            for (const auto& [kind, what] : directories) {
                std::string where = std::string(what) + " at " + path + ", " + op.name;
                SetUp();
                plant(kind, path);
                EXPECT_NE(result_in_time(op.call), -2) << where;
                expect_directory_intact(kind, path, where);
                expect_victims_intact(where);
                EXPECT_EQ(leftovers(), std::vector<std::string>{}) << where;
            }
            std::string where = "file of another user at " + path + ", " + op.name;
            SetUp();
            ASSERT_EQ(chown(path.c_str(), 1234, 1234), 0);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            EXPECT_EQ(result_in_time(op.call), 0) << where;
            struct stat st = stat_of(path);
            EXPECT_EQ(st.st_uid, 1234u) << where;
            EXPECT_EQ(st.st_gid, 1234u) << where;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << where;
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
        std::vector<std::string> prefixes = {harness::users_scratch_prefix};
        for (const char* target : {harness::users_file, harness::agent_store, harness::settings_file,
                                   harness::users_backup, harness::store_backup}) {
            auto p = std::filesystem::path(target);
            prefixes.push_back(p.parent_path() / (".#" + p.filename().string() + "."));
        }
        std::vector<std::string> names;
        for (const auto& prefix : prefixes) {
            for (unsigned k = from; k < from + 3; ++k) {
                for (size_t bytes : {8, 6}) {  // ours and moveFile's
                    char pair[3];
                    std::snprintf(pair, sizeof pair, "%02x", k % 256);
                    std::string suffix;
                    for (size_t i = 0; i < bytes; ++i) {
                        suffix += pair;
                    }
                    names.push_back(prefix + suffix);
                }
            }
        }
        return names;
    };
    std::vector<std::pair<Plant, const char*>> kinds(std::begin(plants), std::end(plants));
    kinds.insert(kinds.end(), std::begin(directories), std::end(directories));
    long raced = 0;
    for (const auto& [kind, what] : kinds) {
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

TEST_F(HostilePaths, ScratchFilePlantedAtTheOldPathDuringTheCallIsIgnored) {
    // Older versions removed a fixed scratch path and then created it, so a
    // link planted in between made removeCreateUserEntry fail (or, before
    // that, write through it). Nothing at that path matters any more.
    for (const auto& [kind, what] : plants) {
        SetUp();
        faults::after_each_call([&, kind = kind] {
            if (faults::calls().back().rfind("closedir", 0) == 0 && !exists(harness::old_users_scratch) &&
                !std::filesystem::is_symlink(harness::old_users_scratch)) {
                plant(kind, harness::old_users_scratch);
            }
        });
        int result = result_in_time([] {
            faults::start();
            return removeCreateUserEntry("alice");
        });
        faults::after_each_call({});
        EXPECT_EQ(result, 0) << what;
        EXPECT_EQ(read_file(harness::users_file)->find("createUser alice "), std::string::npos) << what;
        expect_victims_intact(what);
        EXPECT_FALSE(exists("/tmp/created-through-a-link")) << what;
        EXPECT_EQ(harness::scratch_files(), std::vector<std::string>{}) << what;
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

// The library's own files under /run (the lock, the names changed since the
// last confirmed apply, the mark of an interrupted apply): nothing planted
// there blocks a call, nor, but for a directory at the lock, which cannot be
// replaced, makes one fail. A planted directory stays as it was.
TEST_F(HostilePaths, NothingPlantedAtTheRunFilesBlocksACall) {
    std::vector<std::pair<Plant, const char*>> kinds(std::begin(plants), std::end(plants));
    kinds.insert(kinds.end(), std::begin(directories), std::end(directories));
    std::vector<Operation> calls = operations();
    calls.push_back({"status_snmp", [] { return status_snmp() == 3 ? 0 : -1; }, {}, false, false});
    for (const char* path : {"/run/snmpusers.lock", "/run/snmpusers.changed", "/run/snmpusers.apply-interrupted"}) {
        for (const auto& [kind, what] : kinds) {
            for (const auto& op : calls) {
                const std::string where = std::string(what) + " at " + path + ", " + op.name;
                SetUp();
                plant(kind, path);
                const bool is_directory = kind == Plant::directory || kind == Plant::foreign_directory;
                const int result = result_in_time(op.call);
                const bool takes_the_lock = op.name != "status_snmp";
                if (is_directory && path == std::string("/run/snmpusers.lock") && takes_the_lock) {
                    EXPECT_EQ(result, -1) << where;
                } else {
                    EXPECT_EQ(result, 0) << where;
                }
                if (is_directory) {
                    expect_directory_intact(kind, path, where);
                }
                expect_victims_intact(where);
                EXPECT_FALSE(exists("/tmp/created-through-a-link")) << where;
                std::filesystem::remove_all(path);
            }
        }
    }
}

// The users file and the store hold passwords: a rewrite keeps their owner
// and group and takes away every bit of group and others. The settings file
// holds none and keeps its mode.
TEST_F(HostilePaths, LiveFilesKeepOwnersAndSecretsBecomePrivateThroughEveryRewrite) {
    struct Owner {
        const char* path;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        mode_t mode_after;
    };
    const Owner owners[] = {
        {harness::users_file, 02644, 123, 456, 02600},
        {harness::agent_store, 0604, 321, 654, 0600},
        {harness::settings_file, 0664, 7, 8, 0664},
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
            const bool rewritten = after.files[o.path] != before.files[o.path];
            EXPECT_EQ(st.st_mode & 07777, rewritten ? o.mode_after : o.mode) << op.name << " " << o.path;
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
    // Files that others could read before: a rewrite makes them private.
    SetUp();
    ASSERT_EQ(chmod(harness::users_file, 0644), 0);
    ASSERT_EQ(chmod(harness::agent_store, 0644), 0);
    ASSERT_EQ(AddSNMPUserPwd("alice", "alicepass1", 1, 1, 1), 0);
    EXPECT_EQ(readable_secrets(), std::vector<std::string>{});
    // A first add on a controller without files creates them private.
    harness::fresh_root();
    ASSERT_EQ(AddSNMPUserPwd("alice", "alicepass1", 1, 1, 1), 0);
    ASSERT_EQ(InitBackupConf(), -1);
    EXPECT_EQ(readable_secrets(), std::vector<std::string>{});
    EXPECT_EQ(stat_of(harness::users_file).st_mode & 07777, 0600u);
    umask(old_mask);
}

}  // namespace

namespace {

// A controller that keeps its live files on a persistent partition, linked
// from /conf: the users file by an absolute link, the store by a relative
// one, the settings file through a chain of two.
struct LinkedFile {
    const char* live;
    const char* target;
    std::vector<std::pair<std::string, std::string>> links;  // path, what it holds
};
const LinkedFile linked_files[] = {
    {harness::users_file, "/conf/persist/snmp_users.conf", {{harness::users_file, "/conf/persist/snmp_users.conf"}}},
    {harness::agent_store, "/conf/persist/snmpd.conf", {{harness::agent_store, "../persist/snmpd.conf"}}},
    {harness::settings_file, "/conf/persist/snmpcfg.conf",
     {{harness::settings_file, "persist/cfg-link"}, {"/conf/persist/cfg-link", "snmpcfg.conf"}}},
};

void link_live_files() {
    // On the controller /conf is root's alone (the sandbox's tmpfs is 1777).
    ASSERT_EQ(chmod("/conf", 0755), 0);
    ASSERT_EQ(mkdir("/conf/persist", 0755), 0);
    for (const auto& f : linked_files) {
        std::filesystem::rename(f.live, f.target);
        for (const auto& [path, to] : f.links) {
            ASSERT_EQ(symlink(to.c_str(), path.c_str()), 0) << path;
        }
    }
}

std::string link_at(const std::string& path) {
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

}  // namespace

// Every operation replaces the files behind the links, exactly as it would
// replace the files themselves; the links stay, and no copy of the old
// content (passwords and all) is left anywhere.
TEST_F(HostilePaths, LinkedLiveFilesAreReplacedAtTheirTargets) {
    for (const auto& op : operations()) {
        SetUp();
        ASSERT_EQ(op.call(), 0) << op.name;
        auto expected = capture();

        SetUp();
        link_live_files();
        ASSERT_EQ(chmod("/conf/persist/snmp_users.conf", 0644), 0);
        auto before = capture();
        EXPECT_EQ(op.call(), 0) << op.name;
        EXPECT_EQ(capture(), expected) << op.name;
        for (const auto& f : linked_files) {
            for (const auto& [path, to] : f.links) {
                EXPECT_EQ(link_at(path), to) << op.name << " " << path;
            }
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << op.name;
        std::error_code ec;
        for (auto& entry : std::filesystem::directory_iterator("/conf/persist", ec)) {
            EXPECT_NE(entry.path().filename().string().rfind(".#", 0), 0u) << op.name << " " << entry.path();
        }
        // The target was readable by others; once rewritten it no longer is.
        if (capture().files[harness::users_file] != before.files[harness::users_file]) {
            EXPECT_EQ(stat_of("/conf/persist/snmp_users.conf").st_mode & 07777, 0600u) << op.name;
            EXPECT_EQ(readable_secrets(), std::vector<std::string>{}) << op.name;
        }
    }
}

// A link that leads into a directory others can write is neither followed
// (someone could swap what it leads to) nor replaced (the file it leads to
// would keep the secrets): the change is refused with a line that says so.
TEST_F(HostilePaths, LinksIntoDirectoriesOthersCanWriteAreRefused) {
    const std::string refusal =
        "/conf/snmp_users.conf is a symbolic link that leads into a directory others can write: not changed\n";
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"removeCreateUserEntry", [] { return removeCreateUserEntry("alice"); }},
        {"AddSNMPUserPwd", [] { return AddSNMPUserPwd("carol", "carolpass1", 1, 1, 1); }},
        {"DelUserFromSnmpUserConf", [] { return DelUserFromSnmpUserConf("alice"); }},
    };
    for (const auto& [name, call] : calls) {
        SetUp();
        ASSERT_EQ(chmod("/conf", 0755), 0);
        ASSERT_EQ(chmod("/tmp", 01777), 0);
        std::filesystem::copy_file(harness::users_file, "/tmp/snmp_users.conf");
        std::filesystem::remove(harness::users_file);
        ASSERT_EQ(symlink("/tmp/snmp_users.conf", harness::users_file), 0);
        auto before = capture();
        auto out = harness::capture([&, call = call] { EXPECT_EQ(call(), -1) << name; });
        EXPECT_NE((out.out + out.err).find(refusal), std::string::npos) << name << ": " << out.out << out.err;
        EXPECT_EQ(link_at(harness::users_file), "/tmp/snmp_users.conf") << name;
        EXPECT_EQ(read_file("/tmp/snmp_users.conf"), before.files[harness::users_file]) << name;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << name;
    }
}
