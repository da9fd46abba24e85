// SPDX-License-Identifier: Apache-2.0
// The values of a user's sections read without iniparser where they are
// plain, and the splice of the one section a change writes back.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "ini_adapter.hpp"
#include "settings_lines.hpp"
#include "settings_states.hpp"
#include "settings_text.hpp"

namespace snmpusers::settings {

using namespace ini_lines;

namespace {

// A key with any byte outside these ASCII ranges, such as '-', makes plain_section_settings give
// nothing.
bool is_key_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<std::array<unsigned char, 4>> plain_section_values(std::string_view text,
                                                                 const std::vector<Region>& regions) {
    auto settings = plain_section_settings(text, regions);
    if (!settings) {
        return std::nullopt;
    }
    std::array<unsigned char, 4> values{};
    for (size_t i = 0; i < values.size(); ++i) {
        // The value narrows through int to its low byte, so 257 is stored as 1. A key the section
        // lacks becomes 0, the same default read_user_from hands to get_int.
        values[i] = static_cast<unsigned char>(static_cast<int>((*settings)[i].value_or(0)));
    }
    return values;
}

// One line of another form drops the whole result, even when its key is not one of the four, since
// iniparser must then read the section.
std::optional<std::array<std::optional<long>, 4>> plain_section_settings(std::string_view text,
                                                                         const std::vector<Region>& regions) {
    std::array<std::optional<long>, 4> values{};
    for (const Region& region : regions) {
        Lines lines(text.substr(region.begin, region.end - region.begin));
        const std::string_view part = text.substr(region.begin, region.end - region.begin);
        size_t begin = 0, end = 0, next = 0;
        // A region starts at its header line, so the first line of each region is skipped unread.
        bool header = true;
        while (lines.next(begin, end, next)) {
            const std::string_view line = part.substr(begin, end - begin);
            const std::string_view bare = trimmed(line);
            if (header || bare.empty() || bare.front() == '#' || bare.front() == ';') {
                header = false;
                continue;
            }
            const size_t equals = line.find('=');
            if (equals == 0 || equals == std::string_view::npos || equals + 1 == line.size()) {
                return std::nullopt;
            }
            // iniparser trims the key and the value: "%-30s = %s" is how its
            // dump writes them.
            const std::string_view key = trimmed(line.substr(0, equals)), digits = trimmed(line.substr(equals + 1));
            // A sign, a hex prefix, quotes or a trailing comment all fail here: "-1", "0x10" and
            // "5 ; note" are left to iniparser.
            if (key.empty() || digits.empty() || !std::all_of(key.begin(), key.end(), is_key_byte) ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            for (size_t i = 0; i < setting_keys.size(); ++i) {
                if (same_name(key, setting_keys[i])) {
                    // Later lines and later regions overwrite earlier ones, so the last value of a
                    // repeated key stands. A leading 0 reads octal: "010" gives 8, and "08" gives
                    // 0 because reading stops at the 8.
                    values[i] = strtol_of_digits(digits);
                }
            }
        }
    }
    return values;
}

// The sections, one after another: iniparser merges them as it would in the
// whole file.
std::string regions_text(std::string_view text, const std::vector<Region>& regions) {
    std::string out;
    for (const auto& r : regions) {
        out.append(text.substr(r.begin, r.end - r.begin));
        if (out.back() != '\n') {
            out += '\n';
        }
    }
    return out;
}

namespace splice {
namespace {

std::string key_of(const UserName& user, const char* key) { return user.str() + ":" + key; }

// The text with the user's sections taken out, and `replacement` where the
// first one was.
std::string spliced(std::string_view text, const std::vector<Region>& regions, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() + replacement.size());
    // Start of the text not yet copied. Regions must be in text order without overlap, or the
    // subtraction below would wrap. With regions 10 to 20 and 30 to 40 of 50 bytes, the result is
    // bytes 0 to 10, the replacement, 20 to 30 and 40 to 50.
    size_t kept_from = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        out.append(text.substr(kept_from, regions[i].begin - kept_from));
        // A section that appears twice is merged into this one place. With no regions the
        // replacement is not written at all, so plan_write_user appends a new section itself.
        if (i == 0) {
            out.append(replacement);
        }
        kept_from = regions[i].end;
    }
    out.append(text.substr(kept_from));
    return out;
}

Edit edit_of(std::string_view current, std::string text) {
    if (text == current) {
        return {EditStatus::unchanged, {}};
    }
    return {EditStatus::changed, std::move(text)};
}

// iniparser's dump of one section: "\n[name]\n", the keys, "\n", and a last
// "\n" after all sections. In the file it stands as "[name]\n", the keys and
// one empty line, the form a later scan finds again as its section.
std::string as_region(std::string_view dump) {
    // Left in, this newline would stand before the header, outside the region a later scan finds,
    // and each further write would add another.
    if (dump.starts_with('\n')) {
        dump.remove_prefix(1);
    }
    if (dump.ends_with("\n\n")) {
        dump.remove_suffix(1);
    }
    return std::string(dump);
}

}  // namespace

std::optional<Edit> plan_write_user(std::string_view current, const UserName& user, uint32_t settings) {
    return plan_write_user(current, scan_sections(current, user.view(), ScanDepth::round_trip), user, settings);
}

// The scan must come from this same text, because its regions are offsets into it. An empty result
// sends the caller to the whole-file edit, while a refused file is already a final answer.
std::optional<Edit> plan_write_user(std::string_view current, const SectionScan& scan, const UserName& user,
                                    uint32_t settings) {
    if (scan.result == ScanResult::uncertain) {
        return std::nullopt;
    }
    if (scan.result == ScanResult::refused) {
        return Edit{EditStatus::unparsable, {}};
    }
    auto values = split_settings(settings);
    if (scan.regions.empty()) {
        // Built in one buffer: at 10,000 users the file is 1.5 MB.
        const std::string section = section_text(user.view(), values);
        std::string text;
        text.reserve(current.size() + 1 + section.size());
        text.append(current);
        // Without this newline the new header would join an unfinished last line. It is the extra
        // byte in the reserve above.
        if (!text.empty() && text.back() != '\n') {
            text += '\n';
        }
        text.append(section);
        return edit_of(current, std::move(text));
    }
    ini::Dictionary section;
    // Only the user's own sections are parsed: their other keys go through the dump with the four
    // settings, and the rest of the file keeps its bytes.
    if (ini::parse(regions_text(current, scan.regions), section) != ini::LoadStatus::loaded) {
        return Edit{EditStatus::unparsable, {}};
    }
    for (size_t i = 0; i < setting_keys.size(); ++i) {
        ini::set_string(section.get(), key_of(user, setting_keys[i]).c_str(), std::to_string(values[i]).c_str());
    }
    std::string dump;
    if (!ini::dump(section.get(), dump)) {
        return Edit{EditStatus::unwritable, {}};
    }
    // A section still in the short form of section_text comes back with padded keys, so the edit
    // can count as changed even when the values are the same.
    return edit_of(current, spliced(current, scan.regions, as_region(dump)));
}

std::optional<Edit> plan_remove_user(std::string_view current, const UserName& user) {
    return plan_remove_user(current, scan_sections(current, user.view(), ScanDepth::round_trip));
}

// Cuts bytes and needs no iniparser. A user without a section has no regions, so the text comes
// back as it was and the edit is unchanged.
std::optional<Edit> plan_remove_user(std::string_view current, const SectionScan& scan) {
    if (scan.result == ScanResult::uncertain) {
        return std::nullopt;
    }
    if (scan.result == ScanResult::refused) {
        return Edit{EditStatus::unparsable, {}};
    }
    return edit_of(current, spliced(current, scan.regions, {}));
}

// Empty means the scan is uncertain and the whole file must be read. False is final: the file is
// refused, the section is missing or its parse fails. `out` is written only when the result is
// true.
std::optional<bool> read_user_from(std::string_view text, const UserName& user, unsigned char out[4]) {
    SectionScan scan = scan_sections(text, user.view(), ScanDepth::sections);
    if (scan.result == ScanResult::uncertain) {
        return std::nullopt;
    }
    if (scan.result == ScanResult::refused || scan.regions.empty()) {
        return false;
    }
    if (auto plain = plain_section_values(text, scan.regions)) {
        std::copy(plain->begin(), plain->end(), out);
        return true;
    }
    ini::Dictionary section;
    if (ini::parse(regions_text(text, scan.regions), section) != ini::LoadStatus::loaded) {
        return false;
    }
    for (size_t i = 0; i < setting_keys.size(); ++i) {
        out[i] = static_cast<unsigned char>(ini::get_int(section.get(), key_of(user, setting_keys[i]).c_str(), 0));
    }
    return true;
}

}  // namespace splice
}  // namespace snmpusers::settings
