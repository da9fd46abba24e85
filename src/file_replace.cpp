/*
 * Replaces a file whole, so that a reader of the target finds either the old content or the new.
 * AtomicFile gathers the data in a temporary file, and commit() syncs it, sets its mode and moves
 * it over the target. A failed write sticks in failed_ and blocks the commit. Until the move
 * succeeds the destructor removes the temporary file, so giving up early needs no cleanup by the
 * caller.
 */
#include "file_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "unix_utils.h"

namespace snmpusers {
namespace {

constexpr size_t buffer_limit = 64 * 1024;

std::string parent_directory(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives 16 hex digits from 8 bytes. GRND_NONBLOCK fails rather than waits when the kernel has no
// randomness ready; the pid and a counter are mixed instead, and a name already taken is caught by
// O_EXCL at the open.
std::string random_suffix() {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761u + ++counter;
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Removes the temporary files of `target` that earlier changes left behind
// (a kill, a power cut, an unlink that failed): ".#<name>." and hex digits,
// as made here and by moveFile. Changes are serialised by the callers, so
// none of them is in use.
void remove_stale_temporaries(const std::string& target) {
    const std::string dir = parent_directory(target);
    const std::string prefix = ".#" + base_name(target) + ".";
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        return;
    }
    // Names are gathered first and unlinked after the listing is closed, so the directory does not
    // change under readdir.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        // At least one digit must follow the prefix: for a.conf, ".#a.conf.3f" matches, while
        // ".#a.conf." and ".#a.conf.x1" stay.
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
            name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos) {
            stale.emplace_back(name);
        }
    }
    ::closedir(listing);
    for (const auto& name : stale) {
        ::unlink((dir + "/" + name).c_str());
    }
}

}  // namespace

AtomicFile::AtomicFile(std::string target, FileMode mode)
    : target_(std::move(target)), mode_(mode) {
    remove_stale_temporaries(target_);
    // The name starts with ".#" so that nothing that scans the directory for
    // configuration files (the agent reads *.conf) takes it up.
    const std::string prefix = parent_directory(target_) + "/.#" + base_name(target_) + ".";
    // Only a name clash is worth another try; any other error ends the loop with fd_ empty, which
    // makes write() and commit() return false.
    for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
        std::string candidate = prefix + random_suffix();
        int fd = ::open(candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_.reset(fd);
            temp_path_ = std::move(candidate);
        } else if (errno != EEXIST) {
            break;
        }
    }
}

AtomicFile::AtomicFile(std::string target, FileMode mode, std::string scratch)
    : target_(std::move(target)), mode_(mode), through_scratch_(true) {
    remove_stale_temporaries(target_);
    // The scratch name is fixed, so a leftover there would make the O_EXCL open fail.
    if (::unlink(scratch.c_str()) != 0 && errno != ENOENT) {
        return;
    }
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fd_.reset(fd);
        temp_path_ = std::move(scratch);
    }
}

AtomicFile::~AtomicFile() {
    if (!temp_path_.empty()) {
        // Cleanup must not hide the errno of the failure that led here.
        int saved = errno;
        fd_.reset();
        ::unlink(temp_path_.c_str());
        errno = saved;
    }
}

bool AtomicFile::write(std::string_view data) {
    if (failed_ || !fd_) {
        return false;
    }
    // Buffered bytes go out first to keep the order. With 60 KiB held, 10 KiB more flushes and is
    // then buffered; 70 KiB more flushes and is written directly.
    if (buffer_.size() + data.size() > buffer_limit) {
        if (!flush()) {
            return false;
        }
        if (data.size() > buffer_limit) {
            failed_ = !write_all(fd_.get(), data);
            return !failed_;
        }
    }
    buffer_.append(data);
    return true;
}

bool AtomicFile::flush() {
    if (!buffer_.empty()) {
        failed_ = failed_ || !write_all(fd_.get(), buffer_);
        buffer_.clear();
    }
    return !failed_;
}

bool AtomicFile::apply_final_mode() {
    if (mode_ == FileMode::private_file) {
        return ::fchmod(fd_.get(), 0600) == 0;
    }
    struct stat old {};
    // Other modes take over the owner and permission bits of the file being replaced.
    if (::stat(target_.c_str(), &old) != 0) {
        return errno == ENOENT;  // a new file keeps the 0600 it was created with
    }
    // EPERM is tolerated: a process without the privilege to give files away keeps its own
    // ownership. The chmod comes last because a chown can clear the set-id bits.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
        return false;
    }
    return ::fchmod(fd_.get(), old.st_mode & 07777) == 0;
}

// False does not always mean the target is unchanged: if only the final directory sync fails, the
// new content is already in place.
bool AtomicFile::commit() {
    if (!fd_ || !flush()) {
        return false;
    }
    // After a failed fsync the page cache may claim data that never reached
    // the disk: the temporary file is abandoned, never retried.
    if (::fsync(fd_.get()) != 0 || !apply_final_mode() || !fd_.close()) {
        failed_ = true;
        return false;
    }
    bool moved = through_scratch_ ? ::moveFile(temp_path_.c_str(), target_.c_str()) == 0
                                  : ::rename(temp_path_.c_str(), target_.c_str()) == 0;
    if (!moved) {
        failed_ = true;
        return false;
    }
    // The temporary name no longer exists, so the destructor must not unlink it.
    temp_path_.clear();
    return sync_parent_directory(target_);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno; EIO gives the caller a cause, and returning
            // avoids an endless loop.
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Success means only that `out` accepted the data, part of which may still be buffered; the caller
// has yet to commit.
CopyResult copy_into(int source, AtomicFile& out) {
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(source, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return CopyResult::read_failed;
        }
        if (n == 0) {
            return CopyResult::copied;
        }
        if (!out.write(std::string_view(chunk, static_cast<size_t>(n)))) {
            return CopyResult::write_failed;
        }
    }
}

bool replace_file(const std::string& path, std::string_view content, FileMode mode) {
    AtomicFile file(path, mode);
    return file.open() && file.write(content) && file.commit();
}

// The rename itself is an entry in the directory, so it is sure to survive a power cut only once
// the directory is synced.
bool sync_parent_directory(const std::string& path) {
    UniqueFd dir(::open(parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && ::fsync(dir.get()) == 0 && dir.close();
}

}  // namespace snmpusers
