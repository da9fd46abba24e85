// SPDX-License-Identifier: Apache-2.0
#include "backups.hpp"

#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "line_reader.hpp"
#include "paths.hpp"

namespace snmpusers {
namespace {

struct Snapshot {
    const char* live;
    const char* backup;
};

constexpr Snapshot snapshots[] = {{paths::users_file, paths::users_backup},
                                  {paths::agent_store, paths::store_backup}};

}  // namespace

bool take_backups() {
    const auto& say_on = messages::init_backup;
    // Both live files must exist and be writable before any backup is made,
    // as a later rewrite of them would need.
    UniqueFd live[2];
    for (int i = 0; i < 2; ++i) {
        if (open_regular_file(snapshots[i].live, true, live[i]) != OpenResult::opened) {
            say_on.open_failed(snapshots[i].live);
            return false;
        }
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
    for (int i = 0; i < 2; ++i) {
        switch (copy_into(live[i].get(), *backups[i])) {
        case CopyResult::copied:
            break;
        case CopyResult::read_failed:
            say_on.read_failed(snapshots[i].live);
            return false;
        case CopyResult::write_failed:
            say_on.write_failed(snapshots[i].backup);
            return false;
        }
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
