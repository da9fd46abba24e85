// SPDX-License-Identifier: Apache-2.0
// Reads a file as whole lines of any length, byte for byte.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "unique_fd.hpp"

namespace snmpusers {

enum class OpenResult { opened, missing, failed };

// Opens an existing regular file for reading (never blocks on a FIFO).
// `writable` also asks for write access, for callers that must only work on
// files they could change.
OpenResult open_regular_file(const char* path, bool writable, UniqueFd& out);

// Everything left to read from fd into `content`, read straight into the
// string; false on a read error.
bool read_all(int fd, std::string& content);

// Reads fd to its end through `buffer` in chunks and hands visit() the whole
// lines of each (every line ends with its newline but a file's last one); a
// line that a chunk's end cuts waits for the next read, so that each line,
// however long, is handed out whole and once. The text passes through no
// other memory: the caller reuses the buffer and wipes it once at the end,
// which costs a chunk where a whole file read costs its size. false on a
// read error, after the lines read before it.
using LinesVisit = std::function<void(std::string_view lines)>;
bool read_lines_through(int fd, std::string& buffer, const LinesVisit& visit);

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Result { line, end, error };

    // The next line including its newline; the last line may lack one.
    Result next(std::string& line);
    // Bytes handed out so far.
    size_t consumed() const { return consumed_; }

private:
    bool fill();

    int fd_;
    std::string buffer_;
    size_t pos_ = 0;
    size_t consumed_ = 0;
    bool eof_ = false;
};

}  // namespace snmpusers
