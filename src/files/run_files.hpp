// SPDX-License-Identifier: Apache-2.0
// The library's own small files on the tmpfs under /run (the names changed
// since the last confirmed apply, the mark of an interrupted apply).
//
// Whatever stands at one of these paths is opened without following a link
// and without blocking (a FIFO or a device must never hold a call up), and
// is used only when the descriptor shows a regular file of the library's
// user with no bits for group or others (as the library makes them, 0600):
// anything else could let another user steer what the apply confirms or
// whether a call starts the agent.
#pragma once

#include "unique_fd.hpp"

namespace snmpusers {

enum class RunFileState {
    absent,    // nothing at the path
    ours,      // a regular file of the library's user, open to no one else
    not_ours,  // a link, a directory, a FIFO, a device, another user's file...
    failed,    // the open or the fstat failed for another reason (EIO, EMFILE...)
};

struct RunFile {
    RunFileState state = RunFileState::absent;
    UniqueFd fd;  // open when state is ours
    bool created = false;  // made by this open (O_CREAT)
};

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY | O_APPEND; O_CREAT
// makes it exclusively, mode 0600, when nothing is there) and judges what
// it found on the descriptor.
RunFile open_run_file(const char* path, int flags);

// Puts a new empty file of ours (0600) at `path`, made exclusively under a
// name of its own and renamed over whatever stands there, so no one can
// open it before it is complete. Nothing when that cannot be done (a
// directory at the path, a full file system): the path is as it was.
UniqueFd replace_run_file(const char* path);

// The one line for a path where something not ours stands, on standard
// error, naming the caller's operation and what the call does instead.
void say_run_file_not_ours(const char* path, const char* instead);

}  // namespace snmpusers
