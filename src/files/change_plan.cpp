// SPDX-License-Identifier: Apache-2.0
#include "change_plan.hpp"

#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>
#include <optional>

#include "line_filter.hpp"
#include "secret_buffers.hpp"

namespace snmpusers {

// The files of a change hold keys: their copies are wiped when they go.
FileText::~FileText() { give_back_wiped(text); }

ChangePlan::Write::~Write() { give_back_wiped(text); }

LoadResult load_file(const char* path, FileText& out, const FileMessages& messages) {
    out.path = path;
    out.exists = false;
    const ReadResult read =
        store::is_agent_store(path) ? store::read(out.text, out.identity) : read_text(path, out.text);
    switch (read) {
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
        wipe(text);
        return;
    }
    writes_.emplace_back(before.path, std::move(text), nullptr, mode, &messages, true);
    writes_.back().read_as = before.identity;
}

void ChangePlan::snapshot(const char* path, const std::string& text, const FileMessages& messages) {
    writes_.emplace_back(path, std::string(), &text, FileMode::private_file, &messages, false);
}

namespace {

std::string directory_of(const char* path) {
    std::string dir(path);
    auto slash = dir.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
}

unsigned long long blocks_for(unsigned long long bytes, unsigned long long block_size) {
    return (bytes + block_size - 1) / block_size;
}

// Where a replace of `path` takes and frees its blocks: the file system of
// the file it replaces (through a link, the file it leads to), else of the
// directory the new file goes to.
struct Place {
    dev_t device = 0;
    unsigned long long block_size = 0, available = 0;
    unsigned long long freed = 0;  // blocks the old file gives back at the rename
};

std::optional<Place> place_of(const char* path) {
    struct stat old {};
    const bool replaces = ::stat(path, &old) == 0 && S_ISREG(old.st_mode);
    const std::string where = replaces ? std::string(path) : directory_of(path);
    struct stat st {};
    struct statvfs vfs {};
    if (::stat(where.c_str(), &st) != 0 || ::statvfs(where.c_str(), &vfs) != 0) {
        return std::nullopt;  // the write itself will tell
    }
    Place place;
    place.device = st.st_dev;
    place.block_size = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    if (place.block_size == 0) {
        return std::nullopt;
    }
    place.available = vfs.f_bavail;
    // A file with other links keeps its blocks after the rename.
    if (replaces && old.st_nlink == 1) {
        place.freed = blocks_for(static_cast<unsigned long long>(old.st_blocks) * 512, place.block_size);
    }
    return place;
}

}  // namespace

// The files are replaced one after another, and each rename frees the old
// file's blocks: a write fits when its new file fits in the room left after
// the writes before it, their new files taken and their old ones given back.
// Found before any file is replaced, so that a full /conf changes nothing.
std::vector<bool> ChangePlan::writes_with_room() const {
    std::map<dev_t, unsigned long long> room;  // blocks free, as the commit goes
    std::vector<bool> fits(writes_.size(), true);
    for (size_t i = 0; i < writes_.size(); ++i) {
        const std::optional<Place> place = place_of(writes_[i].path);
        if (!place) {
            continue;
        }
        unsigned long long& left = room.try_emplace(place->device, place->available).first->second;
        const unsigned long long needed = blocks_for(writes_[i].content().size(), place->block_size);
        if (needed > left) {
            fits[i] = false;  // not written, so it takes and frees nothing
            continue;
        }
        left += place->freed;
        left -= needed;
    }
    return fits;
}

namespace {

enum class Written { yes, no, agent_saved_meanwhile };

// The agent's store goes in only over the file the plan read, between the
// agent's saves.
Written write_planned(const char* path, std::string_view content, FileMode mode, const store::Identity& read_as) {
    if (!store::is_agent_store(path)) {
        return replace_file(path, content, mode) ? Written::yes : Written::no;
    }
    switch (store::replace(content, read_as)) {
    case store::Replace::replaced:
        return Written::yes;
    case store::Replace::saved_meanwhile:
        return Written::agent_saved_meanwhile;
    case store::Replace::failed:
        break;
    }
    return Written::no;
}

}  // namespace

bool ChangePlan::commit() const {
    left_store_ = false;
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
        switch (write_planned(w.path, w.content(), w.mode, w.read_as)) {
        case Written::yes:
            continue;
        case Written::agent_saved_meanwhile:
            left_store_ = true;
            continue;
        case Written::no:
            break;
        }
        w.messages->write_failed(w.path);
        if (w.required) {
            return false;
        }
    }
    return true;
}

}  // namespace snmpusers
