// Snapshots of the agent's two files, taken before every change.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace snmpusers {

// InitBackupConf: true when both backups hold a fresh, complete copy.
bool take_backups();

// Which versions of the two live files the backups were taken from. Every
// rewrite renames a new file into place, so a file that still has its inode,
// size and modification time is the one that was copied.
struct BackupSource {
    bool taken = false;
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
    } users, store;
};

// take_backups(), remembering what it copied.
BackupSource take_backups_of_current_files();
// True when the backups still match the live files.
bool backups_are_current(const BackupSource& source);

}  // namespace snmpusers
