// SPDX-License-Identifier: Apache-2.0
// The one routine behind every rewrite of an agent file: read the live file
// line by line, keep, drop or replace each line, and replace the file with
// the result in one all-or-nothing step. A pass that changes nothing leaves
// the file alone (same inode, same modification time).
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>

#include "diagnostics.hpp"
#include "line_reader.hpp"

namespace snmpusers {

enum class LineAction { keep, drop, replace };

// Decides about one line, given without its newline. For `replace` the new
// text goes into `replacement`; the line's own newline is kept.
using LineDecision = std::function<LineAction(std::string_view line, std::string& replacement)>;

// Where the next line that a decider may not keep is: a place at or after
// `from` within the first such line from there on, or npos for none. A place
// in a line the decider then keeps costs only the call. The lines before are
// kept without asking the decider: one byte search over the whole text,
// where a call per line pays the call for every line of every other user.
using NextCandidate = std::function<size_t(std::string_view text, size_t from)>;

// A decision with, where a byte search tells the lines it can touch, that
// search. Every rewrite goes through one.
struct LineDecider {
    LineDecision decide;
    NextCandidate next_candidate;  // empty: every line is asked

    template <typename Decide>
        requires(!std::is_same_v<std::remove_cvref_t<Decide>, LineDecider> &&
                 std::is_invocable_r_v<LineAction, Decide&, std::string_view, std::string&>)
    LineDecider(Decide decide_line, NextCandidate next = {})
        : decide(std::move(decide_line)), next_candidate(std::move(next)) {}

    LineAction operator()(std::string_view line, std::string& replacement) const {
        return decide(line, replacement);
    }
};

// A search over one text that runs over it once while `from` grows: each hit
// is kept while it lies ahead. search(text, from) is the first hit at or
// after `from`, or npos. Another text, or a new pass over the same buffer
// (`from` going back: a text read again into it), starts afresh.
class ForwardSearch {
public:
    using Search = std::function<size_t(std::string_view text, size_t from)>;
    explicit ForwardSearch(Search search) : search_(std::move(search)) {}

    size_t at_or_after(std::string_view text, size_t from) {
        if (text.data() != text_ || text.size() != size_ || from < from_) {
            text_ = text.data();
            size_ = text.size();
            known_ = false;
        }
        from_ = from;
        if (!known_ || (hit_ != std::string_view::npos && hit_ < from)) {
            hit_ = search_(text, from);
            known_ = true;
        }
        return hit_;
    }

private:
    Search search_;
    const char* text_ = nullptr;
    size_t size_ = 0;
    size_t from_ = 0;
    size_t hit_ = std::string_view::npos;
    bool known_ = false;
};

enum class FilterStatus {
    unchanged,    // nothing to change; the file was not written
    rewritten,    // the new content is on disk
    missing,      // the file does not exist
    failed,       // open, read or write failed; the file is as it was
};

inline bool succeeded(FilterStatus s) {
    return s == FilterStatus::unchanged || s == FilterStatus::rewritten;
}

// The text with each line kept, dropped or replaced: the pure half of every
// rewrite, so that a change can compute a file's new content before it
// touches any file. Nothing when no line changed.
std::optional<std::string> filter_text(std::string_view text, const LineDecider& decide);

// Hands each line of the text to `visit`, without its newline.
void for_each_line(std::string_view text, const std::function<void(std::string_view line)>& visit);

// Reads the whole of an existing regular file into `text`.
enum class ReadResult { read, missing, open_failed, read_failed };
ReadResult read_text(const char* path, std::string& text);
// An existing regular file's lines as they come in chunks through `buffer`
// (read_lines_through; the store as read_text reads it, `restart` called
// before each try, for the reader to forget what it was handed).
ReadResult read_lines_of(const char* path, std::string& buffer, const LinesVisit& visit,
                         const std::function<void()>& restart);

// filter_text over a file, and the new content written back in one replace.
// Every failure prints one of `messages` naming the file it concerns. With a
// `scratch` prefix the new content is written to a private scratch file of
// that name and moved over `path`. The agent's files hold passwords: a
// rewrite leaves them without group and other bits.
FilterStatus filter_file(const char* path, const LineDecider& decide, const FileMessages& messages,
                         const char* scratch = nullptr);

// Splits a line as the reader hands it out into its text and its newline.
inline std::string_view without_newline(std::string_view line) {
    return line.empty() || line.back() != '\n' ? line : line.substr(0, line.size() - 1);
}

}  // namespace snmpusers
