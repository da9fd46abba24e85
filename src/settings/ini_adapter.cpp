// SPDX-License-Identifier: Apache-2.0
#include "ini_adapter.hpp"

#include <iniparser/iniparser.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "line_reader.hpp"
#include "line_filter.hpp"
#include "paths.hpp"
#include "unique_fd.hpp"

namespace snmpusers::ini {
namespace {

// A section name no settings file has (user names cannot hold '#'), in lower
// case as iniparser keeps section names.
constexpr const char* end_section = "#snmpusers: end of the settings file#";


}  // namespace

// iniparser folds section and key names with tolower() and trims with
// isspace(), both of the calling thread's locale: in a Turkish locale a
// section [IVAN] would be "IVAN" to iniparser and "ivan" to every other
// reader of the file. So iniparser always runs in the C locale, whatever the
// caller set, and only for as long as the call lasts.
class CLocaleForThisThread {
public:
    CLocaleForThisThread() {
        // The C locale object needs no allocation, and is never freed.
        static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
        if (c_locale != locale_t{}) {
            previous_ = ::uselocale(c_locale);
        }
    }
    ~CLocaleForThisThread() {
        if (previous_ != locale_t{}) {
            ::uselocale(previous_);
        }
    }
    CLocaleForThisThread(const CLocaleForThisThread&) = delete;
    CLocaleForThisThread& operator=(const CLocaleForThisThread&) = delete;

private:
    locale_t previous_{};
};

void DictionaryFree::operator()(_dictionary_* d) const { iniparser_freedict(d); }

namespace {

// iniparser names the file it parses in its diagnostics: the /proc name of
// the copy it is handed, which tells the reader nothing. While this thread
// parses, its diagnostics go through here, name the file the text came from
// and are the call's notices (or go nowhere, for text the library made
// itself).
struct ShownName {
    bool parsing = false;
    const std::string* proc_path = nullptr;
    const char* real_path = nullptr;
};
thread_local ShownName shown_name;

int diagnostic_with_real_path(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!shown_name.parsing) {
        // Not a parse of the library's (the host's own use of iniparser):
        // what iniparser's default does.
        const int n = std::vfprintf(stderr, format, args);
        va_end(args);
        return n;
    }
    char* text = nullptr;
    int n = vasprintf(&text, format, args);
    va_end(args);
    if (n < 0 || shown_name.real_path == nullptr || shown_name.proc_path == nullptr) {
        std::free(text);
        return 0;
    }
    std::string line(text, static_cast<size_t>(n));
    std::free(text);
    if (auto at = line.find(*shown_name.proc_path); at != std::string::npos) {
        line.replace(at, shown_name.proc_path->size(), shown_name.real_path);
    }
    pass_on_notice(line);
    return static_cast<int>(line.size());
}

// iniparser keeps one callback for the whole process: it is set once, and
// never switched per parse, which would race with another thread's parse
// (and leave it iniparser's default, on standard error).
void route_iniparser_diagnostics() {
    static std::once_flag once;
    std::call_once(once, [] { iniparser_set_error_callback(diagnostic_with_real_path); });
}

// While it lives, iniparser's diagnostics on this thread name `real_path`.
class DiagnosticsNaming {
public:
    DiagnosticsNaming(const std::string& proc_path, const char* real_path) {
        route_iniparser_diagnostics();
        shown_name = {true, &proc_path, real_path};
    }
    ~DiagnosticsNaming() { shown_name = {}; }
    DiagnosticsNaming(const DiagnosticsNaming&) = delete;
    DiagnosticsNaming& operator=(const DiagnosticsNaming&) = delete;
};

// Parses INI text with iniparser; its diagnostics name `real_path`, or are
// not shown when that is null.
LoadStatus parse_copy(std::string content, Dictionary& out, const char* real_path) {
    CLocaleForThisThread c_locale;
    // iniparser only loads from a path: hand it an in-memory copy of the
    // text, under its /proc name. iniparser takes a failed read of that copy
    // for its end too, so the copy ends in a section of its own: only a parse
    // that reached the end has it.
    content += "\n\n[";
    content += end_section;
    content += "]\n";
    UniqueFd memory(::memfd_create("snmpcfg", MFD_CLOEXEC));
    if (!memory || !write_all(memory.get(), content) || ::lseek(memory.get(), 0, SEEK_SET) != 0) {
        return LoadStatus::read_failed;
    }
    std::string proc_path = "/proc/self/fd/" + std::to_string(memory.get());
    Dictionary loaded;
    {
        DiagnosticsNaming naming(proc_path, real_path);
        loaded.reset(iniparser_load(proc_path.c_str()));
    }
    if (!loaded) {
        return LoadStatus::unparsable;
    }
    if (iniparser_find_entry(loaded.get(), end_section) != 1) {
        return LoadStatus::read_failed;
    }
    iniparser_unset(loaded.get(), end_section);
    out = std::move(loaded);
    return LoadStatus::loaded;
}

bool dump_as_iniparser_does(const _dictionary_* d, std::string& text) {
    CLocaleForThisThread c_locale;
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) {
        return false;
    }
    iniparser_dump_ini(d, stream);
    bool ok = !std::ferror(stream);
    ok = (std::fclose(stream) == 0) && ok;
    if (ok) {
        text.assign(data, size);
    }
    std::free(data);
    return ok;
}

}  // namespace

