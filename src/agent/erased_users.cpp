// SPDX-License-Identifier: Apache-2.0
#include "erased_users.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_replace.hpp"
#include "line_filter.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "run_files.hpp"
#include "unique_fd.hpp"

namespace snmpusers::apply {
namespace {

// A list longer than this was not written by the library.
constexpr off_t list_limit = 64 * 1024;

// Opened without following a link and without blocking on a FIFO; only a
// regular file of the library's own user is read.
bool read_list(std::string& text) {
    RunFile list = open_run_file(paths::erased_users, O_RDONLY);
    if (list.state == RunFileState::not_ours) {
        say_run_file_not_ours(paths::erased_users, "it is not read");
    }
    struct stat st {};
    if (list.state != RunFileState::ours || ::fstat(list.fd.get(), &st) != 0 || st.st_size > list_limit) {
        return false;
    }
    return read_all(list.fd.get(), text);
}

}  // namespace

std::set<std::string> erased_users() {
    std::set<std::string> names;
    std::string text;
    if (!read_list(text)) {
        return names;
    }
    for_each_line(text, [&](std::string_view line) {
        if (!line.empty()) {
            names.emplace(line);
        }
    });
    return names;
}

bool record_erased_user(const std::string& name) {
    std::set<std::string> names = erased_users();
    names.insert(name);
    std::string text;
    for (const std::string& n : names) {
        text.append(n).append("\n");
    }
    return text.size() <= static_cast<size_t>(list_limit) &&
           replace_file(paths::erased_users, text, FileMode::private_file);
}

void forget_erased_users() { ::unlink(paths::erased_users); }

}  // namespace snmpusers::apply
