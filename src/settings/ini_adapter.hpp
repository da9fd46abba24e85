// SPDX-License-Identifier: Apache-2.0
// A small RAII layer over iniparser 4.1: the seven operations the settings
// file needs, with every file read and write checked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.hpp"

struct _dictionary_;

namespace snmpusers::ini {

struct DictionaryFree {
    void operator()(_dictionary_* d) const;
};
using Dictionary = std::unique_ptr<_dictionary_, DictionaryFree>;

enum class LoadStatus { loaded, missing, read_failed, unparsable };

// iniparser reads its file line by line and takes a read error for the end of
// the file, which would hand back a dictionary without the later sections.
// So the file is read here, whole and checked, and iniparser parses only
// content that was read completely.
LoadStatus load(const char* path, Dictionary& out);

// The same in two halves: the file's whole content (loaded, missing or
// read_failed), then iniparser's reading of a text (loaded, unparsable, or
// read_failed when the in-memory copy it reads could not be made).
LoadStatus read_file(const char* path, std::string& content);
LoadStatus parse(std::string_view text, Dictionary& out);

// A file's whole content for reading only, in memory that is not cleared
// before the read fills it: the settings file holds no secret, and clearing
// the buffer of a large file costs about as much as reading it.
class FileText {
public:
    std::string_view view() const { return {data_.get(), size_}; }

private:
    friend LoadStatus read_file(const char* path, FileText& content);
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
};
LoadStatus read_file(const char* path, FileText& content);

// A file read in pieces that end with a newline (but the last), in one
// buffer that each piece uses again: a scan of a large file that keeps little
// of it reads it with no more memory than that, and from the caches.
class FilePieces {
public:
    explicit FilePieces(size_t buffer_size = 256 * 1024);
    // loaded, missing or read_failed.
    LoadStatus open(const char* path);

    enum class Next {
        piece,          // `piece`, which starts at `origin` in the file; `last` for the last
        failed,         // a read failed
        line_too_long,  // no newline in a whole buffer
    };
    Next next(std::string_view& piece, size_t& origin, bool& last);

private:
    UniqueFd file_;
    std::unique_ptr<char[]> buffer_;
    size_t size_;
    size_t filled_ = 0;  // bytes in the buffer
    size_t handed_ = 0;  // of them, those of the piece handed out last
    size_t origin_ = 0;  // where the buffer starts in the file
    bool end_ = false;
};

// Section and key names are folded to lower case by iniparser.
bool find_entry(const _dictionary_* d, const char* section);
int get_int(const _dictionary_* d, const char* key, int fallback);
// The key's text, or nothing when the dictionary has no such key.
std::optional<std::string> get_string(const _dictionary_* d, const char* key);
// The section names, folded, in the order of the file.
std::vector<std::string> section_names(const _dictionary_* d);
void set_string(_dictionary_* d, const char* key, const char* value);
// Removes the section and every key in it.
void delete_section(_dictionary_* d, const char* section);
// The dictionary as INI text, as iniparser writes it; false when that text
// would not read back as the same dictionary.
bool dump(const _dictionary_* d, std::string& text);

}  // namespace snmpusers::ini
