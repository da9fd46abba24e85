/*
 * Turns an INI file into an iniparser dictionary, offers lookups and edits on it, and renders it
 * back to text. Loading reads the whole file, copies it to an anonymous memory file and lets
 * iniparser parse that copy. Edits change only the dictionary in memory; dump produces a string,
 * and storing it is left to the caller. Nothing is kept here between calls, and the helpers borrow
 * the dictionary pointer without taking ownership.
 */
#include "ini_adapter.hpp"

#include <iniparser/iniparser.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "line_reader.hpp"
#include "unique_fd.hpp"

namespace snmpusers::ini {
namespace {

// Appends to content without clearing it first, and leaves the part already read there when a read
// fails, so callers must check the result before using the text.
bool read_whole_file(int fd, std::string& content) {
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
}

// A write may accept only part of the data, so the view shrinks by what was taken and the loop
// goes on with the rest. A return of 0 counts as failure, as retrying it could loop forever.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

void DictionaryFree::operator()(_dictionary_* d) const { iniparser_freedict(d); }

// Assigns out only after a successful parse; with any other status the caller's dictionary is left
// as it was.
LoadStatus load(const char* path, Dictionary& out) {
    UniqueFd file;
    switch (open_regular_file(path, false, file)) {
    case OpenResult::opened:
        break;
    case OpenResult::missing:
        return LoadStatus::missing;
    case OpenResult::failed:
        return LoadStatus::read_failed;
    }
    std::string content;
    if (!read_whole_file(file.get(), content)) {
        return LoadStatus::read_failed;
    }
    // iniparser only loads from a path: hand it an in-memory copy of what was
    // read, under its /proc name.
    UniqueFd memory(::memfd_create("snmpcfg", MFD_CLOEXEC));
    if (!memory || !write_all(memory.get(), content) || ::lseek(memory.get(), 0, SEEK_SET) != 0) {
        return LoadStatus::read_failed;
    }
    // This name resolves only while the descriptor is open, so memory must outlive the
    // iniparser_load call.
    std::string proc_path = "/proc/self/fd/" + std::to_string(memory.get());
    Dictionary loaded(iniparser_load(proc_path.c_str()));
    if (!loaded) {
        return LoadStatus::unparsable;
    }
    out = std::move(loaded);
    return LoadStatus::loaded;
}

bool find_entry(const _dictionary_* d, const char* section) {
    return iniparser_find_entry(d, section) == 1;
}

int get_int(const _dictionary_* d, const char* key, int fallback) {
    return iniparser_getint(d, key, fallback);
}

void set_string(_dictionary_* d, const char* key, const char* value) {
    iniparser_set(d, key, value);
}

// iniparser_unset removes a single entry, so the keys go first, one by one, and then the section's
// own entry. A section without keys skips straight to that last step.
void delete_section(_dictionary_* d, const char* section) {
    int count = iniparser_getsecnkeys(d, section);
    if (count > 0) {
        std::vector<const char*> keys(static_cast<size_t>(count));
        if (iniparser_getseckeys(d, section, keys.data()) != nullptr) {
            // The key texts belong to the dictionary: copy them before unsetting.
            std::vector<std::string> names(keys.begin(), keys.end());
            for (const auto& key : names) {
                iniparser_unset(d, key.c_str());
            }
        }
    }
    iniparser_unset(d, section);
}

bool dump(const _dictionary_* d, std::string& text) {
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) {
        return false;
    }
    iniparser_dump_ini(d, stream);
    bool ok = !std::ferror(stream);
    // The buffer and its size are settled only once the stream is flushed or closed, so fclose
    // comes before they are read. It stands on the left of && so that it runs even after a stream
    // error.
    ok = (std::fclose(stream) == 0) && ok;
    if (ok) {
        text.assign(data, size);
    }
    // The buffer of open_memstream belongs to the caller and has to be freed on failure too.
    std::free(data);
    return ok;
}

}  // namespace snmpusers::ini