// Text handed in is the settings file's, or a part of it.
LoadStatus parse(std::string_view text, Dictionary& out) {
    return parse_copy(std::string(text), out, paths::settings_file);
}

LoadStatus read_file(const char* path, std::string& content) {
    switch (read_text(path, content)) {
    case ReadResult::read:
        return LoadStatus::loaded;
    case ReadResult::missing:
        return LoadStatus::missing;
    case ReadResult::open_failed:
    case ReadResult::read_failed:
        return LoadStatus::read_failed;
    }
    return LoadStatus::read_failed;
}

LoadStatus read_file(const char* path, FileText& content) {
    UniqueFd file;
    switch (open_regular_file(path, false, file)) {
    case OpenResult::opened:
        break;
    case OpenResult::missing:
        return LoadStatus::missing;
    case OpenResult::failed:
        return LoadStatus::read_failed;
    }
    struct stat st {};
    // One byte more than fstat says, to see the end in the same read.
    size_t room = ::fstat(file.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
    auto data = std::make_unique_for_overwrite<char[]>(room);
    size_t have = 0;
    for (;;) {
        if (have == room) {
            // A file that grew while it was read is read to its end all the same.
            const size_t larger_room = room * 2;
            auto larger = std::make_unique_for_overwrite<char[]>(larger_room);
            std::memcpy(larger.get(), data.get(), have);
            data = std::move(larger);
            room = larger_room;
        }
        const ssize_t n = ::read(file.get(), data.get() + have, room - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return LoadStatus::read_failed;
        }
        if (n == 0) {
            break;
        }
        have += static_cast<size_t>(n);
    }
    content.data_ = std::move(data);
    content.size_ = have;
    return LoadStatus::loaded;
}

FilePieces::FilePieces(size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)), size_(buffer_size) {}

LoadStatus FilePieces::open(const char* path) {
    switch (open_regular_file(path, false, file_)) {
    case OpenResult::opened:
        return LoadStatus::loaded;
    case OpenResult::missing:
        return LoadStatus::missing;
    case OpenResult::failed:
        break;
    }
    return LoadStatus::read_failed;
}

FilePieces::Next FilePieces::next(std::string_view& piece, size_t& origin, bool& last) {
    // What followed the last piece's final newline begins the next.
    std::memmove(buffer_.get(), buffer_.get() + handed_, filled_ - handed_);
    filled_ -= handed_;
    origin_ += handed_;
    while (!end_ && filled_ < size_) {
        const ssize_t n = ::read(file_.get(), buffer_.get() + filled_, size_ - filled_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Next::failed;
        }
        end_ = n == 0;
        filled_ += static_cast<size_t>(n);
    }
    size_t length = filled_;
    if (!end_) {
        const void* newline = ::memrchr(buffer_.get(), '\n', filled_);
        if (newline == nullptr) {
            return Next::line_too_long;
        }
        length = static_cast<size_t>(static_cast<const char*>(newline) - buffer_.get()) + 1;
    }
    handed_ = length;
    piece = std::string_view(buffer_.get(), length);
    origin = origin_;
    last = end_;
    return Next::piece;
}

LoadStatus load(const char* path, Dictionary& out) {
    std::string content;
    LoadStatus read = read_file(path, content);
    return read == LoadStatus::loaded ? parse_copy(std::move(content), out, path) : read;
}

bool find_entry(const _dictionary_* d, const char* section) {
    CLocaleForThisThread c_locale;
    return iniparser_find_entry(d, section) == 1;
}

int get_int(const _dictionary_* d, const char* key, int fallback) {
    CLocaleForThisThread c_locale;
    return iniparser_getint(d, key, fallback);
}

std::optional<std::string> get_string(const _dictionary_* d, const char* key) {
    CLocaleForThisThread c_locale;
    const char* value = iniparser_getstring(d, key, nullptr);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::vector<std::string> section_names(const _dictionary_* d) {
    std::vector<std::string> names;
    const int count = iniparser_getnsec(d);
    for (int i = 0; i < count; ++i) {
        if (const char* name = iniparser_getsecname(d, i)) {
            names.emplace_back(name);
        }
    }
    return names;
}

void set_string(_dictionary_* d, const char* key, const char* value) {
    CLocaleForThisThread c_locale;
    iniparser_set(d, key, value);
}

void delete_section(_dictionary_* d, const char* section) {
    CLocaleForThisThread c_locale;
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
    // iniparser writes values as they are, and reads some back otherwise: a
    // value that ends in a backslash swallows the next line, one with ';' or
    // '#' loses its end. Such a text would lose another user's settings, so
    // it is not handed out.
    std::string written, again;
    Dictionary reread;
    if (!dump_as_iniparser_does(d, written) || parse_copy(written, reread, nullptr) != LoadStatus::loaded ||
        !dump_as_iniparser_does(reread.get(), again) || again != written) {
        return false;
    }
    text = std::move(written);
    return true;
}

}  // namespace snmpusers::ini
