// SPDX-License-Identifier: Apache-2.0
// Reads a file as whole lines of any length, byte for byte.
#pragma once

#include <string>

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
