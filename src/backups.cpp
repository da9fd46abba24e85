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

namespace {

BackupSource::Identity identity_of(const char* path) {
    BackupSource::Identity id;
    struct stat st {};
    if (::stat(path, &st) == 0) {
        id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    return id;
}

bool same(const BackupSource::Identity& a, const BackupSource::Identity& b) {
    return a.size >= 0 && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

}  // namespace

BackupSource take_backups_of_current_files() {
    BackupSource source;
    source.users = identity_of(paths::users_file);
    source.store = identity_of(paths::agent_store);
    source.taken = take_backups();
    return source;
}

bool backups_are_current(const BackupSource& source) {
    return source.taken && same(source.users, identity_of(paths::users_file)) &&
           same(source.store, identity_of(paths::agent_store));
}

}  // namespace snmpusers
