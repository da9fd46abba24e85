// SPDX-License-Identifier: Apache-2.0
// The scan for a user's sections and the splice of the one section.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ini_adapter.hpp"
#include "settings_text.hpp"

namespace snmpusers::settings {
namespace {

// iniparser's own line buffer: fgets into 1,024 bytes, so a line of 1,023
// bytes or more (without its newline) is "too long" and the file refused.
constexpr size_t longest_line = 1022;

bool is_ini_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_plain(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_ini_space(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_ini_space(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

enum class LineKind { nothing, comment, section, key, uncertain, refused };

struct Line {
    LineKind kind;
    std::string_view name;  // of a section
};

// `text` is the line without its newline and trimmed, not empty.
Line section_line(std::string_view text) {
    // "[%[^]]": up to the first ']'; "[]..." names nothing and leaves the
    // section as it was.
    size_t close = text.find(']', 1);
    std::string_view name = trimmed(text.substr(1, close - 1));
    if (close == 1 || name.empty()) {
        return {LineKind::uncertain, {}};
    }
    for (unsigned char c : name) {
        if (!is_plain(c) || c == ':') {
            return {LineKind::uncertain, {}};
        }
    }
    return {LineKind::section, name};
}

// What the scan must look for in a key line, given the whole text.
struct KeyChecks {
    bool round_trip;
    bool quotes;  // the text has a quote somewhere
};

// A '=' after the first byte; looked for from the end, as the values of this
// file are short.
bool has_equals_sign(std::string_view text) {
    for (size_t i = text.size(); i-- > 1;) {
        if (text[i] == '=') {
            return true;
        }
    }
    return false;
}

// iniparser reads "key = value" with sscanf: the key up to the first '=';
// a value that starts with a quote runs to the closing quote, any other
// value up to a ';' or '#'. Its dump writes "key = value" back. What it reads
// from that is the same unless the value was quoted (quotes keep spaces,
// ';' and '#' that the dump then writes bare), the key starts with '['
// (with a value cut before a "]" at its end, the dump would write a section
// line), or a backslash ends what was read (see scan_sections).
Line key_line(std::string_view text, KeyChecks checks) {
    if (text.front() == '=') {
        return {LineKind::refused, {}};  // no key before the '='
    }
    if (!has_equals_sign(text)) {
        return {LineKind::refused, {}};  // neither section, comment nor key
    }
    if (checks.round_trip && text.front() == '[') {
        return {LineKind::uncertain, {}};
    }
    if (checks.round_trip && checks.quotes) {
        size_t value = text.find('=') + 1;
        while (value < text.size() && is_ini_space(static_cast<unsigned char>(text[value]))) {
            ++value;
        }
        if (value < text.size() && (text[value] == '"' || text[value] == '\'')) {
            return {LineKind::uncertain, {}};
        }
    }
    return {LineKind::key, {}};
}

Line classify(std::string_view raw, KeyChecks checks) {
    if (raw.size() > longest_line) {
        return {LineKind::refused, {}};
    }
    std::string_view text = trimmed(raw);
    if (text.empty()) {
        return {LineKind::nothing, {}};
    }
    auto first = static_cast<unsigned char>(text.front());
    auto last = static_cast<unsigned char>(text.back());
    // Bytes above 0x7F at either end depend on the locale's isspace; a
    // trailing backslash joins the next line to this one.
    if (first > 0x7E || last > 0x7E || last == '\\') {
        return {LineKind::uncertain, {}};
    }
    if (first == '#' || first == ';') {
        return {LineKind::comment, {}};
    }
    if (first == '[' && last == ']') {
        return section_line(text);
    }
    return key_line(text, checks);
}

// Hands out the lines of a text in turn. A memchr per line of 35 bytes pays
// its start-up each time: with SSE2 the newlines of 64 bytes are found at
// once (a sixth less time for the whole scan), elsewhere memchr does it.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // The next line, [begin, end) without its newline, and where the one
    // after it begins; false after the last.
    bool next(size_t& begin, size_t& end, size_t& after) {
        if (pos_ >= text_.size()) {
            return false;
        }
        begin = pos_;
        size_t newline = next_newline();
        end = newline == std::string_view::npos ? text_.size() : newline;
        after = newline == std::string_view::npos ? text_.size() : newline + 1;
        pos_ = after;
        return true;
    }

private:
    size_t next_newline() {
#if defined(__SSE2__)
        for (;;) {
            if (newlines_ != 0) {
                size_t at = block_ + static_cast<size_t>(std::countr_zero(newlines_));
                newlines_ &= newlines_ - 1;
                return at;
            }
            if (scanned_ + 64 > text_.size()) {
                break;
            }
            block_ = scanned_;
            newlines_ = newlines_in_block(text_.data() + block_);
            scanned_ += 64;
        }
#endif
        size_t from = std::max(pos_, scanned_);
        const void* hit = std::memchr(text_.data() + from, '\n', text_.size() - from);
        return hit == nullptr ? std::string_view::npos
                              : static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
    }

#if defined(__SSE2__)
    static uint64_t newlines_in_block(const char* p) {
        const __m128i newline = _mm_set1_epi8('\n');
        uint64_t mask = 0;
        for (int i = 0; i < 4; ++i) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
            mask |= static_cast<uint64_t>(bits) << (16 * i);
        }
        return mask;
    }
    size_t block_ = 0;       // where the 64 bytes of `newlines_` start
    uint64_t newlines_ = 0;  // their newlines not yet handed out
#endif
    std::string_view text_;
    size_t pos_ = 0;
    size_t scanned_ = 0;  // the newlines before this are known
};

// Eight bytes at a time: the high bits of all of them.
bool has_byte_above_7f(std::string_view text) {
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i) {
        high |= static_cast<unsigned char>(text[i]);
    }
    return (high & 0x8080808080808080u) != 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// iniparser folds section names to lower case (ASCII: the names here are).
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Follows where the user's current section ends while the lines go by.
class RegionTracker {
public:
    explicit RegionTracker(std::vector<Region>& regions) : regions_(regions) {}

    void on_section(bool of_user, size_t begin, size_t next) {
        open_ = of_user;
        after_comment_ = false;
        if (open_) {
            regions_.push_back({begin, next});
        }
    }
    void on_key(size_t next) {
        after_comment_ = false;
        if (open_) {
            regions_.back().end = next;
        }
    }
    void on_empty(size_t next) {
        if (open_ && !after_comment_) {
            regions_.back().end = next;
        }
    }
    void on_comment() { after_comment_ = true; }

private:
    std::vector<Region>& regions_;
    bool open_ = false;
    bool after_comment_ = false;
};

}  // namespace

SectionScan scan_sections(std::string_view text, std::string_view user, ScanDepth depth) {
    SectionScan scan{ScanResult::certain, {}};
    // A NUL byte cuts iniparser's line short in ways that depend on where it
    // is. For a change, also any backslash or byte above 0x7F: iniparser cuts
    // a value short at a ';', and what ends it then ends a line of the dump:
    // a backslash would join the next line to it, and whether a high byte is
    // white space depends on the locale.
    if (std::memchr(text.data(), '\0', text.size()) != nullptr ||
        (depth == ScanDepth::round_trip &&
         (std::memchr(text.data(), '\\', text.size()) != nullptr || has_byte_above_7f(text)))) {
        return {ScanResult::uncertain, {}};
    }
    const bool round_trip = depth == ScanDepth::round_trip;
    const KeyChecks checks{round_trip, round_trip && (std::memchr(text.data(), '"', text.size()) != nullptr ||
                                                      std::memchr(text.data(), '\'', text.size()) != nullptr)};
    RegionTracker tracker(scan.regions);
    bool in_section = false;
    Lines lines(text);
    size_t pos = 0, end = 0, next = 0;
    while (lines.next(pos, end, next)) {
        Line line = classify(text.substr(pos, end - pos), checks);
        switch (line.kind) {
        case LineKind::nothing:
            tracker.on_empty(next);
            break;
        case LineKind::comment:
            tracker.on_comment();
            break;
        case LineKind::section:
            in_section = true;
            tracker.on_section(same_name(line.name, user), pos, next);
            break;
        case LineKind::key:
            if (!in_section && depth == ScanDepth::round_trip) {
                return {ScanResult::uncertain, {}};
            }
            tracker.on_key(next);
            break;
        case LineKind::uncertain:
            return {ScanResult::uncertain, {}};
        case LineKind::refused:
            return {ScanResult::refused, {}};
        }
    }
    return scan;
}

namespace {

// A key line on its own, in a section, through iniparser's read and dump.
bool key_line_reads_back(std::string_view line) {
    std::string one = "[s]\n";
    one.append(line);
    one += '\n';
    ini::Dictionary dictionary;
    std::string dumped;
    return ini::parse(one, dictionary) == ini::LoadStatus::loaded && ini::dump(dictionary.get(), dumped);
}

}  // namespace

std::optional<BadLine> first_bad_line(std::string_view text, bool for_change) {
    Lines lines(text);
    size_t begin = 0, end = 0, next = 0, number = 0;
    while (lines.next(begin, end, next)) {
        ++number;
        const std::string_view line = text.substr(begin, end - begin);
        const Line kind = classify(line, KeyChecks{false, false});
        if (kind.kind == LineKind::refused || (for_change && kind.kind == LineKind::key && !key_line_reads_back(line))) {
            return BadLine{number, line};
        }
    }
    return std::nullopt;
}

AllSections scan_all_sections(std::string_view text) {
    AllSections all{ScanResult::certain, {}};
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        return {ScanResult::uncertain, {}};
    }
    std::unordered_map<std::string, size_t> index;  // folded name -> section
    constexpr size_t none = SIZE_MAX;
    size_t current = none;  // the section the lines belong to now
    auto extend = [&](size_t to) { all.sections[current].regions.back().end = to; };
    bool after_comment = false;
    Lines lines(text);
    size_t pos = 0, end = 0, next = 0;
    while (lines.next(pos, end, next)) {
        Line line = classify(text.substr(pos, end - pos), KeyChecks{false, false});
        switch (line.kind) {
        case LineKind::nothing:
            if (current != none && !after_comment) {
                extend(next);
            }
            break;
        case LineKind::comment:
            after_comment = true;
            break;
        case LineKind::section: {
            std::string name(line.name);
            for (char& c : name) {
                c = lower(c);
            }
            auto [at, fresh] = index.try_emplace(name, all.sections.size());
            if (fresh) {
                all.sections.push_back({std::move(name), {}});
            }
            current = at->second;
            all.sections[current].regions.push_back({pos, next});
            after_comment = false;
            break;
        }
        case LineKind::key:
            after_comment = false;
            if (current != none) {
                extend(next);
            }
            break;
        case LineKind::uncertain:
            return {ScanResult::uncertain, {}};
        case LineKind::refused:
            return {ScanResult::refused, {}};
        }
    }
    return all;
}

namespace {

bool is_key_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// strtol(digits, nullptr, 0) of decimal digits without a copy for its
// terminating zero: a leading 0 reads octal, up to the first 8 or 9.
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

}  // namespace

std::optional<std::array<unsigned char, 4>> plain_section_values(std::string_view text,
                                                                 const std::vector<Region>& regions) {
    auto settings = plain_section_settings(text, regions);
    if (!settings) {
        return std::nullopt;
    }
    std::array<unsigned char, 4> values{};
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<unsigned char>(static_cast<int>((*settings)[i].value_or(0)));
    }
    return values;
}

