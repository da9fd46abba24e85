// SPDX-License-Identifier: Apache-2.0
#include "agent_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "last_error.hpp"
#include "line_reader.hpp"
#include "paths.hpp"

namespace snmpusers::store {
namespace {

// A save of the agent takes milliseconds; one that stands for longer was
// cut off. The same bound limits every wait of one read or replace.
constexpr long wait_bound_ms = 2000;
constexpr long poll_interval_us = 1000;
// net-snmp renames the store to the first free snmpd.N.conf, N from 0 to 10.
constexpr int highest_copy = 10;

struct timespec now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

long milliseconds_between(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
}

// The path of the agent's old copy N: /conf/snmp/snmpd.N.conf.
std::string copy_path(int n) {
    std::string path(paths::agent_store);
    const size_t dot = path.rfind('.');
    return path.substr(0, dot) + "." + std::to_string(n) + path.substr(dot);
}

class Deadline {
public:
    Deadline() : start_(now()) {}
    bool passed() const { return milliseconds_between(start_, now()) >= wait_bound_ms; }

private:
    timespec start_;
};

// Waits while a save is under way, until the deadline.
void wait_for_the_save(const Deadline& deadline) {
    while (save_under_way() && !deadline.passed()) {
        ::usleep(poll_interval_us);
    }
}

Identity identity_of(const struct stat& st) {
    Identity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    return id;
}

}  // namespace

void say_kept_saving() {
    say("%s: the agent saved %s during each of %d tries to change it; it is left as the agent wrote it\n",
        current_operation(), paths::agent_store, rewrite_attempts);
    set_last_error(SNMPUSERS_ERROR_IO);
}

bool is_agent_store(const char* path) { return path != nullptr && std::strcmp(path, paths::agent_store) == 0; }

bool Identity::same_file_unchanged(const Identity& other) const {
    if (!exists || !other.exists) {
        return exists == other.exists;
    }
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<Identity> current_identity() {
    struct stat st {};
    if (::stat(paths::agent_store, &st) == 0) {
        return identity_of(st);
    }
    return errno == ENOENT ? std::optional<Identity>(Identity{}) : std::nullopt;
}

bool save_under_way() {
    const timespec at = now();
    for (int n = 0; n <= highest_copy; ++n) {
        struct stat st {};
        // The rename that began the save set the copy's change time.
        if (::lstat(copy_path(n).c_str(), &st) == 0 && milliseconds_between(st.st_ctim, at) < wait_bound_ms) {
            return true;
        }
    }
    return false;
}

namespace {

// The store read by `read_fd(fd, bytes)` (to its end; false on a read
// error) as a finished save left it: `begin()` before each try, for the
// reader to forget what a try that a save made partial handed it.
template <typename Begin, typename ReadFd>
ReadResult read_settled(Identity& identity, bool writable, Begin&& begin, ReadFd&& read_fd) {
    const Deadline deadline;
    for (;;) {
        wait_for_the_save(deadline);
        begin();
        identity = Identity{};
        UniqueFd fd;
        switch (open_regular_file(paths::agent_store, writable, fd)) {
        case OpenResult::opened:
            break;
        case OpenResult::missing:
            if (save_under_way() && !deadline.passed()) {
                continue;  // renamed away by a save that has not written it yet
            }
            return ReadResult::missing;
        case OpenResult::failed:
            return ReadResult::open_failed;
        }
        struct stat st {};
        size_t bytes = 0;
        if (::fstat(fd.get(), &st) != 0 || !read_fd(fd.get(), bytes)) {
            return ReadResult::read_failed;
        }
        identity = identity_of(st);
        identity.size = static_cast<off_t>(bytes);
        // A save that began after the wait may have handed out a partial store.
        const std::optional<Identity> now = current_identity();
        if ((!save_under_way() && now && identity.same_file_unchanged(*now)) || deadline.passed()) {
            return ReadResult::read;
        }
    }
}

}  // namespace

ReadResult read(std::string& text, Identity& identity, bool writable) {
    return read_settled(
        identity, writable, [&] { text.clear(); },
        [&](int fd, size_t& bytes) {
            const bool read = read_all(fd, text);
            bytes = text.size();
            return read;
        });
}

ReadResult read_lines(std::string& buffer, const LinesVisit& visit, const std::function<void()>& restart) {
    Identity identity;
    return read_settled(identity, false, restart, [&](int fd, size_t& bytes) {
        return read_lines_through(fd, buffer, [&](std::string_view lines) {
            bytes += lines.size();
            visit(lines);
        });
    });
}

Replace replace(std::string_view content, const Identity& as_read) {
    const Deadline deadline;
    Identity expected = as_read;
    for (int attempt = 0; attempt < 4; ++attempt) {
        AtomicFile out(paths::agent_store, FileMode::secret);
        if (!out.open() || !out.write(content) || !out.prepare()) {
            return Replace::failed;
        }
        wait_for_the_save(deadline);
        const std::optional<Identity> before = current_identity();
        if (!before) {
            return Replace::failed;
        }
        if (!expected.same_file_unchanged(*before)) {
            return Replace::saved_meanwhile;
        }
        if (!out.install()) {
            return Replace::failed;
        }
        // A save whose rename came between the check and ours appends the
        // rest of its lines to the new file.
        wait_for_the_save(deadline);
        const std::optional<Identity> after = current_identity();
        if (!after || !after->exists || after->inode != out.inode() ||
            after->size == static_cast<off_t>(content.size())) {
            return Replace::replaced;  // the new file as written, or a whole save of the agent's over it
        }
        expected = *after;
    }
    return Replace::failed;
}

}  // namespace snmpusers::store
