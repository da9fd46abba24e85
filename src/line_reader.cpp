// SPDX-License-Identifier: Apache-2.0
#include "line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace snmpusers {
namespace {
constexpr size_t chunk_size = 64 * 1024;
}

OpenResult open_regular_file(const char* path, bool writable, UniqueFd& out) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no peer, which would happen before the
    // file type could be checked. O_NOCTTY prevents a terminal from becoming the controlling one.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    UniqueFd fd(::open(path, flags));
    if (!fd) {
        return errno == ENOENT ? OpenResult::missing : OpenResult::failed;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Gives callers a definite errno, since a successful fstat on something other than a
        // regular file sets none.
        errno = EINVAL;
        return OpenResult::failed;
    }
    out = std::move(fd);
    return OpenResult::opened;
}

// A missing file counts as success with empty content. After a read error, content may hold the
// lines read so far.
bool read_text_file(const char* path, std::string& content) {
    content.clear();
    UniqueFd fd;
    switch (open_regular_file(path, false, fd)) {
    case OpenResult::missing:
        return true;
    case OpenResult::failed:
        return false;
    case OpenResult::opened:
        break;
    }
    LineReader reader(fd.get());
    std::string line;
    for (;;) {
        switch (reader.next(line)) {
        case LineReader::Result::error:
            return false;
        case LineReader::Result::end:
            return true;
        case LineReader::Result::line:
            content += line;
        }
    }
}

// Drops the lines already handed out, then appends up to one chunk behind the unread part. A line
// longer than a chunk therefore makes the buffer grow until its newline arrives.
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
    // Cuts off the room that the read didn't fill; after an error the buffer is back at its old
    // size.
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
            // The last line has no newline. It is returned as it stands, and the following call
            // reports the end.
            line.assign(buffer_, pos_);
            pos_ = buffer_.size();
            consumed_ += line.size();
            return Result::line;
        }
        // Taken before fill(), which resets pos_. With pos_ at 65000 in a buffer of 65536 bytes,
        // 536 bytes are unread, and the search resumes at 536 instead of going over them again.
        size_t unread = buffer_.size() - pos_;
        if (!fill()) {
            return Result::error;
        }
        scanned = unread;  // fill() moved the unread part to the front
    }
}

}  // namespace snmpusers