std::optional<std::array<std::optional<long>, 4>> plain_section_settings(std::string_view text,
                                                                         const std::vector<Region>& regions) {
    std::array<std::optional<long>, 4> values{};
    for (const Region& region : regions) {
        Lines lines(text.substr(region.begin, region.end - region.begin));
        const std::string_view part = text.substr(region.begin, region.end - region.begin);
        size_t begin = 0, end = 0, next = 0;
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
            if (key.empty() || digits.empty() || !std::all_of(key.begin(), key.end(), is_key_byte) ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return std::nullopt;
            }
            for (size_t i = 0; i < setting_keys.size(); ++i) {
                if (same_name(key, setting_keys[i])) {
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
    size_t kept_from = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        out.append(text.substr(kept_from, regions[i].begin - kept_from));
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
    SectionScan scan = scan_sections(current, user.view(), ScanDepth::round_trip);
    if (scan.result == ScanResult::uncertain) {
        return std::nullopt;
    }
    if (scan.result == ScanResult::refused) {
        return Edit{EditStatus::unparsable, {}};
    }
    auto values = split_settings(settings);
    if (scan.regions.empty()) {
        std::string text(current);
        if (!text.empty() && text.back() != '\n') {
            text += '\n';
        }
        return edit_of(current, text + section_text(user.view(), values));
    }
    ini::Dictionary section;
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
    return edit_of(current, spliced(current, scan.regions, as_region(dump)));
}

std::optional<Edit> plan_remove_user(std::string_view current, const UserName& user) {
    SectionScan scan = scan_sections(current, user.view(), ScanDepth::round_trip);
    if (scan.result == ScanResult::uncertain) {
        return std::nullopt;
    }
    if (scan.result == ScanResult::refused) {
        return Edit{EditStatus::unparsable, {}};
    }
    return edit_of(current, spliced(current, scan.regions, {}));
}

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
