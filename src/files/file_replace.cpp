// SPDX-License-Identifier: Apache-2.0
#include "file_replace.hpp"

#include <dirent.h>
#include <string.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "diagnostics.hpp"
#include "secret_buffers.hpp"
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

std::string random_suffix() {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter = 0;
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

// The prefix of the temporary files of `path`, in its own directory. It
// starts with ".#" so that nothing that scans the directory for configuration
// files (the agent reads *.conf) takes a temporary file up.
std::string temporary_prefix(const std::string& path) {
    return parent_directory(path) + "/.#" + base_name(path) + ".";
}

bool writable_by_others(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) != 0;
}

constexpr int max_links = 8;

}  // namespace

// Temporaries are made here and by moveFile. Changes are serialised by the
// callers, so none of them is in use.
void remove_stale_temporaries(const std::string& prefix) {
    const std::string dir = parent_directory(prefix);
    const std::string start = base_name(prefix);
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.size() > start.size() && name.substr(0, start.size()) == start &&
            name.find_first_not_of("0123456789abcdef", start.size()) == std::string_view::npos) {
            stale.emplace_back(name);
        }
    }
    ::closedir(listing);
    for (const auto& name : stale) {
        ::unlink((dir + "/" + name).c_str());
    }
}

// Follows the links at the target, as long as each one and the file it
// leads to lie in directories that others cannot write. A link in such a
// directory that the library itself is asked to replace (a live file kept in
// a world-writable place) is replaced, as any planted link is.
bool AtomicFile::find_destination() {
    std::string path = target_;
    for (int hop = 0; hop <= max_links; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (hop > 0 && writable_by_others(parent_directory(path))) {
                break;
            }
            destination_ = std::move(path);
            return true;
        }
        if (writable_by_others(parent_directory(path))) {
            if (hop == 0) {
                destination_ = std::move(path);
                return true;
            }
            break;
        }
        std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) {
            break;
        }
        link.resize(static_cast<size_t>(n));
        path = link.front() == '/' ? link : parent_directory(path) + "/" + link;
    }
    say(messages::link_not_followed, target_.c_str());
    errno = ELOOP;
    return false;
}

void AtomicFile::create_exclusive(const std::string& prefix) {
    // rename(2) cannot put a file in place of a directory: no temporary
    // file is worth making.
    struct stat st {};
    if (::lstat(destination_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return;
    }
    remove_stale_temporaries(prefix);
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

AtomicFile::AtomicFile(std::string target, FileMode mode)
    : target_(std::move(target)), mode_(mode) {
    if (mode_ == FileMode::private_file) {
        destination_ = target_;
    } else if (!find_destination()) {
        return;
    }
    create_exclusive(temporary_prefix(destination_));
}

AtomicFile::AtomicFile(std::string target, FileMode mode, std::string scratch_prefix)
    : target_(std::move(target)), mode_(mode), through_scratch_(true) {
    if (mode_ == FileMode::private_file) {
        destination_ = target_;
    } else if (!find_destination()) {
        return;
    }
    // moveFile leaves its own temporaries beside the destination.
    remove_stale_temporaries(temporary_prefix(destination_));
    create_exclusive(scratch_prefix);
}

AtomicFile::~AtomicFile() {
    wipe(buffer_);  // what was written may hold keys
    if (!temp_path_.empty()) {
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
    if (buffer_.size() + data.size() > buffer_limit) {
        if (!flush()) {
            return false;
        }
        if (data.size() > buffer_limit) {
            failed_ = !write_all(fd_.get(), data);
            return !failed_;
        }
    }
    append_wiped(buffer_, data);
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
    if (::stat(destination_.c_str(), &old) != 0) {
        return errno == ENOENT;  // a new file keeps the 0600 it was created with
    }
    // Owner first: fchown clears the set-id bits, which fchmod gives back.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
        return false;
    }
    mode_t kept = mode_ == FileMode::secret ? 07700 : 07777;
    return ::fchmod(fd_.get(), old.st_mode & kept) == 0;
}

bool AtomicFile::commit() { return prepare() && install(); }

bool AtomicFile::prepare() {
    if (!fd_ || !flush()) {
        return false;
    }
    // After a failed fsync the page cache may claim data that never reached
    // the disk: the temporary file is abandoned, never retried.
    struct stat st {};
    if (::fsync(fd_.get()) != 0 || !apply_final_mode() || ::fstat(fd_.get(), &st) != 0 || !fd_.close()) {
        failed_ = true;
        return false;
    }
    inode_ = st.st_ino;
    return true;
}

bool AtomicFile::install() {
    if (failed_ || temp_path_.empty() || fd_) {
        return false;
    }
    bool moved = through_scratch_ ? ::moveFile(temp_path_.c_str(), destination_.c_str()) == 0
                                  : ::rename(temp_path_.c_str(), destination_.c_str()) == 0;
    if (!moved) {
        failed_ = true;
        return false;
    }
    temp_path_.clear();
    return sync_parent_directory(destination_);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

CopyResult copy_into(int source, AtomicFile& out) {
    char chunk[16384];
    // What is copied holds keys: the chunk is wiped on every way out.
    struct Wipe {
        char* data;
        size_t size;
        ~Wipe() { explicit_bzero(data, size); }
    } wipe_chunk{chunk, sizeof chunk};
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

bool sync_parent_directory(const std::string& path) {
    UniqueFd dir(::open(parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && ::fsync(dir.get()) == 0 && dir.close();
}

}  // namespace snmpusers
