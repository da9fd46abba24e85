// SPDX-License-Identifier: Apache-2.0
// The settings file as text: the key names and text form of a section, and
// today's reading of a whole file through iniparser, which the section
// splice falls back to and is checked against.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "settings_file.hpp"
#include "user_name.hpp"

namespace snmpusers::ini {
class FilePieces;
}

namespace snmpusers::settings {

inline constexpr std::array<const char*, 4> setting_keys = {"SNMPStatus", "SNMPAccess",
                                                            "AUTHProtocol", "PrivProtocol"};

// The four bytes of a settings word, low byte first.
std::array<unsigned, 4> split_settings(uint32_t settings);

// The text form of a section: "[name]", four "key=value" lines, an empty line.
std::string section_text(std::string_view name, const std::array<unsigned, 4>& values);

// --- Finding a user's section by its lines ---------------------------------
//
// One pass over the lines with iniparser's own reading of a line: white space
// (isspace) trimmed at both ends; empty, or '#' or ';' first: nothing; '[' first
// and ']' last: a section, named by what lies before the first ']', trimmed
// and in lower case; else a key, if there is a '=' after the first character,
// and a syntax error (the whole file refused) if there is none. A line of 1,023
// bytes or more is refused too (iniparser's line buffer). A section that
// appears twice is one section with the keys of both.
//
// The scan is certain only where a line means one thing whatever iniparser's
// finer rules: a line that would continue on the next (a trailing '\'), a
// NUL byte, a byte above 0x7F where trimming or case folding would meet it, a
// section named "" or with a ':' (whose entries would mix with another
// section's keys) make it uncertain.

enum class ScanResult {
    certain,    // every line is understood; `regions` are the user's
    uncertain,  // some line is not: only iniparser's reading of the whole file tells
    refused,    // iniparser refuses the file as a whole
};

enum class ScanDepth {
    sections,    // enough to read one section
    round_trip,  // also: every key line reads back the same from iniparser's dump,
                 // and no key stands before the first section (the dump drops those)
};

// A section of the user as it stands in the text: from its header line to its
// last key line and the empty lines right after; a comment after the last key
// belongs to what follows.
struct Region {
    size_t begin;
    size_t end;
};

struct SectionScan {
    ScanResult result;
    std::vector<Region> regions;  // in the order of the text
};

SectionScan scan_sections(std::string_view text, std::string_view user, ScanDepth depth);

// The ways the scan reads a text, which must all find the same: a plain
// text by its blocks of 64 bytes, looked at the widest way this processor
// has (what the scan above does), the portable way or with AVX2; or every
// text line by line, with the reading that decides for any text.
enum class ScanPath { blocks, portable_blocks, avx2_blocks, lines };
SectionScan scan_sections(std::string_view text, std::string_view user, ScanDepth depth, ScanPath path);

// Every section of the text in one pass: its name in lower case, as iniparser
// folds it, and its regions, in the order the names first appear.
struct NamedSection {
    std::string name;
    std::vector<Region> regions;
};
struct AllSections {
    ScanResult result;
    std::vector<NamedSection> sections;
};
AllSections scan_all_sections(std::string_view text);

// The sections of the given names alone, matched as iniparser folds them:
// regions[i] are those of names[i] (none where it has no section, and none
// for any name unless the scan is certain). Every line is read, but nothing
// is kept of a section of another name.
struct NamedSections {
    ScanResult result;
    std::vector<std::vector<Region>> regions;
};
NamedSections scan_named_sections(std::string_view text, const std::vector<std::string>& names);

// The same for the file read in pieces, which keeps nothing of it but the
// text of the named sections: `regions` are those of `text`, which holds each
// region's bytes and nothing else. Nothing when the file must be read whole
// instead (it is not plain text, or has a line longer than a piece), or when
// a read failed (`read_failed`).
struct NamedSectionTexts {
    ScanResult result;
    std::vector<std::vector<Region>> regions;
    std::string text;
};
std::optional<NamedSectionTexts> scan_named_sections(ini::FilePieces& file, const std::vector<std::string>& names,
                                                     bool& read_failed);

// The four settings of a section whose key lines all have the plain form
// "Key=digits": what iniparser's reading and its getint give for them
// (strtol with base 0, the last of a key that appears twice), found without
// a dictionary. Nothing when any key line has another form.
std::optional<std::array<unsigned char, 4>> plain_section_values(std::string_view text,
                                                                 const std::vector<Region>& regions);
// The same as strtol gives them, each only where the section has its key.
std::optional<std::array<std::optional<long>, 4>> plain_section_settings(std::string_view text,
                                                                         const std::vector<Region>& regions);

// The regions' text, one after another, as iniparser would merge them.
std::string regions_text(std::string_view text, const std::vector<Region>& regions);

// The first line of the text that makes iniparser refuse the file, or, for a
// change, the first key line that would not read back as iniparser writes
// it (a quoted value with ';' or '#'): its number, from 1, and its text.
struct BadLine {
    size_t number;
    std::string_view text;
};
std::optional<BadLine> first_bad_line(std::string_view text, bool for_change);

// The settings operations on the user's section alone: only its text is
// handed to iniparser, every other line stays as it is. Nothing when the
// scan is not certain.
namespace splice {
std::optional<Edit> plan_write_user(std::string_view current, const UserName& user, uint32_t settings);
std::optional<Edit> plan_remove_user(std::string_view current, const UserName& user);
std::optional<bool> read_user_from(std::string_view text, const UserName& user, unsigned char out[4]);
// The same with the scan of the user's sections (ScanDepth::round_trip) made.
std::optional<Edit> plan_write_user(std::string_view current, const SectionScan& scan, const UserName& user,
                                    uint32_t settings);
std::optional<Edit> plan_remove_user(std::string_view current, const SectionScan& scan);
}  // namespace splice

// The whole file loaded into one dictionary, changed there and dumped.
namespace whole_file {
Edit plan_write_user(std::string_view current, const UserName& user, uint32_t settings);
Edit plan_remove_user(std::string_view current, const UserName& user);
bool read_user_from(std::string_view text, const UserName& user, unsigned char out[4]);
}  // namespace whole_file

}  // namespace snmpusers::settings
