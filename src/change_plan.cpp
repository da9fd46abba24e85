#include "change_plan.hpp"

#include <string.h>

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

bool ChangePlan::changes_anything() const {
    for (const auto& w : writes_) {
        if (w.required) {
            return true;
        }
    }
    return false;
}

bool ChangePlan::commit() const {
    for (const auto& w : writes_) {
        AtomicFile file(w.path, w.mode);
        if (file.open() && file.write(w.text) && file.commit()) {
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
