// SPDX-License-Identifier: Apache-2.0
#include "backups.hpp"

#include <unistd.h>

#include <cerrno>

#include "agent_store.hpp"
#include "change_plan.hpp"
#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "secret_buffers.hpp"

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

void plan_snapshots(ChangePlan& plan, const FileText& users, const FileText& store) {
    // InitBackupConf's rule: snapshots only while both live files could be
    // changed. Otherwise the change goes on without them, and says so. An
    // agent that never ran has no store: its snapshot is the empty store.
    // A store that a save renamed away since it was read is the one read.
    for (const FileText* live : {&users, &store}) {
        const bool may_be_missing = live == &store;
        if (live->exists ? ::access(live->path, W_OK) != 0 && errno != ENOENT : !may_be_missing) {
            messages::init_backup.open_failed(live->path);
            return;
        }
    }
    plan.snapshot(paths::users_backup, users.text, messages::init_backup);
    plan.snapshot(paths::store_backup, store.text, messages::init_backup);
}

}  // namespace snmpusers
