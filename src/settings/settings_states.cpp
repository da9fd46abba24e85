// SPDX-License-Identifier: Apache-2.0
// The users' states from the settings text. Every add and delete brings the
// users file to the states of the settings it leaves, so at 10,000 users the
// states are read on every change: a file that the scan reads with
// certainty is read once more, line by line, for its SNMPStatus keys alone,
// with no dictionary and nothing kept per section but its status.
#include "settings_states.hpp"

#include <algorithm>
#include <cstdlib>

#include "ascii_case.hpp"
#include "ini_adapter.hpp"
#include "settings_lines.hpp"
#include "settings_text.hpp"

namespace snmpusers::settings {

using namespace ini_lines;

long strtol_of_digits(std::string_view digits) {
    if (digits.size() > 17) {
        return std::strtol(std::string(digits).c_str(), nullptr, 0);  // where it may overflow
    }
    const bool octal = digits.size() > 1 && digits.front() == '0';
    long value = 0;
    for (char c : digits) {
        if (octal && c > '7') {
            break;
        }
        value = value * (octal ? 8 : 10) + (c - '0');
    }
    return value;
}

namespace {

constexpr std::string_view status_key = "snmpstatus";

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// The status a key line gives, `line` trimmed: iniparser's key is what
// stands before the first '=', trimmed and folded. Nothing for another key;
// false in `plain` when the line is the status key with a value other than
// bare digits (quoted, cut short by a comment, empty), which only
// iniparser's own reading tells.
std::optional<int> status_of_key_line(std::string_view line, bool& plain) {
    // Most key lines are another key: "AUTHProtocol" differs at its first
    // byte, "SNMPAccess" at its fifth.
    if (line.size() <= status_key.size() || ascii_lower(line[0]) != 's' || ascii_lower(line[4]) != 's' ||
        !ascii_iequal(line.substr(0, status_key.size()), status_key)) {
        return std::nullopt;
    }
    // iniparser's dump pads the key to 30 columns.
    size_t equals = status_key.size();
    while (equals < line.size() && is_ini_space(static_cast<unsigned char>(line[equals]))) {
        ++equals;
    }
    if (equals == line.size() || line[equals] != '=') {
        return std::nullopt;  // a longer key, such as "SNMPStatusOld"
    }
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (!is_digits(value)) {
        plain = false;
        return std::nullopt;
    }
    return static_cast<int>(strtol_of_digits(value));
}

// The statuses of a text that the scan reads with certainty: every line is
// then empty, a comment, a section header with a name of its own or a key
// line, each as iniparser reads it. Nothing when a status has a value that
// is not plain.
std::optional<SectionStatuses> statuses_of_certain_text(std::string_view text) {
    SectionStatuses statuses;
    std::optional<std::string_view> section;  // none before the first: iniparser's ":key" belongs to no user
    Lines lines(text);
    size_t begin = 0, end = 0, next = 0;
    bool plain = true;
    // Only a section's header and its status key matter, and most lines are
    // neither: a look at their first byte tells.
    while (lines.next(begin, end, next)) {
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && is_ini_space(static_cast<unsigned char>(line.front()))) {
            line = trimmed(line);
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            line = trimmed(line);
            if (line.back() == ']') {
                section = trimmed(line.substr(1, line.find(']', 1) - 1));
            }
            continue;  // a header, or a key that begins with '['
        }
        if (!section || ascii_lower(line.front()) != 's') {
            continue;  // a comment, or another key
        }
        if (auto status = status_of_key_line(line, plain)) {
            statuses.push_back({folded(*section), *status});
        } else if (!plain) {
            return std::nullopt;
        }
    }
    return statuses;
}

// Section by section, for a certain text with a status that is not plain:
// each goes to iniparser on its own where its keys are not plain either.
std::optional<SectionStatuses> statuses_by_sections(std::string_view text) {
    AllSections all = scan_all_sections(text);
    if (all.result != ScanResult::certain) {
        return std::nullopt;
    }
    SectionStatuses statuses;
    for (auto& section : all.sections) {
        if (auto plain = plain_section_settings(text, section.regions)) {
            if ((*plain)[0]) {
                statuses.push_back({std::move(section.name), static_cast<int>(*(*plain)[0])});
            }
            continue;
        }
        ini::Dictionary one;
        if (ini::parse(regions_text(text, section.regions), one) != ini::LoadStatus::loaded) {
            return std::nullopt;
        }
        const std::string key = section.name + ":" + std::string(status_key);
        if (ini::get_string(one.get(), key.c_str())) {
            statuses.push_back({std::move(section.name), ini::get_int(one.get(), key.c_str(), -1)});
        }
    }
    return statuses;
}

// iniparser's own reading of the whole text, whose dictionary looks every
// entry up one by one: only for a text the scan is not certain of.
std::optional<SectionStatuses> statuses_of_whole_file(std::string_view text) {
    ini::Dictionary dictionary;
    if (ini::parse(text, dictionary) != ini::LoadStatus::loaded) {
        return std::nullopt;
    }
    SectionStatuses statuses;
    for (std::string& section : ini::section_names(dictionary.get())) {
        const std::string key = section + ":" + std::string(status_key);
        if (ini::get_string(dictionary.get(), key.c_str())) {
            statuses.push_back({std::move(section), ini::get_int(dictionary.get(), key.c_str(), -1)});
        }
    }
    return statuses;
}

std::optional<SectionStatuses> statuses_of_scanned(std::string_view text, ScanResult result) {
    if (result == ScanResult::refused) {
        return std::nullopt;
    }
    if (result == ScanResult::uncertain) {
        return statuses_of_whole_file(text);
    }
    if (auto statuses = statuses_of_certain_text(text)) {
        return statuses;
    }
    return statuses_by_sections(text);
}

// The statuses of the text an edit of `current` leaves, from those of
// `current`: the user's sections are the only ones the splice touches (a
// region runs to the section's last key line, so no other key changes
// section), and what it writes in their place, if anything, gives `status`.
SectionStatuses with_user_status(SectionStatuses statuses, const UserName& user, std::optional<int> status) {
    const std::string name = folded(user.view());
    std::erase_if(statuses, [&](const SectionStatus& s) { return s.name == name; });
    if (status) {
        statuses.push_back({name, *status});
    }
    return statuses;
}

// The edit by the splice where the scan of the current text is certain,
// with the statuses read from that text; else what the whole-file edit
// gives, with the statuses read from the text it leaves.
template <typename Splice, typename Whole>
StatusEdit planned_with_statuses(std::string_view current, const UserName& user, std::optional<int> status,
                                 const Splice& splice_edit, const Whole& whole_edit) {
    const SectionScan scan = scan_sections(current, user.view(), ScanDepth::round_trip);
    if (scan.result == ScanResult::certain) {
        if (auto statuses = statuses_of_certain_text(current)) {
            if (std::optional<Edit> edit = splice_edit(scan)) {
                return {std::move(*edit), with_user_status(std::move(*statuses), user, status)};
            }
        }
    }
    StatusEdit planned{whole_edit(), std::nullopt};
    switch (planned.edit.status) {
    case EditStatus::changed:
        planned.statuses = section_statuses(planned.edit.text);
        break;
    case EditStatus::unchanged:
        planned.statuses = section_statuses(current);
        break;
    case EditStatus::unparsable:
    case EditStatus::unwritable:
        break;
    }
    return planned;
}

}  // namespace

std::optional<SectionStatuses> section_statuses(std::string_view text) {
    // A name no section has: the scan tells only how certain the text is.
    return statuses_of_scanned(text, scan_sections(text, {}, ScanDepth::sections).result);
}

StatusEdit plan_write_user_with_statuses(std::string_view current, const UserName& user, uint32_t settings) {
    return planned_with_statuses(
        current, user, static_cast<int>(split_settings(settings)[0]),
        [&](const SectionScan& scan) { return splice::plan_write_user(current, scan, user, settings); },
        [&] { return plan_write_user(current, user, settings); });
}

StatusEdit plan_remove_user_with_statuses(std::string_view current, const UserName& user) {
    return planned_with_statuses(
        current, user, std::nullopt, [&](const SectionScan& scan) { return splice::plan_remove_user(current, scan); },
        [&] { return plan_remove_user(current, user); });
}

}  // namespace snmpusers::settings
