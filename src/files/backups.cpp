// SPDX-License-Identifier: Apache-2.0
#include "backups.hpp"

#include "agent_store.hpp"
#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "user_name.hpp"

namespace snmpusers {
namespace {

struct Snapshot {
    const char* live;
    const char* backup;
};

constexpr Snapshot snapshots[] = {{paths::users_file, paths::users_backup},
                                  {paths::agent_store, paths::store_backup}};

// The users file, copied from its descriptor into its backup; false with
// the line printed.
bool copied(const UniqueFd& users, AtomicFile& backup) {
    const auto& say_on = messages::init_backup;
    switch (copy_into(users.get(), backup)) {
    case CopyResult::copied:
        return true;
    case CopyResult::read_failed:
        say_on.read_failed(paths::users_file);
        return false;
    case CopyResult::write_failed:
        say_on.write_failed(paths::users_backup);
        return false;
    }
    return false;
}

// The store as it was read, into its backup; false with the line printed.
bool written(const std::string& store_text, AtomicFile& backup) {
    if (!backup.write(store_text)) {
        messages::init_backup.write_failed(paths::store_backup);
        return false;
    }
    return true;
}

}  // namespace

bool take_backups() {
    const auto& say_on = messages::init_backup;
    // Both live files must exist and be writable before any backup is made,
    // as a later rewrite of them would need. The store is read whole, as the
    // agent's last finished save left it.
    UniqueFd users;
    if (open_regular_file(paths::users_file, true, users) != OpenResult::opened) {
        say_on.open_failed(paths::users_file);
        return false;
    }
    std::string store_text;
    WipeOnExit wipe_store(store_text);
    store::Identity read_as;
    switch (store::read(store_text, read_as, true)) {
    case ReadResult::read:
        break;
    case ReadResult::missing:
    case ReadResult::open_failed:
        say_on.open_failed(paths::agent_store);
        return false;
    case ReadResult::read_failed:
        say_on.read_failed(paths::agent_store);
        return false;
    }
    // A backup holds passwords: it is private, and a link planted at its path
    // is replaced, never followed.
    AtomicFile backup0(snapshots[0].backup, FileMode::private_file);
    AtomicFile backup1(snapshots[1].backup, FileMode::private_file);
    AtomicFile* backups[2] = {&backup0, &backup1};
    for (int i = 0; i < 2; ++i) {
        if (!backups[i]->open()) {
            say_on.open_failed(snapshots[i].backup);
            return false;
        }
    }
    if (!copied(users, backup0) || !written(store_text, backup1)) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (!backups[i]->commit()) {
            say_on.write_failed(snapshots[i].backup);
            return false;
        }
    }
    return true;
}

}  // namespace snmpusers
