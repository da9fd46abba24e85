// SPDX-License-Identifier: Apache-2.0
#include "trusted_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace snmpusers {
namespace {

// Root's files, and the caller's own when it is not root: neither can be
// changed by anyone the caller does not already trust with its rights.
bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Why `st` (what `shown` names) may not be trusted; empty when it may.
std::string distrust(const struct stat& st, const std::string& shown) {
    if (!trusted_owner(st.st_uid)) {
        return shown + " is owned by uid " + std::to_string(st.st_uid) + ", not root";
    }
    // Either write bit is enough to refuse. Mode 0755 masked with 022 gives 0 and passes, while
    // 0775 gives 020 and fails. The sticky bit earns no exception, so a directory with mode 1777
    // is refused as well.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return shown + " is writable by group or others";
    }
    return {};
}

std::string failure(const std::string& shown, int error) {
    if (error == ENOENT) {
        return shown + " does not exist";
    }
    return shown + ": " + std::strerror(error);
}

}  // namespace

// Keeps one descriptor for the directory reached so far and opens the next name relative to it, so
// a component that has been checked is not looked up by name again. Each early return leaves fd
// unset and fills reason.
TrustedOpen open_trusted_program(const std::string& path) {
    TrustedOpen out;
    if (path.empty() || path[0] != '/') {
        out.reason = path + " is not an absolute path";
        return out;
    }
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0) {
        out.reason = failure("/", errno);
        return out;
    }
    if (std::string why = distrust(st, "/"); !why.empty()) {
        out.reason = why;
        return out;
    }
    // Position 0 is the leading slash. For /usr/bin/x the names begin at 1, 5 and 9, and the
    // search from 9 finds no further slash, which marks the last one.
    size_t begin = 1;
    for (;;) {
        const size_t end = path.find('/', begin);
        const std::string name = path.substr(begin, end - begin);
        const std::string shown = path.substr(0, end);
        // An empty name comes from a doubled or trailing slash, or from the path "/" alone.
        if (name.empty() || name == "." || name == "..") {
            out.reason = path + " is not a plain path";
            return out;
        }
        const bool last = end == std::string::npos;
        UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
        if (!next) {
            // Saved first because the fstatat below may overwrite errno. It is needed since
            // opening a linked directory with these flags fails with ENOTDIR, which would not tell
            // the user about the link.
            const int error = errno;
            // A link above the file is refused as well: it could lead anywhere.
            struct stat link {};
            if (::fstatat(dir.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                out.reason = shown + " is a symbolic link";
            } else {
                out.reason = failure(shown, error);
            }
            return out;
        }
        if (::fstat(next.get(), &st) != 0) {
            out.reason = failure(shown, errno);
            return out;
        }
        // With O_PATH and O_NOFOLLOW, opening a link as the last component succeeds and yields the
        // link itself, so it has to be caught here.
        if (S_ISLNK(st.st_mode)) {
            out.reason = shown + " is a symbolic link";
            return out;
        }
        if (last && !S_ISREG(st.st_mode)) {
            out.reason = shown + " is not a regular file";
            return out;
        }
        if (std::string why = distrust(st, shown); !why.empty()) {
            out.reason = why;
            return out;
        }
        if (last) {
            out.fd = std::move(next);
            return out;
        }
        // The parent is closed only now, after the child has been opened through it and checked.
        dir = std::move(next);
        begin = end + 1;
    }
}

}  // namespace snmpusers
