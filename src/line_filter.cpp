/*
 * Walks a text file line by line, either just to show each line to a callback or to rewrite the
 * file according to a callback's decisions. Rewriting is lazy: as long as lines are kept, only
 * their byte count grows, and the first change creates the output and copies that many bytes from
 * the source. From then on each line is written, replaced or left out as it is read, and a commit
 * at the end puts the result in place. A file in which nothing changes is never written.
 */
#include "line_filter.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "file_replace.hpp"
#include "line_reader.hpp"

namespace snmpusers {
namespace {

// Copies the lines that were kept before the first change, straight from the
// file, into the new content.
bool copy_unchanged_prefix(int fd, size_t size, AtomicFile& out) {
    // pread takes its own offset and leaves the descriptor's position alone. The LineReader in
    // filter_file is still reading from the same descriptor, and a plain read would make it lose
    // its place.
    char chunk[16384];
    off_t offset = 0;
    while (static_cast<size_t>(offset) < size) {
        size_t want = std::min(sizeof chunk, size - static_cast<size_t>(offset));
        ssize_t n = ::pread(fd, chunk, want, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Reading 0 bytes before size is reached means the file has become shorter since its lines
        // were read, so the prefix can't be completed.
        if (n <= 0 || !out.write(std::string_view(chunk, static_cast<size_t>(n)))) {
            return false;
        }
        offset += n;
    }
    return true;
}

}  // namespace

// Lines are delivered as they are read, so visit may have seen some of them before a read error
// makes the result false. The view points into a reused buffer and must not be kept after visit
// returns. A missing file also gives false.
bool scan_file(const char* path, const std::function<void(std::string_view line)>& visit) {
    UniqueFd source;
    if (open_regular_file(path, false, source) != OpenResult::opened) {
        return false;
    }
    LineReader reader(source.get());
    std::string line;
    for (;;) {
        switch (reader.next(line)) {
        case LineReader::Result::error:
            return false;
        case LineReader::Result::end:
            return true;
        case LineReader::Result::line:
            visit(without_newline(line));
        }
    }
}

FilterStatus filter_file(const char* path, const LineDecider& decide, const FileMessages& messages,
                         const char* scratch) {
    UniqueFd source;
    switch (open_regular_file(path, false, source)) {
    case OpenResult::opened:
        break;
    case OpenResult::missing:
        messages.open_failed(path);
        return FilterStatus::missing;
    case OpenResult::failed:
        messages.open_failed(path);
        return FilterStatus::failed;
    }

    LineReader reader(source.get());
    std::optional<AtomicFile> out;  // made at the first change
    size_t unchanged_bytes = 0;
    std::string line;
    std::string replacement;
    for (;;) {
        auto got = reader.next(line);
        if (got == LineReader::Result::error) {
            messages.read_failed(path);
            return FilterStatus::failed;
        }
        if (got == LineReader::Result::end) {
            break;
        }
        std::string_view text = without_newline(line);
        // Emptied for each line, so decide never sees text left over from an earlier one.
        replacement.clear();
        LineAction action = decide(text, replacement);
        if (!out && action == LineAction::keep) {
            // Counts the newline too, because the sum is used as a byte length in the file. If
            // lines of 10 and 12 bytes are kept and the third changes, the first 22 bytes are
            // copied.
            unchanged_bytes += line.size();
            continue;
        }
        if (!out) {
            if (scratch != nullptr) {
                out.emplace(path, FileMode::secret, scratch);
            } else {
                out.emplace(path, FileMode::secret);
            }
            if (!out->open()) {
                messages.open_failed(scratch != nullptr ? scratch : path);
                return FilterStatus::failed;
            }
            if (!copy_unchanged_prefix(source.get(), unchanged_bytes, *out)) {
                messages.read_failed(path);
                return FilterStatus::failed;
            }
        }
        // A dropped line matches neither branch: nothing is written and written stays true.
        bool written = true;
        if (action == LineAction::keep) {
            written = out->write(line);
        } else if (action == LineAction::replace) {
            // The replacement carries no newline of its own. One is added unless the sizes are
            // equal, which means the original was a last line without a newline.
            written = out->write(replacement) &&
                      (text.size() == line.size() || out->write("\n"));
        }
        if (!written) {
            messages.write_failed(path);
            return FilterStatus::failed;
        }
    }
    if (!out) {
        return FilterStatus::unchanged;
    }
    if (!out->commit()) {
        messages.write_failed(path);
        return FilterStatus::failed;
    }
    return FilterStatus::rewritten;
}

}  // namespace snmpusers
