// SPDX-License-Identifier: Apache-2.0
#include "library_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ascii_case.hpp"
#include "diagnostics.hpp"
#include "paths.hpp"
#include "unique_fd.hpp"

namespace snmpusers {
namespace {

// Settings are a few lines; anything larger is no settings file of ours,
// and reading it whole would cost every call.
constexpr size_t max_file_size = 64 * 1024;

const char* kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFLNK:
        return "a symbolic link";
    case S_IFIFO:
        return "a FIFO";
    case S_IFDIR:
        return "a directory";
    case S_IFCHR:
    case S_IFBLK:
        return "a device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "not a regular file";
    }
}

// Why the file as found may not decide what the library grants; empty when
// it may. A setting can widen what SNMP users may write and where the
// apply's confirmation asks, so only root may have written it: another
// owner, or a group or others with write access, could have.
std::string distrust(const struct stat& info) {
    char why[96];
    if (!S_ISREG(info.st_mode)) {
        std::snprintf(why, sizeof why, "%s, not a regular file", kind_of(info.st_mode));
    } else if (info.st_uid != 0) {
        std::snprintf(why, sizeof why, "owned by uid %u, not by root", static_cast<unsigned>(info.st_uid));
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::snprintf(why, sizeof why, "mode %04o, writable by group or others",
                      static_cast<unsigned>(info.st_mode & 07777));
    } else if (info.st_size > static_cast<off_t>(max_file_size)) {
        std::snprintf(why, sizeof why, "larger than %zu bytes", max_file_size);
    } else {
        return {};
    }
    return why;
}

// At most max_file_size bytes; false on a read error or a file that grew
// past the bound since it was looked at.
bool read_bounded(int fd, std::string& text) {
    text.resize(max_file_size + 1);
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    return have <= max_file_size;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string lower(std::string_view text) { return ascii_lowered(text); }

}  // namespace

LibrarySettings LibrarySettings::read(Complaints complaints) {
    LibrarySettings settings;
    settings.complaints_ = complaints;
    // Looked at before it is opened, so that a FIFO or a device is never
    // opened at all; then opened without following a link or blocking, and
    // the descriptor checked to be the file looked at.
    struct stat found {};
    if (::lstat(paths::library_settings, &found) != 0) {
        if (errno != ENOENT) {
            settings.complain("could not be looked at");
        }
        return settings;
    }
    std::string why = distrust(found);
    if (!why.empty()) {
        settings.complain(why.c_str());
        return settings;
    }
    UniqueFd fd(::open(paths::library_settings, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0) {
        settings.complain("could not be opened");
        return settings;
    }
    why = same_file(found, opened) ? distrust(opened) : "replaced while it was read";
    if (!why.empty()) {
        settings.complain(why.c_str());
        return settings;
    }
    std::string text;
    if (!read_bounded(fd.get(), text)) {
        settings.complain(text.size() > max_file_size ? "grew past its bound while it was read" : "could not be read");
        return settings;
    }
    if (ini::parse(text, settings.dictionary_) != ini::LoadStatus::loaded) {
        settings.complain("could not be parsed");
        settings.dictionary_.reset();
    }
    return settings;
}

LibrarySettings LibrarySettings::from_text(std::string_view text) {
    LibrarySettings settings;
    if (ini::parse(text, settings.dictionary_) != ini::LoadStatus::loaded) {
        settings.dictionary_.reset();
    }
    return settings;
}

std::optional<std::string> LibrarySettings::raw(const char* key) const {
    if (!dictionary_) {
        return std::nullopt;
    }
    return ini::get_string(dictionary_.get(), lower(key).c_str());
}

void LibrarySettings::complain(const char* why) const {
    if (complaints_ == Complaints::printed) {
        say_notice_once("%s: %s: ignored, the library's defaults hold\n", paths::library_settings, why);
    }
}

void LibrarySettings::ignored_value(const char* key, const std::string& value) const {
    if (complaints_ == Complaints::printed) {
        say_notice_once("%s: %s = \"%s\" is not a value of this setting; its default holds\n",
                        paths::library_settings, key, escaped_text(value).c_str());
    }
}

void LibrarySettings::refused_value(const char* key, const std::string& value, const char* why) const {
    if (complaints_ == Complaints::printed) {
        say_notice_once("%s: %s \"%s\" %s: ignored\n", paths::library_settings, key, escaped_text(value).c_str(),
                        why);
    }
}

std::string LibrarySettings::text(const char* key, std::string_view fallback) const {
    auto value = raw(key);
    return value ? *value : std::string(fallback);
}

long LibrarySettings::number(const char* key, long fallback, long min, long max) const {
    auto value = raw(key);
    if (!value) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(value->c_str(), &end, 10);
    if (value->empty() || *end != '\0' || errno != 0 || n < min || n > max) {
        ignored_value(key, *value);
        return fallback;
    }
    return n;
}

bool LibrarySettings::flag(const char* key, bool fallback) const {
    auto value = raw(key);
    if (!value) {
        return fallback;
    }
    const std::string word = lower(*value);
    if (word == "yes" || word == "true" || word == "on" || word == "1") {
        return true;
    }
    if (word == "no" || word == "false" || word == "off" || word == "0") {
        return false;
    }
    ignored_value(key, *value);
    return fallback;
}

std::vector<std::string> LibrarySettings::words(const char* key) const {
    std::vector<std::string> out;
    auto value = raw(key);
    if (!value) {
        return out;
    }
    std::string word;
    for (char c : *value + ' ') {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!word.empty()) {
                out.push_back(std::move(word));
                word.clear();
            }
        } else {
            word += c;
        }
    }
    return out;
}

}  // namespace snmpusers
