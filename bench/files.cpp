// SPDX-License-Identifier: Apache-2.0
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace bench {
namespace {

// Reads files whole, replaces them durably and lists the controller's trees. floor_run combines
// the first two: it reads each given path through once, then replaces each given target.
// durable_replace relies on write_all, which carries on after short writes and interrupted calls.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Expects a path with a slash; /conf/snmpcfg.conf gives /conf, and a file directly under the root
// gives / instead of an empty string.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // n is 0 at end of file and negative on an error, so text read before an error is dropped.
    if (n < 0) {
        return std::nullopt;
    }
    return text;
}

bool read_through(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    static char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    }
    ::close(fd);
    return n == 0;
}

bool durable_replace(const std::string& path, const std::string& content) {
    const std::string dir = parent_of(path);
    // /conf/snmp/snmpd.conf becomes /conf/snmp/.#bench.snmpd.conf. Any leftover of that name is
    // unlinked first, because O_EXCL refuses an existing file.
    const std::string temp = dir + "/.#bench." + path.substr(dir.size() + 1);
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = write_all(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    // close stands first in the expression so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The target is already replaced here, so a false from now on means only that the rename may
    // not survive a crash.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        return false;
    }
    ok = ::fsync(dfd) == 0;
    return (::close(dfd) == 0) && ok;
}

std::string tree_listing() {
    std::vector<std::string> entries;
    for (const char* top : {"/conf", "/var"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            entries.push_back(it->path().string());
        }
    }
    // Directory order is unspecified; sorting makes two listings comparable.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& e : entries) {
        out += e + "\n";
    }
    return out;
}

bool floor_run(const std::vector<const char*>& reads, const std::vector<Replacement>& writes) {
    bool ok = true;
    for (const char* path : reads) {
        // The call stands before ok, so one failure does not skip the remaining files.
        ok = read_through(path) && ok;
    }
    for (const auto& w : writes) {
        ok = durable_replace(w.path, w.content) && ok;
    }
    return ok;
}

}  // namespace bench
