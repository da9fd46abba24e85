// SPDX-License-Identifier: Apache-2.0
#include "changed_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "agent_tokens.hpp"
#include "file_replace.hpp"
#include "line_filter.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "run_files.hpp"
#include "secret_buffers.hpp"
#include "users_file_lines.hpp"

namespace snmpusers::confirm {
namespace {

// Past this size no more names are written, only the "every user" line: an
// apply that is never called must not fill the tmpfs.
constexpr off_t changed_file_limit = 256 * 1024;

constexpr std::string_view every_user_line = "#every user\n";

// A record that tells every changed name: complete lines, none of them the
// "every user" line. An empty file is one whose first name never made it.
bool tells_every_name(std::string_view text) {
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    bool complete = true;
    for_each_line(text, [&](std::string_view line) { complete = complete && !line.starts_with('#'); });
    return complete;
}

enum class Record { tells_names, says_every_user, unreadable };

// Whether the record already says "every user": then nothing is added, so
// that a later name cannot make it look complete again.
Record what_the_record_says(int fd, off_t size) {
    if (size == 0) {
        return Record::says_every_user;
    }
    char tail[every_user_line.size()];
    const off_t from = size >= static_cast<off_t>(sizeof tail) ? size - static_cast<off_t>(sizeof tail) : 0;
    const ssize_t got = ::pread(fd, tail, sizeof tail, from);
    if (got <= 0) {
        return Record::unreadable;
    }
    const std::string_view end(tail, static_cast<size_t>(got));
    return end.back() != '\n' || end == every_user_line ? Record::says_every_user : Record::tells_names;
}

// Appends the line whole or leaves the file empty, which says "every user"
// as well (the tmpfs may be full; truncating needs no room).
void append_or_empty(int fd, std::string_view line) {
    if (!write_all(fd, line)) {
        (void)::ftruncate(fd, 0);
    }
}

// The record could not be used: a file of ours takes its place, saying
// "every user", since what stood there is not to be believed. Something not
// ours there is named in one line; a file that only failed to open is
// replaced quietly (the change itself did not fail).
void put_every_user_in_place(RunFileState found) {
    UniqueFd fd = replace_run_file(paths::changed_users);
    if (fd) {
        append_or_empty(fd.get(), every_user_line);
    }
    if (found == RunFileState::not_ours) {
        say_run_file_not_ours(paths::changed_users, fd ? "replaced it; the next apply confirms every user"
                                                       : "the next apply confirms every user");
    }
}

// Every name the users file holds: in a createUser directive or a block.
void add_users_file_names(std::vector<std::string>& names, std::set<std::string>& seen) {
    // Quietly: a users file that cannot be read fails the apply with its own line.
    SecretString users;  // it holds the keys
    if (read_text(paths::users_file, users.str()) != ReadResult::read) {
        return;
    }
    for_each_line(users.str(), [&](std::string_view line) {
        const auto tokens = agent::tokenize(line);
        const agent::Token* name = agent::directive_name(tokens);
        if (name == nullptr) {
            name = agent::user_line_name(tokens);
        }
        if (name == nullptr) {
            name = agent::group_line_name(tokens);
        }
        if (name != nullptr && seen.insert(name->value).second) {
            names.push_back(name->value);
        }
    });
}

}  // namespace

void record_changed_user(const std::string& name) {
    // Read and write: the end of the record tells whether it already says
    // "every user".
    RunFile file = open_run_file(paths::changed_users, O_RDWR | O_APPEND | O_CREAT);
    if (file.state != RunFileState::ours) {
        put_every_user_in_place(file.state);
        return;
    }
    const std::string line = name + "\n";
    if (file.created) {
        append_or_empty(file.fd.get(), line);
        return;
    }
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) {
        (void)::ftruncate(file.fd.get(), 0);
        return;
    }
    const Record record = what_the_record_says(file.fd.get(), st.st_size);
    if (record == Record::says_every_user) {
        return;
    }
    const bool past_the_bound = st.st_size + static_cast<off_t>(line.size()) > changed_file_limit;
    append_or_empty(file.fd.get(),
                    record == Record::unreadable || past_the_bound ? every_user_line : std::string_view(line));
}

namespace {

// The record as read; `quiet` keeps the line about a file not ours back.
ChangedRecord read_record(bool quiet, std::set<std::string>& seen) {
    ChangedRecord record;
    RunFile file = open_run_file(paths::changed_users, O_RDONLY);
    if (file.state == RunFileState::absent) {
        return record;
    }
    std::string text;
    // Anything but a record of ours read whole tells no name for sure.
    if (file.state == RunFileState::not_ours && !quiet) {
        say_run_file_not_ours(paths::changed_users, "the apply confirms every user");
    } else if (file.state == RunFileState::ours && !read_all(file.fd.get(), text)) {
        text.clear();
    }
    for_each_line(text, [&](std::string_view line) {
        if (!line.empty() && !line.starts_with('#') && seen.insert(std::string(line)).second) {
            record.names.emplace_back(line);
        }
    });
    record.every_user = !tells_every_name(text);
    return record;
}

}  // namespace

std::vector<std::string> changed_users() {
    std::set<std::string> seen;
    ChangedRecord record = read_record(false, seen);
    if (record.every_user) {
        add_users_file_names(record.names, seen);
    }
    return std::move(record.names);
}

ChangedRecord recorded_changes() {
    std::set<std::string> seen;
    return read_record(true, seen);
}

void forget_changed_users() {
    // A directory there stays (it is not ours to remove), and every apply
    // goes on confirming every user while it stands.
    ::unlink(paths::changed_users);
}

}  // namespace snmpusers::confirm
