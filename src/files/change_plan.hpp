// SPDX-License-Identifier: Apache-2.0
// A change to a user in two phases. The plan reads each file it touches once
// and computes every new content in memory; whatever can refuse or fail
// without touching the disk is found there, and then nothing has changed.
// The commit replaces each changed file once, in the order the plan gave.
#pragma once

#include <string>
#include <vector>

#include "agent_store.hpp"
#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "secret_buffers.hpp"

namespace snmpusers {

// One file as the plan read it.
struct FileText {
    const char* path = nullptr;
    bool exists = false;
    std::string text;
    store::Identity identity;  // for the agent's store: the file that was read

    FileText() : text(reused_buffer()) {}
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

    // Replaces each planned file in turn; false at the first required file
    // that could not be replaced (its line printed), with the files before it
    // replaced and the ones after it as they were. The agent's store goes in
    // only over the very file the plan read, between the agent's saves: when
    // the agent saved it since, the store is left as the agent wrote it (the
    // apply brings it in line, with the agent stopped where need be) and the
    // other files go on.
    bool commit() const;
    // Whether the last commit left the store as the agent wrote it.
    bool left_the_store_to_the_agent() const { return left_store_; }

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
    mutable bool left_store_ = false;
};

}  // namespace snmpusers
