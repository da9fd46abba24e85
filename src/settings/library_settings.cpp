// SPDX-License-Identifier: Apache-2.0
#include "library_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "ascii_case.hpp"
#include "diagnostics.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "unique_fd.hpp"

namespace snmpusers {
namespace {

// Only root (or the user the library runs as) may decide what the library
// grants; a file others could have written is not trusted.
bool trusted(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string lower(std::string_view text) { return ascii_lowered(text); }

}  // namespace

LibrarySettings LibrarySettings::read(Complaints complaints) {
    LibrarySettings settings;
    settings.complaints_ = complaints;
    UniqueFd fd(::open(paths::library_settings, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) {
            settings.complain(": could not be read; the library's defaults hold");
        }
        return settings;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !trusted(info)) {
        settings.complain(" is not a regular file of root's that only root can write: its settings are ignored");
        return settings;
    }
    std::string text;
    if (!read_all(fd.get(), text) || ini::parse(text, settings.dictionary_) != ini::LoadStatus::loaded) {
        settings.complain(": could not be read; the library's defaults hold");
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

void LibrarySettings::complain(const char* about_the_file) const {
    if (complaints_ == Complaints::printed) {
        say_error("%s%s\n", paths::library_settings, about_the_file);
    }
}

void LibrarySettings::ignored_value(const char* key, const std::string& value) const {
    if (complaints_ == Complaints::silent) {
        return;
    }
    say_error("%s: %s = \"%s\" is not a value of this setting; its default holds\n", paths::library_settings,
              key, value.c_str());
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
