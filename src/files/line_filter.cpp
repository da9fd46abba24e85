// SPDX-License-Identifier: Apache-2.0
#include "line_filter.hpp"

#include <unistd.h>

#include <cerrno>

#include "agent_store.hpp"
#include "file_replace.hpp"
#include "paths.hpp"
#include "secret_buffers.hpp"

namespace snmpusers {

namespace {

// Where the line that holds `at` begins (not before `start`); the end of the
// text for npos.
size_t first_candidate_line(std::string_view text, size_t start, size_t at) {
    if (at == std::string_view::npos || at >= text.size()) {
        return text.size();
    }
    if (at <= start) {
        return start;
    }
    const size_t newline = text.rfind('\n', at - 1);
    return newline == std::string_view::npos || newline < start ? start : newline + 1;
}

}  // namespace

std::optional<std::string> filter_text(std::string_view text, const LineDecider& decide) {
    // The agent's files hold keys: no copy of a line is left unwiped.
    std::optional<std::string> out;  // made at the first change
    std::string replacement;
    WipeOnExit wipe_replacement(replacement);
    size_t start = 0;
    while (start < text.size()) {
        if (decide.next_candidate) {
            // The lines up to the one the search finds stay as they are.
            const size_t next = first_candidate_line(text, start, decide.next_candidate(text, start));
            if (next > start) {
                if (out) {
                    append_wiped(*out, text.substr(start, next - start));
                }
                start = next;
                continue;
            }
        }
        size_t newline = text.find('\n', start);
        size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view line = text.substr(start, end - start);
        std::string_view bare = without_newline(line);
        replacement.clear();
        LineAction action = decide(bare, replacement);
        if (!out && action != LineAction::keep) {
            out.emplace();
            out->reserve(text.size() + replacement.size());
            out->append(text.substr(0, start));
        }
        if (out) {
            if (action == LineAction::keep) {
                append_wiped(*out, line);
            } else if (action == LineAction::replace) {
                append_wiped(*out, replacement);
                append_wiped(*out, line.substr(bare.size()));  // the line's own newline, if any
            }
        }
        start = end;
    }
    return out;
}

void for_each_line(std::string_view text, const std::function<void(std::string_view line)>& visit) {
    size_t start = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        visit(without_newline(text.substr(start, end - start)));
        start = end;
    }
}

ReadResult read_text(const char* path, std::string& text) {
    if (store::is_agent_store(path)) {
        store::Identity read_as;
        return store::read(text, read_as);
    }
    UniqueFd source;
    switch (open_regular_file(path, false, source)) {
    case OpenResult::opened:
        break;
    case OpenResult::missing:
        text.clear();
        return ReadResult::missing;
    case OpenResult::failed:
        return ReadResult::open_failed;
    }
    text.clear();
    return read_all(source.get(), text) ? ReadResult::read : ReadResult::read_failed;
}

ReadResult read_lines_of(const char* path, std::string& buffer, const LinesVisit& visit,
                         const std::function<void()>& restart) {
    if (store::is_agent_store(path)) {
        return store::read_lines(buffer, visit, restart);
    }
    UniqueFd source;
    switch (open_regular_file(path, false, source)) {
    case OpenResult::opened:
        break;
    case OpenResult::missing:
        return ReadResult::missing;
    case OpenResult::failed:
        return ReadResult::open_failed;
    }
    restart();
    return read_lines_through(source.get(), buffer, visit) ? ReadResult::read : ReadResult::read_failed;
}

namespace {

// Reports a read of `path` that did not give its text; nothing for one that did.
std::optional<FilterStatus> unread(ReadResult result, const char* path, const FileMessages& messages) {
    switch (result) {
    case ReadResult::read:
        return std::nullopt;
    case ReadResult::missing:
        messages.open_failed(path);
        return FilterStatus::missing;
    case ReadResult::open_failed:
        messages.open_failed(path);
        return FilterStatus::failed;
    case ReadResult::read_failed:
        messages.read_failed(path);
        return FilterStatus::failed;
    }
    return FilterStatus::failed;
}

// The agent's store, filtered and replaced between the agent's saves. A
// missing store holds no lines to change. A save between the read and the
// replace leaves a store the new text does not stand on: read it again.
// Bounded: an agent that saves all the time is asked to stop first (the
// erase does), or its store is left to the apply.
FilterStatus filter_store(const LineDecider& decide, const FileMessages& messages) {
    for (int attempt = 0; attempt < store::rewrite_attempts; ++attempt) {
        std::string text;
        WipeOnExit wipe_text(text);
        store::Identity read_as;
        const ReadResult read = store::read(text, read_as);
        if (read == ReadResult::missing) {
            return FilterStatus::unchanged;
        }
        if (auto failure = unread(read, paths::agent_store, messages)) {
            return *failure;
        }
        std::optional<std::string> changed = filter_text(text, decide);
        if (!changed) {
            return FilterStatus::unchanged;
        }
        WipeOnExit wipe_changed(*changed);
        switch (store::replace(*changed, read_as)) {
        case store::Replace::replaced:
            return FilterStatus::rewritten;
        case store::Replace::failed:
            messages.write_failed(paths::agent_store);
            return FilterStatus::failed;
        case store::Replace::saved_meanwhile:
            break;
        }
    }
    store::say_kept_saving();
    return FilterStatus::failed;
}

}  // namespace

FilterStatus filter_file(const char* path, const LineDecider& decide, const FileMessages& messages,
                         const char* scratch) {
    if (scratch == nullptr && store::is_agent_store(path)) {
        return filter_store(decide, messages);
    }
    std::string text;
    WipeOnExit wipe_text(text);
    if (auto failure = unread(read_text(path, text), path, messages)) {
        return *failure;
    }
    std::optional<std::string> changed = filter_text(text, decide);
    if (!changed) {
        return FilterStatus::unchanged;
    }
    WipeOnExit wipe_changed(*changed);
    std::optional<AtomicFile> out;
    if (scratch != nullptr) {
        out.emplace(path, FileMode::secret, scratch);
    } else {
        out.emplace(path, FileMode::secret);
    }
    if (!out->open()) {
        messages.open_failed(scratch != nullptr ? scratch : path);
        return FilterStatus::failed;
    }
    if (!out->write(*changed) || !out->commit()) {
        messages.write_failed(path);
        return FilterStatus::failed;
    }
    return FilterStatus::rewritten;
}

}  // namespace snmpusers
