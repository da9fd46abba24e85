// SPDX-License-Identifier: Apache-2.0
// Real faults instead of injected ones: a /conf (and a /var) that fills up
// midway, one that runs out of inodes, and read-only mounts.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "agent_fixture.hpp"
#include "controller.hpp"
#include "snmpusers.h"

using namespace controller;

namespace {

// Leaves exactly `pages` free pages on the file system of `dir`.
void fill_up(const char* dir, long pages) {
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir, &vfs), 0);
    long free_pages = static_cast<long>(vfs.f_bavail);
    ASSERT_GE(free_pages, pages);
    std::string filler = std::string(dir) + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    if (free_pages > pages) {
        ASSERT_EQ(posix_fallocate(fd, 0, (free_pages - pages) * static_cast<off_t>(vfs.f_bsize)), 0);
    }
    ::close(fd);
    ASSERT_EQ(statvfs(dir, &vfs), 0);
    ASSERT_EQ(static_cast<long>(vfs.f_bavail), pages);
}

void empty(const char* dir) { std::filesystem::remove(std::string(dir) + "/filler"); }

class RealFaults : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }
    void TearDown() override {
        // Back to writable, roomy file systems for the next test.
        mount_file_systems();
    }
    static void check(const Operation& op, const CleanRun& clean, const Outcome& r, const State& after,
                      const std::vector<std::string>& fds, const std::string& where) {
        for (const auto& problem : verify(op, clean, r, after, fds)) {
            ADD_FAILURE() << op.name << " " << where << " (result " << r.result << ", said " << r.out
                          << "): " << problem;
        }
    }
};

TEST_F(RealFaults, FileSystemsThatFillUpMidway) {
    // Each live file spans three pages, so a rewrite can run out of room in
    // the middle of its temporary file, and a chain between its steps.
    mount_file_systems("size=256k");
    std::printf("%-36s %s\n", "operation", "free pages on /conf,/var: result");
    long runs = 0, failed = 0;
    for (const auto& op : operations()) {
        CleanRun clean = clean_run(op, 9000);
        ASSERT_EQ(clean.result, 0) << op.name;
        std::string line;
        for (long conf_pages = 0; conf_pages <= 7; ++conf_pages) {
            for (long var_pages = 0; var_pages <= 10; var_pages += 2) {
                harness::fresh_root();
                restore(clean.before);
                fill_up("/conf", conf_pages);
                fill_up("/var", var_pages);
                auto fds = open_descriptors();
                Outcome r = run(op);
                State after = capture();
                std::string where = "with " + std::to_string(conf_pages) + " free pages on /conf and " +
                                    std::to_string(var_pages) + " on /var";
                check(op, clean, r, after, fds, where);
                // Room is checked before the first replace: a change that
                // fails for want of it has changed no live file.
                if (r.result == -1) {
                    for (const auto& path : live_files()) {
                        EXPECT_EQ(after.files.at(path), clean.before.files.at(path))
                            << op.name << " " << where << ": -1 with " << path << " changed";
                    }
                }
                ++runs;
                failed += r.result != 0;
                line += " " + std::to_string(conf_pages) + "," + std::to_string(var_pages) + ":" +
                        (r.result == 0 ? "ok" : "-1");
                // With room again the next call brings the clean result.
                empty("/conf");
                empty("/var");
                op.call();
                EXPECT_TRUE(same_meaning(capture(), clean.after)) << op.name << " " << where;
                EXPECT_EQ(leftovers(), std::vector<std::string>{}) << op.name << " " << where;
            }
        }
        std::printf("%-36s%s\n", op.name.c_str(), line.c_str());
    }
    std::printf("runs %ld, failed for want of space %ld\n", runs, failed);
}

// The last file of an add's commit order, the settings, is the one without
// room: every file before it would fit, so a check that leaves any file out
// lets the store and the users file be replaced before the settings write
// fails, -1 with the password already changed. Whether the room is reckoned
// for the whole change at once or file by file in commit order, this change
// cannot fit and must change nothing.
TEST_F(RealFaults, AnAddWhoseLastFileHasNoRoomChangesNothing) {
    mount_file_systems("size=256k");
    harness::fresh_root();
    harness::write_file(harness::users_file, fixture::directive("bob", fixture::keyed("SHA", "bobpass12", "AES")) +
                                        fixture::access_block("bob", false, "priv"));
    harness::write_file(harness::agent_store, fixture::store_head + fixture::store_line("bob") + fixture::store_tail);
    // Twenty pages of settings; the store and the users file take one each.
    std::string settings = fixture::default_settings;
    while (settings.size() < 20 * 4096) {
        settings += "# " + std::string(76, '-') + "\n";
    }
    harness::write_file(harness::settings_file, settings + "[bob]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n",
               0644);
    for (long pages : {6L, 12L}) {
        SCOPED_TRACE(std::to_string(pages) + " free pages on /conf");
        auto before = harness::snapshot();
        fill_up("/conf", pages);
        harness::Output out = harness::capture([] { EXPECT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), -1); });
        EXPECT_EQ(harness::snapshot(), before) << out.out;
        EXPECT_EQ(harness::lines_of(out.out).size(), 1u) << out.out;
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        empty("/conf");
    }
    // With room again the same add goes through.
    EXPECT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
}

