// SPDX-License-Identifier: Apache-2.0
// Opening a program that root runs so that what was checked is what runs.
//
// The path is walked from / one component at a time, each directory opened
// without following a link and checked on its descriptor (owned by root or
// the caller, writable by neither group nor others), and the file itself is
// opened once with O_PATH|O_NOFOLLOW and checked on that descriptor (a
// regular file, not a link, with the same owner and write rules). The caller
// executes that very descriptor (execveat with AT_EMPTY_PATH): no one can
// swap the file or a directory above it between the check and the exec.
#pragma once

#include <string>

#include "unique_fd.hpp"

namespace snmpusers {

struct TrustedOpen {
    UniqueFd fd;         // open when every check passed
    std::string reason;  // otherwise why not, naming the component to blame
};

// `path` must be absolute.
TrustedOpen open_trusted_program(const std::string& path);

}  // namespace snmpusers
