// SPDX-License-Identifier: Apache-2.0
// A change to a user in two phases. The plan reads each file it touches once
// and computes every new content in memory; whatever can refuse or fail
// without touching the disk is found there, and then nothing has changed.
// The commit replaces each changed file once, in the order the plan gave.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent_store.hpp"
#include "diagnostics.hpp"
#include "file_replace.hpp"

namespace snmpusers {

// One file as the plan read it.
struct FileText {
    const char* path = nullptr;
    bool exists = false;
    std::string text;
    store::Identity identity;  // for the agent's store: the file that was read

    FileText() = default;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;
    ~FileText();
};

enum class LoadResult { loaded, missing, failed };

// Reads `path` into `out`. A file that exists but cannot be opened or read
// prints `messages`' open or read line; a missing one prints nothing. The
// agent's store is read as its last finished save left it.
LoadResult load_file(const char* path, FileText& out, const FileMessages& messages);
// The same for a file the change cannot do without: a missing one prints
// the open line too. True when loaded.
bool load_existing_file(const char* path, FileText& out, const FileMessages& messages);

class ChangePlan {
public:
    ChangePlan() { writes_.reserve(8); }

    // Commits `text` over the file when it differs from what was read (or
    // the file is new). A failure stops the commit.
    void replace(const FileText& before, std::string text, FileMode mode, const FileMessages& messages);
    // A snapshot that is reported when it cannot be written, and the change
    // goes on without it. `text` is not copied: it must outlive the commit.
    void snapshot(const char* path, const std::string& text, const FileMessages& messages);

    enum class Commit {
        done,
        failed,
        // The agent saved its store after the plan read it: the store and
        // every file after it are as they were. Plan again.
        agent_saved_meanwhile,
    };
    // Replaces each planned file in turn; `failed` at the first required
    // file that could not be replaced (its line printed), with the files
    // before it replaced and the ones after it as they were.
    Commit commit() const;

private:
    // For each write, whether its new file fits when its turn comes.
    std::vector<bool> writes_with_room() const;

    struct Write {
        const char* path;
        std::string text;                // the new content, or
        const std::string* borrowed;     // a text the caller keeps
        store::Identity read_as;         // the agent's store: the file the text stands on
        FileMode mode;
        const FileMessages* messages;
        bool required;

        Write(const char* p, std::string t, const std::string* b, FileMode m, const FileMessages* msg, bool r)
            : path(p), text(std::move(t)), borrowed(b), mode(m), messages(msg), required(r) {}
        Write(Write&&) noexcept = default;
        Write& operator=(Write&&) noexcept = default;
        ~Write();
        std::string_view content() const { return borrowed != nullptr ? std::string_view(*borrowed) : text; }
    };
    std::vector<Write> writes_;
};

// Runs `plan_and_commit` (a plan from the files as read, and its commit)
// again while the agent saves its store between the plan's read and its
// commit: nullopt means "plan again". Bounded; past it one line, and -1.
template <typename PlanAndCommit>
int replan_while_the_agent_saves(PlanAndCommit plan_and_commit) {
    for (int attempt = 0; attempt < store::replan_attempts; ++attempt) {
        if (std::optional<int> result = plan_and_commit()) {
            return *result;
        }
    }
    store::say_kept_saving();
    return -1;
}

}  // namespace snmpusers
