// SPDX-License-Identifier: Apache-2.0
#include "run_files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "diagnostics.hpp"
#include "last_error.hpp"

namespace snmpusers {
namespace {

constexpr int never_follow_nor_block = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool is_ours(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The errors of an open that tell what stands at the path: a link (ELOOP),
// a directory (EISDIR), a FIFO without a reader or a device without its
// driver (ENXIO, ENODEV), something the library may not open (EACCES,
// EPERM). Any other error says nothing about it.
bool tells_not_ours(int error) {
    return error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV || error == EACCES ||
           error == EPERM || error == ETXTBSY;
}

}  // namespace

RunFile open_run_file(const char* path, int flags) {
    RunFile found;
    const int base = (flags & ~O_CREAT) | never_follow_nor_block;
    for (int round = 0; round < 2; ++round) {
        found.fd.reset(::open(path, base));
        if (!found.fd && errno == ENOENT && (flags & O_CREAT) != 0) {
            found.fd.reset(::open(path, base | O_CREAT | O_EXCL, 0600));
            if (!found.fd && errno == EEXIST) {
                continue;  // made by someone else in between: judge that one
            }
            found.created = static_cast<bool>(found.fd);
        }
        break;
    }
    if (!found.fd) {
        found.state = errno == ENOENT         ? RunFileState::absent
                      : tells_not_ours(errno) ? RunFileState::not_ours
                                              : RunFileState::failed;
        return found;
    }
    struct stat info {};
    if (::fstat(found.fd.get(), &info) != 0) {
        found.fd.reset();
        found.state = RunFileState::failed;
        return found;
    }
    if (!is_ours(info)) {
        found.fd.reset();
        found.state = RunFileState::not_ours;
        return found;
    }
    found.state = RunFileState::ours;
    return found;
}

UniqueFd replace_run_file(const char* path) {
    std::string temporary = std::string(path) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (!fd) {
        return fd;
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::rename(temporary.c_str(), path) != 0) {
        ::unlink(temporary.c_str());
        fd.reset();
    }
    return fd;
}

void say_run_file_not_ours(const char* path, const char* instead) {
    say_error("%s: %s is not a regular file of the library's user; %s\n", current_operation(), path, instead);
}

}  // namespace snmpusers
