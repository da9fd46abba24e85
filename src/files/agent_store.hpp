// SPDX-License-Identifier: Apache-2.0
// The agent's persistent store, read and replaced around the agent's own
// saves.
//
// net-snmp saves its store (at a SET of persistent data, at its stop, from
// time to time) by renaming snmpd.conf to snmpd.N.conf in the same directory,
// then appending the new store to a fresh snmpd.conf line by line, opening it
// by its path for every line, and removing snmpd.N.conf at the end. While a
// snmpd.N.conf stands beside it the store is partial or missing, and a file
// renamed over it then takes the rest of the agent's lines. So a read waits
// until no save is under way, and a replace happens only while none is and
// only over the very file its content was computed from.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "line_filter.hpp"

namespace snmpusers::store {

// Whether `path` names the agent's store.
bool is_agent_store(const char* path);

// Which file stood at the store's path: a later save of the agent puts
// another one there.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool same_file_unchanged(const Identity& other) const;
};

// The store as it stands at its path now; nothing when stat(2) fails for
// another reason than a missing file.
std::optional<Identity> current_identity();

// Whether the agent is saving its store now: a snmpd.N.conf beside it that
// is younger than the wait bound. An older one is what a save that was cut
// off (a killed agent) left, and the store beside it is all there is.
bool save_under_way();

// Reads the store as a finished save left it: waits, bounded, while a save
// is under way, and reads again when one began while it read. A missing
// store holds no users, unless a save is under way. `writable` also asks
// for write access. `identity` tells the file that was read.
ReadResult read(std::string& text, Identity& identity, bool writable = false);

// read() for a reader of the store's lines as they come (read_lines_through,
// through `buffer`): `restart` is called before each try, so that what a try
// that a save made partial handed out is forgotten.
ReadResult read_lines(std::string& buffer, const LinesVisit& visit, const std::function<void()>& restart);

// How often a rewrite of the store alone reads and filters it again because
// the agent saved it between the read and the replace, before it gives up.
inline constexpr int rewrite_attempts = 10;
// The line of a rewrite that gave up so: the store is left as the agent wrote it.
void say_kept_saving();

enum class Replace {
    replaced,         // `content` stands at the store's path
    saved_meanwhile,  // the agent saved since the read: nothing written
    failed,           // could not write; the store is as it was
};

// Replaces the store with `content`, computed from the store read as
// `as_read`. A save that began just before the rename and appended its lines
// to the new file is undone by writing `content` again once it has ended;
// the agent writes what it holds at its next save.
Replace replace(std::string_view content, const Identity& as_read);

}  // namespace snmpusers::store
