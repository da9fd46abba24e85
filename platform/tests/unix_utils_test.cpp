// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "unix_utils.h"

namespace {

// Checks moveFile on both of its paths, the plain rename and the copy to another file system, and
// then the bounds check of CheckBufferOverflow. Tests build files in fresh directories, move them,
// and compare contents, errno and the directory listing. That listing comes from entries() and
// shows whether a temporary copy stayed behind. The cross-device fixture needs two directories on
// different devices and skips its tests where the machine has none.
std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> names;
    // The iterator leaves out "." and ".." but reports other dot names, so a leftover
    // ".#users.conf.<random>" would show up.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(MoveFile, WithinADirectoryReplacesTheDestination) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    write_file(dir / "new", "new contents");
    write_file(dir / "users.conf", "old contents");
    ASSERT_EQ(moveFile((dir / "new").c_str(), (dir / "users.conf").c_str()), 0);
    EXPECT_EQ(read_file(dir / "users.conf"), "new contents");
    // The source name must be gone too, not just the contents replaced.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"users.conf"});
}

TEST(MoveFile, MissingSourceLeavesDestinationAlone) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    write_file(dir / "users.conf", "old contents");
    errno = 0;
    EXPECT_EQ(moveFile((dir / "absent").c_str(), (dir / "users.conf").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read_file(dir / "users.conf"), "old contents");

    // Null paths are turned away before any rename is tried, with EINVAL.
    EXPECT_EQ(moveFile(nullptr, (dir / "users.conf").c_str()), -1);
    EXPECT_EQ(moveFile((dir / "users.conf").c_str(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Source in a tmpfs (/dev/shm), destination under /tmp.
class MoveAcross : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(to.path().empty());
        struct stat a {}, b {};
        // The empty check comes first so that stat is not called on a directory that was never
        // made. Equal device numbers mean rename would succeed and the copy path would go
        // untested.
        if (from.path().empty() || ::stat(from.path().c_str(), &a) != 0 ||
            ::stat(to.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "no writable /dev/shm on a file system other than /tmp's, "
                            "so rename cannot fail with EXDEV here";
        source = from / "users.new";
        destination = to / "users.conf";
    }

    TempDir from{"/dev/shm"};
    TempDir to;
    std::string source, destination;
};

TEST_F(MoveAcross, CopiesContentsModeAndOwnerThenRemovesSource) {
    // 1 MiB is exactly 64 of the copy loop's 16384-byte buffers; the 31-byte tail added below
    // forces a short last read.
    std::string contents(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the buffer size, so a repeated or
    // misplaced block changes the contents.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 % 251);
    contents += "tail that is not a whole buffer";
    write_file(source, contents);
    // Differs from the 0600 the temporary file is created with, so the mode has to be copied to
    // pass.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only root can give a file to another owner, so ownership is checked only then.
    if (root) {
        ASSERT_EQ(::chown(source.c_str(), 1234, 5678), 0);
    }
    write_file(destination, "old contents");

    ASSERT_EQ(moveFile(source.c_str(), destination.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(read_file(destination), contents);
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(entries(to.path()), std::set<std::string>{"users.conf"});
}

TEST_F(MoveAcross, FailureLeavesDestinationAndNoTemporaryFile) {
    enum class Source { missing, file, directory };
    enum class Destination { file, directory, parent_missing };
    struct Case {
        const char *what;
        Source source;
        Destination destination;
        int expected_errno;
    };
    for (const Case &c : {
             // A directory source is stopped by the regular-file check. A directory as destination
             // is noticed only when the finished copy is renamed over it, so that case also proves
             // the temporary file is removed.
             Case{"missing source", Source::missing, Destination::file, ENOENT},
             Case{"source is a directory", Source::directory, Destination::file, EINVAL},
             Case{"destination is a directory", Source::file, Destination::directory, EISDIR},
             Case{"destination directory missing", Source::file, Destination::parent_missing,
                  ENOENT},
         }) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, since all cases share the same two directories; a
        // path that does not exist is no error here.
        std::filesystem::remove_all(source);
        std::filesystem::remove_all(destination);
        if (c.source == Source::file) write_file(source, "new contents");
        if (c.source == Source::directory) std::filesystem::create_directory(source);
        std::string target = destination;
        if (c.destination == Destination::file) write_file(destination, "old contents");
        if (c.destination == Destination::directory) {
            std::filesystem::create_directory(destination);
            write_file(destination + "/keep", "kept");
        }
        if (c.destination == Destination::parent_missing) target = to / "absent/users.conf";
        // Taken after the set-up because the expected listing differs by case: it is empty when
        // the parent is missing.
        const auto before = entries(to.path());

        errno = 0;
        EXPECT_EQ(moveFile(source.c_str(), target.c_str()), -1);
        EXPECT_EQ(errno, c.expected_errno);
        EXPECT_EQ(entries(to.path()), before);
        if (c.destination == Destination::file) {
            EXPECT_EQ(read_file(destination), "old contents");
        }
        if (c.destination == Destination::directory) {
            EXPECT_EQ(read_file(destination + "/keep"), "kept");
        }
        // A failed move must not use up the source.
        EXPECT_EQ(std::filesystem::exists(source), c.source != Source::missing);
    }
}

TEST(CheckBufferOverflow, FitsOnlyWithRoomForTheTerminator) {
    const char exact[4] = {'a', 'b', 'c', 'd'}; // no terminator within 4 bytes
    struct Case {
        const char *buffer;
        size_t size;
        int expected;
    };
    // "abc" has its NUL at index 3 and fits in 4 bytes; "abcd" has it at index 4, outside the
    // limit. Size 0 has no room even for the terminator.
    for (const Case &c : {Case{"abc", 4, 0}, Case{exact, 4, 1}, Case{"abcd", 4, 1},
                          Case{"", 1, 0}, Case{"", 0, 1}, Case{nullptr, 16, 1}}) {
        // The trace gives only the size, because one buffer is null and another has no terminator
        // to stop at.
        SCOPED_TRACE(std::string(c.buffer ? "\"" : "null") + " size " + std::to_string(c.size));
        EXPECT_EQ(CheckBufferOverflow(c.buffer, c.size), c.expected);
    }
}

} // namespace