// The free pages a commit in `order` needs at its fullest moment: each new
// file is there beside the old one until its rename gives the old pages back.
// Also the first file that would not fit with one page less.
struct Need {
    long pages = 0;
    std::string first_short;
};

Need pages_needed(const State& before, const State& after, const std::vector<std::string>& order) {
    struct statvfs vfs {};
    EXPECT_EQ(statvfs("/conf", &vfs), 0);
    auto pages = [&](const std::optional<std::string>& text) {
        return text ? static_cast<long>((text->size() + vfs.f_frsize - 1) / vfs.f_frsize) : 0L;
    };
    Need need;
    long freed = 0;
    for (const auto& path : order) {
        const auto& old_text = before.files.at(path);
        const auto& new_text = after.files.at(path);
        if (old_text == new_text) {
            continue;
        }
        if (pages(new_text) - freed > need.pages) {
            need.pages = pages(new_text) - freed;
            need.first_short = path;
        }
        freed += pages(old_text) - pages(new_text);
    }
    return need;
}

// A change replaces its files one after another: the room it needs is its
// fullest moment's, not the sum of its new files. Just that room is enough;
// one page less refuses it before anything changes, naming the file that
// would not fit.
TEST_F(RealFaults, SequentialReplaceThatJustFits) {
    using harness::agent_store;
    using harness::settings_file;
    using harness::users_file;
    struct Case {
        const char* what;
        std::function<int()> call;
        std::vector<std::string> commit_order;
    };
    const Case cases[] = {
        {"delete", [] { return SNMPDelUser("alice"); }, {agent_store, settings_file, users_file}},
        {"re-add", [] { return SNMPAddUser("alice", "alicepass2", 2, 1, 2); }, {agent_store, users_file, settings_file}},
    };
    mount_file_systems("size=256k");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::fresh_root();
        write_realistic_files(9000);  // every live file spans several pages
        const State before = capture();
        ASSERT_EQ(c.call(), 0);
        const State after = capture();
        const Need need = pages_needed(before, after, c.commit_order);
        ASSERT_GT(need.pages, 0);

        harness::fresh_root();
        restore(before);
        fill_up("/conf", need.pages);
        auto out = harness::capture([&] { EXPECT_EQ(c.call(), 0); });
        EXPECT_EQ(out.out, "");
        empty("/conf");
        EXPECT_EQ(capture(), after);

        harness::fresh_root();
        restore(before);
        fill_up("/conf", need.pages - 1);
        out = harness::capture([&] { EXPECT_EQ(c.call(), -1); });
        empty("/conf");
        EXPECT_NE(out.out.find("Could not write " + need.first_short + "\n"), std::string::npos) << out.out;
        EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 1) << out.out;
        EXPECT_EQ(capture(), before);
    }
}

TEST_F(RealFaults, NoInodeLeftForTheTemporaryFile) {
    // Room for the files there are and for nothing more.
    std::printf("%-36s %s\n", "operation", "result");
    for (const auto& op : operations()) {
        CleanRun clean = clean_run(op);
        mount_file_systems("size=1m,nr_inodes=5");  // the root, snmp/, three live files
        harness::fresh_root();
        restore(clean.before);
        auto fds = open_descriptors();
        Outcome r = run(op);
        State after = capture();
        check(op, clean, r, after, fds, "without a free inode");
        if (clean.after.files.at(harness::users_file) != clean.before.files.at(harness::users_file) ||
            clean.after.files.at(harness::agent_store) != clean.before.files.at(harness::agent_store) ||
            clean.after.files.at(harness::settings_file) != clean.before.files.at(harness::settings_file)) {
            EXPECT_EQ(r.result, -1) << op.name << " changes a file on /conf";
        }
        std::printf("%-36s %d\n", op.name.c_str(), r.result);
        mount_file_systems();
    }
}

TEST_F(RealFaults, ReadOnlyConfFailsEveryOperationAndChangesNothing) {
    for (const auto& op : operations()) {
        CleanRun clean = clean_run(op);
        harness::fresh_root();
        restore(clean.before);
        ASSERT_EQ(mount(nullptr, "/conf", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        auto fds = open_descriptors();
        Outcome r = run(op);
        State after = capture();
        ASSERT_EQ(mount(nullptr, "/conf", nullptr, MS_REMOUNT, nullptr), 0);
        check(op, clean, r, after, fds, "on a read-only /conf");
        EXPECT_EQ(r.result, -1) << op.name;
        EXPECT_EQ(after, clean.before) << op.name << "\n" << clean.classify(after);
    }
}

TEST_F(RealFaults, ReadOnlyVarFailsCleanly) {
    // Backups and the scratch file live on /var: what needs them fails
    // whole, what does not goes on.
    for (const auto& op : operations()) {
        CleanRun clean = clean_run(op);
        harness::fresh_root();
        restore(clean.before);
        ASSERT_EQ(mount(nullptr, "/var", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        auto fds = open_descriptors();
        Outcome r = run(op);
        State after = capture();
        ASSERT_EQ(mount(nullptr, "/var", nullptr, MS_REMOUNT, nullptr), 0);
        check(op, clean, r, after, fds, "on a read-only /var");
        std::printf("%-36s %d\n", op.name.c_str(), r.result);
    }
}

}  // namespace
