// SPDX-License-Identifier: Apache-2.0
// The library's own settings: how the firmware tunes what the library does
// (where the agent listens, how long a script may run, what the write view
// holds, ...), as opposed to the users' settings in the settings file.
//
// They live in an INI file, "/conf/libsnmpusers.conf", read afresh by every
// call that needs one, so the library keeps no state between calls. A
// missing file, section or key gives the setting's default. Only a regular
// file of root's that neither group nor others can write, of at most 64 KiB,
// is read: a setting can widen what SNMP users may do, so it must come from
// the controller's administrator. Anything else at the path (a link, a FIFO,
// a directory, another owner's file, a writable or huge one) is ignored
// whole and never blocks the call. A value that does not read as its
// setting's kind gives the default. Each of these says so in one line on
// standard error, once per call however often the call reads the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini_adapter.hpp"

namespace snmpusers {

class LibrarySettings {
public:
    // Whether a file or value that is ignored gets its line on standard
    // error. Silent is for a reader that runs after its operation has said
    // all it says (the audit trail), so that the operation's output stays
    // as it is.
    enum class Complaints { printed, silent };

    // The settings file as it is now (defaults where it is missing or ignored).
    static LibrarySettings read(Complaints complaints = Complaints::printed);
    // Settings from a text, as the file would give them (for tests and tools).
    static LibrarySettings from_text(std::string_view text);

    // Keys are "section:name", in any case.
    std::string text(const char* key, std::string_view fallback) const;
    // A decimal integer within [min, max].
    long number(const char* key, long fallback, long min, long max) const;
    // yes/no, true/false, on/off, 1/0.
    bool flag(const char* key, bool fallback) const;
    // The value split at spaces, tabs and commas; empty where the key is missing.
    std::vector<std::string> words(const char* key) const;

    // The line of a value (or one word of a list) that a reader of the
    // setting refuses: it names the key, the value and `why`.
    void refused_value(const char* key, const std::string& value, const char* why) const;

private:
    std::optional<std::string> raw(const char* key) const;
    void complain(const char* why) const;
    void ignored_value(const char* key, const std::string& value) const;

    ini::Dictionary dictionary_;
    Complaints complaints_ = Complaints::printed;
};

}  // namespace snmpusers
