// SPDX-License-Identifier: Apache-2.0
#include "change_plan.hpp"

#include <string.h>
#include <sys/statvfs.h>

#include <map>

#include "line_filter.hpp"

namespace snmpusers {

namespace {

// The files of a change hold passwords: their copies are wiped when they go.
void wipe(std::string& text) { explicit_bzero(text.data(), text.size()); }

}  // namespace

FileText::~FileText() { wipe(text); }

ChangePlan::Write::~Write() { wipe(text); }

LoadResult load_file(const char* path, FileText& out, const FileMessages& messages) {
    out.path = path;
    out.exists = false;
    switch (read_text(path, out.text)) {
    case ReadResult::read:
        out.exists = true;
        return LoadResult::loaded;
    case ReadResult::missing:
        out.text.clear();
        return LoadResult::missing;
    case ReadResult::open_failed:
        messages.open_failed(path);
        return LoadResult::failed;
    case ReadResult::read_failed:
        messages.read_failed(path);
        return LoadResult::failed;
    }
    return LoadResult::failed;
}

bool load_existing_file(const char* path, FileText& out, const FileMessages& messages) {
    switch (load_file(path, out, messages)) {
    case LoadResult::loaded:
        return true;
    case LoadResult::missing:
        messages.open_failed(path);
        return false;
    case LoadResult::failed:
        return false;
    }
    return false;
}

void ChangePlan::replace(const FileText& before, std::string text, FileMode mode,
                         const FileMessages& messages) {
    // Unchanged, or a file that was not there and would stay empty.
    if (before.exists ? before.text == text : text.empty()) {
        return;
    }
    writes_.push_back({before.path, std::move(text), mode, &messages, true});
}

void ChangePlan::snapshot(const char* path, const std::string& text, const FileMessages& messages) {
    writes_.push_back({path, text, FileMode::private_file, &messages, false});
}

namespace {

std::string directory_of(const char* path) {
    std::string dir(path);
    auto slash = dir.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
}

// The file systems the writes go to, with the blocks they need there: a
// file system too full for the whole change is found before any file is
// replaced, so that a full /conf changes nothing at all.
struct Room {
    unsigned long long needed = 0, available = 0;
};

}  // namespace

std::vector<bool> ChangePlan::writes_with_room() const {
    std::map<unsigned long, Room> rooms;
    std::vector<unsigned long> file_system_of(writes_.size(), 0);
    std::vector<bool> known(writes_.size(), false);
    for (size_t i = 0; i < writes_.size(); ++i) {
        struct statvfs vfs {};
        if (::statvfs(directory_of(writes_[i].path).c_str(), &vfs) != 0 || vfs.f_bsize == 0) {
            continue;  // the write itself will tell
        }
        Room& room = rooms[vfs.f_fsid];
        room.available = vfs.f_bavail;
        // The temporary file and the old one are both there until the rename.
        room.needed += (writes_[i].text.size() + vfs.f_bsize - 1) / vfs.f_bsize + 1;
        file_system_of[i] = vfs.f_fsid;
        known[i] = true;
    }
    std::vector<bool> fits(writes_.size(), true);
    for (size_t i = 0; i < writes_.size(); ++i) {
        if (known[i]) {
            const Room& room = rooms[file_system_of[i]];
            fits[i] = room.needed <= room.available;
        }
    }
    return fits;
}

bool ChangePlan::commit() const {
    const std::vector<bool> fits = writes_with_room();
    for (size_t i = 0; i < writes_.size(); ++i) {
        if (writes_[i].required && !fits[i]) {
            writes_[i].messages->write_failed(writes_[i].path);
            return false;
        }
    }
    for (size_t i = 0; i < writes_.size(); ++i) {
        const Write& w = writes_[i];
        if (!fits[i]) {
            w.messages->write_failed(w.path);
            continue;  // a snapshot without room: the change goes on
        }
        if (replace_file(w.path, w.text, w.mode)) {
            continue;
        }
        w.messages->write_failed(w.path);
        if (w.required) {
            return false;
        }
    }
    return true;
}

}  // namespace snmpusers
