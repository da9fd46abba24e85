// SPDX-License-Identifier: Apache-2.0
#include "settings_file.hpp"

#include <functional>
#include <string>

#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "ini_adapter.hpp"
#include "last_error.hpp"
#include "paths.hpp"
#include "settings_text.hpp"

namespace snmpusers::settings {
namespace {

// Reads the settings file whole, once; a file that cannot be read is told.
Result read_for_change(std::string& text, const char* operation) {
    switch (ini::read_file(paths::settings_file, text)) {
    case ini::LoadStatus::loaded:
        return Result::ok;
    case ini::LoadStatus::missing:
        return Result::missing;
    case ini::LoadStatus::read_failed:
    case ini::LoadStatus::unparsable:
        say(messages::settings_read, operation, paths::settings_file);
        return Result::failed;
    }
    return Result::failed;
}

// Says which message tells that the new file cannot be created; nullptr for
// the generic write message.
using OpenMessage = std::function<const char*()>;

// Writes `text` over the settings file.
Result replace_settings(std::string_view text, const char* operation, const OpenMessage& message) {
    AtomicFile file(paths::settings_file, FileMode::keep_target);
    if (!file.open()) {
        if (const char* open_message = message ? message() : nullptr; open_message != nullptr) {
            say(open_message, paths::settings_file);
        } else {
            say(messages::settings_write, operation, paths::settings_file);
        }
        return Result::failed;
    }
    if (!file.write(text) || !file.commit()) {
        say(messages::settings_write, operation, paths::settings_file);
        return Result::failed;
    }
    return Result::ok;
}

// Carries out a planned edit of `current`, the text read from the file.
Result apply(const Edit& edit, std::string_view current, const char* operation, const OpenMessage& open_message) {
    switch (edit.status) {
    case EditStatus::changed:
        return replace_settings(edit.text, operation, open_message);
    case EditStatus::unchanged:
        return Result::ok;
    case EditStatus::unparsable:
    case EditStatus::unwritable:
        report_failed_edit(edit.status, current, operation);
        return Result::failed;
    }
    return Result::failed;
}

// A line of a damaged file is shown in part: enough to find it.
constexpr size_t shown_line_length = 80;

}  // namespace

void report_failed_edit(EditStatus status, std::string_view text, const char* operation) {
    set_last_error(SNMPUSERS_ERROR_IO);
    const bool for_change = status == EditStatus::unwritable;
    const auto bad = first_bad_line(text, for_change);
    if (!bad) {
        say(for_change ? messages::settings_write : messages::settings_read, operation, paths::settings_file);
        return;
    }
    std::string shown = escaped_text(bad->text.substr(0, shown_line_length));
    if (bad->text.size() > shown_line_length) {
        shown += "...";
    }
    say(for_change ? messages::settings_write_line : messages::settings_read_line, operation, paths::settings_file,
        bad->number, shown.c_str());
}

std::string default_file_text() { return section_text("root", {0, 0, 0, 0}); }

bool read_user(const UserName& user, unsigned char out[4]) {
    ini::FileText file;
    if (ini::read_file(paths::settings_file, file) != ini::LoadStatus::loaded) {
        set_last_error(SNMPUSERS_ERROR_IO);
        return false;
    }
    const std::string_view text = file.view();
    if (!read_user_from(text, user, out)) {
        // Which it was, the section or the file, matters only now; the whole
        // file goes to iniparser (whose reading grows with the square of the
        // file) only where the scan cannot tell.
        const SectionScan scan = scan_sections(text, user.view(), ScanDepth::sections);
        bool parsable = scan.result == ScanResult::certain;
        if (scan.result == ScanResult::uncertain) {
            ini::Dictionary whole;
            parsable = ini::parse(text, whole) == ini::LoadStatus::loaded;
        }
        set_last_error(parsable ? SNMPUSERS_ERROR_NO_SUCH_USER : SNMPUSERS_ERROR_IO);
        return false;
    }
    return true;
}

Result write_user(const UserName& user, uint32_t settings) {
    std::string current;
    if (Result read = read_for_change(current, current_operation()); read != Result::ok) {
        return read;
    }
    // Appending a new section has its own message when the file cannot be made.
    auto open_message = [&]() -> const char* {
        unsigned char ignored[4];
        return read_user_from(current, user, ignored) ? nullptr : messages::settings_append_open;
    };
    return apply(plan_write_user(current, user, settings), current, current_operation(), open_message);
}

Result remove_user(const UserName& user) {
    std::string current;
    if (Result read = read_for_change(current, current_operation()); read != Result::ok) {
        return read;
    }
    return apply(plan_remove_user(current, user), current, current_operation(), nullptr);
}

bool write_default_file() {
    return replace_settings(default_file_text(), current_operation(),
                            [] { return messages::settings_default_open; }) == Result::ok;
}

bool write_dictionary(const _dictionary_* dictionary, const char* operation) {
    std::string text;
    if (dictionary == nullptr) {
        return false;
    }
    if (!ini::dump(dictionary, text)) {
        say(messages::settings_write, operation, paths::settings_file);
        return false;
    }
    return replace_settings(text, operation, nullptr) == Result::ok;
}

}  // namespace snmpusers::settings
