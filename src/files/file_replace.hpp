// SPDX-License-Identifier: Apache-2.0
// All-or-nothing replacement of a file.
//
// New content goes to a hidden temporary file created exclusively in the
// target's own directory; commit() flushes and syncs it, gives it its final
// mode and owner, renames it over the target and syncs the directory. Until
// commit() succeeds the target is untouched, and a temporary file that is not
// committed removes itself.
//
// A live file may be a symbolic link (a controller that keeps /conf/x as a
// link to a persistent partition): the replace then lands on the file the
// link leads to, so that no old copy, secrets and all, stays behind it. Only
// links in directories that others cannot write are followed, and only to
// such directories; a link that leads elsewhere is refused (one line says
// so). Backups and scratch files are private: a link there is replaced,
// never followed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "unique_fd.hpp"

namespace snmpusers {

enum class FileMode {
    keep_target,  // the old file's mode, owner and group; 0600 for a new file
    secret,       // the same without group and other bits: files that hold passwords
    private_file, // always 0600, owned by the caller (backups and scratch files)
};

class AtomicFile {
public:
    // Creates the temporary file beside `target`. On failure the object is
    // not open() and errno tells why.
    AtomicFile(std::string target, FileMode mode);
    // The same through a scratch file elsewhere: `scratch_prefix` and random
    // hex digits, created exclusively (so nobody else's file at that name is
    // ever written through); the commit moves it over the target with the
    // platform's moveFile. Scratch files that earlier calls left behind are
    // removed first, as the target's own stale temporaries are.
    AtomicFile(std::string target, FileMode mode, std::string scratch_prefix);
    AtomicFile(AtomicFile&&) = delete;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    bool open() const { return static_cast<bool>(fd_); }
    const std::string& target() const { return target_; }
    // The file the commit replaces: the target, or where its link leads.
    const std::string& destination() const { return destination_; }

    // Buffered; false once any write has failed (the error sticks).
    bool write(std::string_view data);
    // True only when the new content is durably in place of the target:
    // prepare() and install().
    bool commit();
    // The two halves of commit(), for a caller that checks the target
    // between them: the new content synced with its final mode, then the
    // rename and the sync of the directory.
    bool prepare();
    bool install();
    // The new file's inode, once prepared.
    ino_t inode() const { return inode_; }

private:
    bool flush();
    bool apply_final_mode();
    bool find_destination();
    void create_exclusive(const std::string& prefix);

    std::string target_;
    std::string destination_;
    std::string temp_path_;
    FileMode mode_;
    bool through_scratch_ = false;
    UniqueFd fd_;
    std::string buffer_;
    bool failed_ = false;
    ino_t inode_ = 0;
};

// Removes the temporary or scratch files that earlier calls left behind
// under `prefix` (a kill, a power cut): `prefix` followed by hex digits.
void remove_stale_temporaries(const std::string& prefix);

// write(2) until all of `data` is written, retrying on EINTR.
bool write_all(int fd, std::string_view data);

// Copies everything left to read from `source` into `out`.
enum class CopyResult { copied, read_failed, write_failed };
CopyResult copy_into(int source, AtomicFile& out);

// Writes `content` over `path` in one all-or-nothing replace.
bool replace_file(const std::string& path, std::string_view content, FileMode mode);

// Syncs the directory that holds `path`, so that a rename in it is durable.
bool sync_parent_directory(const std::string& path);

}  // namespace snmpusers
