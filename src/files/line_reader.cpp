// SPDX-License-Identifier: Apache-2.0
#include "line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace snmpusers {
namespace {
constexpr size_t chunk_size = 64 * 1024;
}

OpenResult open_regular_file(const char* path, bool writable, UniqueFd& out) {
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    UniqueFd fd(::open(path, flags));
    if (!fd) {
        return errno == ENOENT ? OpenResult::missing : OpenResult::failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return OpenResult::failed;
    }
    out = std::move(fd);
    return OpenResult::opened;
}

// Reads straight into the string, sized by fstat; a file that grows while
// it is read is read to its end all the same.
bool read_all(int fd, std::string& content) {
    struct stat st {};
    size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    size_t have = 0;
    content.resize(expected + 1);  // one byte more, to see the end in the same read
    for (;;) {
        if (have == content.size()) {
            // A file that grew: a larger buffer, and the old one wiped, as
            // the text may hold keys.
            std::string larger(content.size() * 2 + 16384, '\0');
            std::memcpy(larger.data(), content.data(), have);
            explicit_bzero(content.data(), content.capacity());
            content.swap(larger);
        }
        ssize_t n = ::read(fd, content.data() + have, content.size() - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            content.resize(have);
            return true;
        }
        have += static_cast<size_t>(n);
    }
}

namespace {

// A larger buffer with the same first `kept` bytes; the old one wiped, as
// the text may hold keys.
void grow_wiped(std::string& buffer, size_t kept) {
    std::string larger(std::max(2 * buffer.size(), chunk_size), '\0');
    std::memcpy(larger.data(), buffer.data(), kept);
    explicit_bzero(buffer.data(), buffer.capacity());
    buffer.swap(larger);
}

}  // namespace

bool read_lines_through(int fd, std::string& buffer, const LinesVisit& visit) {
    size_t carried = 0;  // the start of a line that the last chunk cut
    for (;;) {
        if (carried == buffer.size()) {
            grow_wiped(buffer, carried);
        }
        const ssize_t n = ::read(fd, buffer.data() + carried, buffer.size() - carried);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            if (carried > 0) {
                visit(std::string_view(buffer.data(), carried));  // a last line without its newline
            }
            return true;
        }
        const std::string_view read(buffer.data(), carried + static_cast<size_t>(n));
        // The carried bytes hold no newline: the search ends in the new ones.
        const size_t last_newline = read.rfind('\n');
        if (last_newline == std::string_view::npos) {
            carried = read.size();
            continue;
        }
        visit(read.substr(0, last_newline + 1));
        carried = read.size() - (last_newline + 1);
        std::memmove(buffer.data(), read.data() + last_newline + 1, carried);
    }
}

bool LineReader::fill() {
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    size_t old = buffer_.size();
    buffer_.resize(old + chunk_size);
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.data() + old, chunk_size);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) {
        eof_ = true;
    }
    return n >= 0;
}

LineReader::Result LineReader::next(std::string& line) {
    size_t scanned = pos_;
    for (;;) {
        size_t newline = buffer_.find('\n', scanned);
        if (newline != std::string::npos) {
            line.assign(buffer_, pos_, newline + 1 - pos_);
            pos_ = newline + 1;
            consumed_ += line.size();
            return Result::line;
        }
        if (eof_) {
            if (pos_ == buffer_.size()) {
                return Result::end;
            }
            line.assign(buffer_, pos_);
            pos_ = buffer_.size();
            consumed_ += line.size();
            return Result::line;
        }
        size_t unread = buffer_.size() - pos_;
        if (!fill()) {
            return Result::error;
        }
        scanned = unread;  // fill() moved the unread part to the front
    }
}

}  // namespace snmpusers
