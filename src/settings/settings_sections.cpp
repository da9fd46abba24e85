// SPDX-License-Identifier: Apache-2.0
// The scan for a user's sections: where they stand in the settings file,
// and whether a line would read back from iniparser as it stands (the
// splice of the one section is in settings_splice.cpp).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ini_adapter.hpp"
#include "settings_blocks.hpp"
#include "settings_lines.hpp"
#include "settings_text.hpp"

namespace snmpusers::settings {

using namespace ini_lines;

namespace {

// iniparser's own line buffer: fgets into 1,024 bytes, so a line of 1,023
// bytes or more (without its newline) is "too long" and the file refused.
constexpr size_t longest_line = 1022;

bool is_plain(unsigned char c) { return c >= 0x20 && c <= 0x7E; }


enum class LineKind { nothing, comment, section, key, uncertain, refused };

struct Line {
    LineKind kind;
    std::string_view name;  // of a section
};

// `text` is the line without its newline and trimmed, not empty. In a
// `plain_text` every byte is printable already.
Line section_line(std::string_view text, bool plain_text) {
    // "[%[^]]": up to the first ']'; "[]..." names nothing and leaves the
    // section as it was.
    size_t close = text.find(']', 1);
    std::string_view name = trimmed(text.substr(1, close - 1));
    if (close == 1 || name.empty() || name.find(':') != std::string_view::npos) {
        return {LineKind::uncertain, {}};
    }
    if (!plain_text && !std::all_of(name.begin(), name.end(), [](char c) { return is_plain(static_cast<unsigned char>(c)); })) {
        return {LineKind::uncertain, {}};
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

inline Line classify(std::string_view raw, KeyChecks checks) {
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
        return section_line(text, false);
    }
    return key_line(text, checks);
}

// The same for a line of a text that holds nothing but printable ASCII and
// newlines (is_plain_text): its one white space is ' ', so only a line that
// starts or ends with one needs trimming, and no byte depends on the locale.
// Most lines of a settings file are read with a handful of comparisons.
inline Line classify_plain(std::string_view raw, KeyChecks checks) {
    if (raw.empty()) {
        return {LineKind::nothing, {}};
    }
    const char first = raw.front(), last = raw.back();
    if (first == ' ' || last == ' ' || raw.size() > longest_line) {
        return classify(raw, checks);
    }
    if (last == '\\') {
        return {LineKind::uncertain, {}};
    }
    if (first == '#' || first == ';') {
        return {LineKind::comment, {}};
    }
    if (first == '[' && last == ']') {
        return section_line(raw, true);
    }
    return key_line(raw, checks);
}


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



// Follows where the current section of a wanted name ends while the lines
// go by.
class RegionTracker {
public:
    // `regions` are those of the section's name, or null for a name not wanted.
    void on_section(std::vector<Region>* regions, size_t begin, size_t next) {
        open_ = regions;
        after_comment_ = false;
        if (open_ != nullptr) {
            open_->push_back({begin, next});
        }
    }
    void on_key(size_t next) {
        after_comment_ = false;
        if (open_ != nullptr) {
            open_->back().end = next;
        }
    }
    void on_empty(size_t next) {
        if (open_ != nullptr && !after_comment_) {
            open_->back().end = next;
        }
    }
    void on_comment() { after_comment_ = true; }
    // The regions whose last one the lines extend now, if any.
    const std::vector<Region>* open() const { return open_; }

private:
    std::vector<Region>* open_ = nullptr;
    bool after_comment_ = false;
};

}  // namespace

namespace {

// In plain text, most lines are keys as iniparser and the library write
// them ("key = value", "Key=value"): a line that starts with a byte that
// begins a key and needs no trimming is one exactly when it has a '=' after
// that byte. Tested first, with no more than a look at its two ends.
inline bool begins_key(char c) { return c != ' ' && c != '#' && c != ';' && c != '[' && c != '='; }

inline bool is_bare_key_line(std::string_view raw, KeyChecks checks) {
    return !raw.empty() && raw.size() <= longest_line && begins_key(raw.front()) && raw.back() != ' ' &&
           raw.back() != '\\' && !checks.quotes;
}

// A section line of plain text as the library and iniparser write it,
// "[name]": nothing to trim, and a name without ']' (whose first one would
// end it), ':' or ' '. Its name is what lies between the brackets. `room` is
// how many bytes of the text there are from the line's '['. A line too long
// for iniparser's buffer is not one: iniparser refuses the file for it.
inline bool is_bare_section_line(std::string_view raw, size_t room) {
    if (raw.size() < 3 || raw.size() > longest_line || raw.front() != '[' || raw.back() != ']') {
        return false;
    }
    const size_t name_size = raw.size() - 2;
#if defined(__SSE2__)
    // A name of up to 16 bytes (every user's has at most 32) in one look.
    if (name_size <= 16 && room >= 17) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + 1));
        const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(']')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
        const auto in_name = static_cast<unsigned>((1u << name_size) - 1);
        return (static_cast<unsigned>(_mm_movemask_epi8(odd)) & in_name) == 0;
    }
#else
    (void)room;
#endif
    const std::string_view name = raw.substr(1, name_size);
    return name.find_first_of("]: ") == std::string_view::npos;
}

// Reads the lines in turn: where the sections that `regions_of` wants stand
// (it gives the regions of a section's name, or null), or why the text
// cannot be read line by line. A `plain` text is one of is_plain_text.
template <bool plain, typename RegionsOf>
class LineReading {
public:
    LineReading(ScanDepth depth, KeyChecks checks, const RegionsOf& regions_of)
        : depth_(depth), checks_(checks), regions_of_(regions_of) {}

    // The line [pos, end) of the text, the next one from `next`; false, with
    // the result, when no later line can change it.
    // Inlined into the loops: most lines are taken here in a few instructions.
    [[gnu::always_inline]] bool read(std::string_view text, size_t pos, size_t end, size_t next,
                                     ScanResult& result) {
        const std::string_view raw(text.data() + pos, end - pos);
        if constexpr (plain) {
            if (raw.empty()) {
                tracker_.on_empty(origin_ + next);
                return true;
            }
            if (is_bare_key_line(raw, checks_)) {
                if (!has_equals_sign(raw)) {
                    return stop(ScanResult::refused, result);
                }
                return on_key(next, result);
            }
            if (is_bare_section_line(raw, text.size() - pos)) {
                in_section_ = true;
                tracker_.on_section(regions_of_(raw.substr(1, raw.size() - 2)), origin_ + pos, origin_ + next);
                return true;
            }
        }
        return read_other(raw, pos, next, result);
    }

    // Lines of a plain text that are all keys or empty, up to `next`: what
    // they do to the regions is what their last key and the empty lines
    // after it do.
    bool read_plain_lines(bool any_key, size_t next, ScanResult& result) {
        if (any_key) {
            return on_key(next, result);
        }
        tracker_.on_empty(origin_ + next);
        return true;
    }

    // Where in the whole text the one handed to read() starts, for a text
    // read in pieces.
    void set_origin(size_t origin) { origin_ = origin; }
    KeyChecks checks() const { return checks_; }
    const std::vector<Region>* open_regions() const { return tracker_.open(); }

private:
    bool read_other(std::string_view raw, size_t pos, size_t next, ScanResult& result) {
        Line line = plain ? classify_plain(raw, checks_) : classify(raw, checks_);
        switch (line.kind) {
        case LineKind::nothing:
            tracker_.on_empty(origin_ + next);
            return true;
        case LineKind::comment:
            tracker_.on_comment();
            return true;
        case LineKind::section:
            in_section_ = true;
            tracker_.on_section(regions_of_(line.name), origin_ + pos, origin_ + next);
            return true;
        case LineKind::key:
            return on_key(next, result);
        case LineKind::uncertain:
            return stop(ScanResult::uncertain, result);
        case LineKind::refused:
            return stop(ScanResult::refused, result);
        }
        return true;
    }

    bool on_key(size_t next, ScanResult& result) {
        if (!in_section_ && depth_ == ScanDepth::round_trip) {
            return stop(ScanResult::uncertain, result);
        }
        tracker_.on_key(origin_ + next);
        return true;
    }
    static bool stop(ScanResult why, ScanResult& result) {
        result = why;
        return false;
    }

    ScanDepth depth_;
    KeyChecks checks_;
    const RegionsOf& regions_of_;
    RegionTracker tracker_;
    bool in_section_ = false;
    size_t origin_ = 0;
};

template <typename RegionsOf>
ScanResult scan_lines(std::string_view text, ScanDepth depth, KeyChecks checks, const RegionsOf& regions_of) {
    LineReading<false, RegionsOf> reading(depth, checks, regions_of);
    ScanResult result = ScanResult::certain;
    Lines lines(text);
    size_t pos = 0, end = 0, next = 0;
    while (lines.next(pos, end, next)) {
        if (!reading.read(text, pos, end, next, result)) {
            break;
        }
    }
    return result;
}

// Where the lines of a plain text stand, block by block, and which of them
// the scan must read one by one. A key line needs no more than its bits: it
// starts with a byte that begins a key, does not end with ' ' or '\\', and
// has a '=' before its newline. That last is found for all lines of a block
// at once: adding each line's start bit to the mask of the bytes that are
// neither '=' nor newline carries it along the line to the first of either;
// a carry that lands on a newline is a line without '='. Read one by one, in
// their order among the rest, are the lines without '=', those that start or
// end with a marked byte (BlockMasks), and a line that may be too long for
// iniparser: one that ends after 14 blocks without a newline (1,023 bytes
// hold at least as many whole blocks).
class PlainBlocks {
public:
    explicit PlainBlocks(bool every_key_line) : every_key_line_(every_key_line) {}

    struct Block {
        uint64_t newlines;    // every line end in the block
        uint64_t keys;        // the ends of lines that are not empty
        uint64_t one_by_one;  // the ends of the lines to read one by one
    };

    Block next(const BlockMasks& m) {
        const uint64_t starts = (m.newlines << 1) | newline_before_;
        const uint64_t filled = starts & ~m.newlines;  // starts of lines that are not empty
        const uint64_t without_equals = carried(~m.stops, filled & ~m.marks, key_carry_);
        const uint64_t marked_start = carried(~m.newlines, filled & m.marks, marked_carry_);
        const uint64_t marked_end = (m.marks << 1) | mark_before_;
        const uint64_t keys = m.newlines & ~starts;
        Block b{m.newlines, keys, every_key_line_ ? keys : (without_equals | marked_start | marked_end) & keys};
        if (blocks_without_newline_ >= 14) {
            b.one_by_one |= m.newlines & -m.newlines;
        }
        blocks_without_newline_ = m.newlines != 0 ? 0 : blocks_without_newline_ + 1;
        newline_before_ = m.newlines >> 63;
        mark_before_ = m.marks >> 63;
        return b;
    }

private:
    // Each start bit carried along its run of `through` bits: where the
    // carries land; a carry out of the block goes on in the next.
    static uint64_t carried(uint64_t through, uint64_t starts, uint64_t& carry) {
        uint64_t sum = 0;
        carry = __builtin_add_overflow(through, starts | carry, &sum) ? 1 : 0;
        return sum & ~through;
    }

    bool every_key_line_;
    uint64_t newline_before_ = 1;  // the text starts a line
    uint64_t mark_before_ = 0;
    uint64_t key_carry_ = 0;
    uint64_t marked_carry_ = 0;
    size_t blocks_without_newline_ = 0;
};

// The highest bit of a mask that is not empty, as an offset.
inline size_t last_bit(uint64_t mask) { return 63 - static_cast<size_t>(std::countl_zero(mask)); }

// How the reading of a piece of plain text ended.
enum class PieceEnd {
    read,       // every line of it, none decided the result
    stopped,    // at a line that decided it; the text from `rest` on is not read
    not_plain,  // a byte is not plain: only the reading line by line can tell
};

// Reads a piece of plain text, found out on the way: each block of 64 bytes
// is looked at once (`look`), for its lines and for any byte that is not
// plain. A piece that is not the text's last ends with a newline, so that the
// lines of each are the lines of the text. The key and empty lines between
// two lines read one by one are taken together when the next of those comes:
// all that they do is extend the current section up to it.
template <typename Reading>
PieceEnd read_plain_piece(std::string_view text, bool last, Reading& reading, BlockLookFunction look,
                          ScanResult& result, size_t& rest) {
    PlainBlocks blocks(reading.checks().quotes);
    size_t line = 0;             // where the current line begins
    size_t taken = 0;            // the lines before this are read
    bool keys_to_take = false;   // some line in [taken, line) is a key
    BlockMasks masks[blocks_per_look];
    auto take_plain_lines = [&] {
        const bool keys = keys_to_take;
        keys_to_take = false;
        taken = line;
        return reading.read_plain_lines(keys, line, result);
    };
    for (size_t look_at = 0; look_at < text.size(); look_at += 64 * blocks_per_look) {
        const size_t count = std::min(blocks_per_look, (text.size() - look_at + 63) / 64);
        if (!look(text, look_at, count, masks)) {
            return PieceEnd::not_plain;
        }
        rest = std::min(text.size(), look_at + 64 * count);
        for (size_t k = 0; k < count; ++k) {
            const size_t block = look_at + 64 * k;
            const PlainBlocks::Block b = blocks.next(masks[k]);
            uint64_t newlines = b.newlines;
            for (uint64_t one = b.one_by_one; one != 0; one &= one - 1) {
                const uint64_t bit = one & -one;
                if (const uint64_t before = newlines & (bit - 1); before != 0) {
                    line = block + last_bit(before) + 1;
                    keys_to_take = keys_to_take || (b.keys & before) != 0;
                }
                if (line != taken && !take_plain_lines()) {
                    return PieceEnd::stopped;
                }
                const size_t at = block + static_cast<size_t>(std::countr_zero(bit));
                if (!reading.read(text, line, at, at + 1, result)) {
                    return PieceEnd::stopped;
                }
                line = taken = at + 1;
                newlines &= ~(bit | (bit - 1));
            }
            keys_to_take = keys_to_take || (b.keys & newlines) != 0;
            line = newlines != 0 ? block + last_bit(newlines) + 1 : line;
        }
    }
    rest = text.size();
    if (line != taken && !take_plain_lines()) {
        return PieceEnd::stopped;
    }
    if (last && line < text.size() && !reading.read(text, line, text.size(), text.size(), result)) {
        return PieceEnd::stopped;  // the last line, without a newline
    }
    return PieceEnd::read;
}

// The scan of a whole text that is plain. Nothing when it is not (then only
// the reading line by line can tell), whether the odd byte comes before or
// after the line that decided.
template <typename RegionsOf>
std::optional<ScanResult> scan_plain_lines(std::string_view text, ScanDepth depth, KeyChecks checks,
                                           const RegionsOf& regions_of, BlockLookFunction look) {
    LineReading<true, RegionsOf> reading(depth, checks, regions_of);
    ScanResult result = ScanResult::certain;
    size_t rest = 0;
    switch (read_plain_piece(text, true, reading, look, result, rest)) {
    case PieceEnd::read:
        return result;
    case PieceEnd::stopped:
        return is_plain_text(text.substr(rest)) ? std::optional(result) : std::nullopt;
    case PieceEnd::not_plain:
        break;
    }
    return std::nullopt;
}

BlockLook look_of(ScanPath path) {
    switch (path) {
    case ScanPath::portable_blocks:
        return BlockLook::portable;
    case ScanPath::avx2_blocks:
        return BlockLook::avx2;
    case ScanPath::blocks:
    case ScanPath::lines:
        break;
    }
    return BlockLook::widest;
}

// The scan of the text by the lines' own reading: plain text the quick way.
// Where the quick way finds the text is not plain after all, the regions it
// found so far are dropped (`forget`) before the lines are read again.
template <typename RegionsOf, typename Forget>
ScanResult scan_text(std::string_view text, ScanDepth depth, const RegionsOf& regions_of, const Forget& forget,
                     ScanPath path = ScanPath::blocks) {
    const bool round_trip = depth == ScanDepth::round_trip;
    const KeyChecks checks{round_trip, round_trip && (std::memchr(text.data(), '"', text.size()) != nullptr ||
                                                      std::memchr(text.data(), '\'', text.size()) != nullptr)};
    // A NUL byte cuts iniparser's line short in ways that depend on where it
    // is. For a change, also any backslash or byte above 0x7F: iniparser cuts
    // a value short at a ';', and what ends it then ends a line of the dump:
    // a backslash would join the next line to it, and whether a high byte is
    // white space depends on the locale.
    if (round_trip && std::memchr(text.data(), '\\', text.size()) != nullptr) {
        return ScanResult::uncertain;
    }
    if (path != ScanPath::lines) {
        if (auto plain = scan_plain_lines(text, depth, checks, regions_of, block_look(look_of(path)))) {
            return *plain;
        }
        forget();
    }
    if (std::memchr(text.data(), '\0', text.size()) != nullptr || (round_trip && has_byte_above_7f(text))) {
        return ScanResult::uncertain;
    }
    return scan_lines(text, depth, checks, regions_of);
}

}  // namespace

SectionScan scan_sections(std::string_view text, std::string_view user, ScanDepth depth) {
    return scan_sections(text, user, depth, ScanPath::blocks);
}

SectionScan scan_sections(std::string_view text, std::string_view user, ScanDepth depth, ScanPath path) {
    SectionScan scan{ScanResult::certain, {}};
    scan.result = scan_text(
        text, depth, [&](std::string_view name) { return same_name(name, user) ? &scan.regions : nullptr; },
        [&] { scan.regions.clear(); }, path);
    if (scan.result != ScanResult::certain) {
        scan.regions.clear();
    }
    return scan;
}

namespace {

// The names a scan wants, folded as iniparser folds them: which one a
// section's name is. Most sections of a large file are no user's: a name of
// no wanted length is passed over without a lookup.
class NameIndex {
public:
    explicit NameIndex(const std::vector<std::string>& names) {
        for (size_t i = 0; i < names.size(); ++i) {
            index_.try_emplace(ascii_lowered(names[i]), i);
            lengths_.resize(std::max(lengths_.size(), names[i].size() + 1));
            lengths_[names[i].size()] = true;
        }
    }
    // The index of the name, or none.
    std::optional<size_t> find(std::string_view name) {
        if (name.size() >= lengths_.size() || !lengths_[name.size()]) {
            return std::nullopt;
        }
        folded_.assign(name);
        for (char& c : folded_) {
            c = lower(c);
        }
        auto at = index_.find(folded_);
        return at == index_.end() ? std::nullopt : std::optional(at->second);
    }

private:
    std::unordered_map<std::string, size_t> index_;
    std::vector<bool> lengths_;
    std::string folded_;
};

// Keeps the text of the wanted sections' regions while the file goes by in
// pieces. A region's end moves on while its section is the current one (over
// comment lines too, once a key follows them), so the current region's text
// is kept up to the end of each piece and cut to its end once it is done.
class RegionTexts {
public:
    explicit RegionTexts(std::vector<std::vector<Region>>& found) : found_(found), kept_(found.size()) {}

    // A region is about to be added to `regions`.
    void opening(std::vector<Region>* regions) { opened_.push_back({regions, regions->size()}); }

    // The piece from `origin` is read; `open` holds the region the lines
    // extend now, if any.
    void piece_read(std::string_view piece, size_t origin, const std::vector<Region>* open) {
        auto bytes = [&](size_t from, size_t to) { return piece.substr(from - origin, to - from); };
        if (current_) {
            if (is_open(*current_, open)) {
                current_text_.append(piece);
            } else {
                const Region& r = region_of(*current_);
                if (r.end > origin) {
                    current_text_.append(bytes(origin, r.end));
                }
                finish_current();
            }
        }
        for (const Opened& o : opened_) {
            const Region& r = region_of(o);
            if (is_open(o, open)) {
                current_ = o;
                current_text_.assign(bytes(r.begin, origin + piece.size()));
            } else {
                keep(o, bytes(r.begin, r.end));
            }
        }
        opened_.clear();
    }

    // The text is read to its end.
    void done() {
        if (current_) {
            finish_current();
        }
    }

    std::vector<std::vector<Region>> regions() && { return std::move(kept_); }
    std::string text() && { return std::move(text_); }

private:
    struct Opened {
        std::vector<Region>* regions;
        size_t index;
    };
    const Region& region_of(const Opened& o) const { return (*o.regions)[o.index]; }
    static bool is_open(const Opened& o, const std::vector<Region>* open) {
        return open == o.regions && o.regions->size() == o.index + 1;
    }
    void keep(const Opened& o, std::string_view bytes) {
        kept_[static_cast<size_t>(o.regions - found_.data())].push_back({text_.size(), text_.size() + bytes.size()});
        text_.append(bytes);
    }
    void finish_current() {
        const Region& r = region_of(*current_);
        keep(*current_, std::string_view(current_text_).substr(0, r.end - r.begin));
        current_.reset();
        current_text_.clear();
    }

    std::vector<std::vector<Region>>& found_;
    std::vector<std::vector<Region>> kept_;
    std::string text_;
    std::vector<Opened> opened_;
    std::optional<Opened> current_;
    std::string current_text_;
};

}  // namespace

NamedSections scan_named_sections(std::string_view text, const std::vector<std::string>& names) {
    NamedSections scan{ScanResult::certain, std::vector<std::vector<Region>>(names.size())};
    NameIndex index(names);
    auto regions_of = [&](std::string_view name) -> std::vector<Region>* {
        const auto at = index.find(name);
        return at ? &scan.regions[*at] : nullptr;
    };
    scan.result = scan_text(text, ScanDepth::sections, regions_of, [&] { scan.regions.assign(names.size(), {}); });
    if (scan.result != ScanResult::certain) {
        scan.regions.assign(names.size(), {});
    }
    return scan;
}

std::optional<NamedSectionTexts> scan_named_sections(ini::FilePieces& file, const std::vector<std::string>& names,
                                                     bool& read_failed) {
    read_failed = false;
    std::vector<std::vector<Region>> found(names.size());
    NameIndex index(names);
    RegionTexts texts(found);
    auto regions_of = [&](std::string_view name) -> std::vector<Region>* {
        const auto at = index.find(name);
        if (!at) {
            return nullptr;
        }
        texts.opening(&found[*at]);
        return &found[*at];
    };
    LineReading<true, decltype(regions_of)> reading(ScanDepth::sections, KeyChecks{false, false}, regions_of);
    const BlockLookFunction look = block_look(BlockLook::widest);
    ScanResult result = ScanResult::certain;
    std::string_view piece;
    size_t origin = 0, rest = 0;
    bool last = false, stopped = false;
    // Once a line decided the result, the rest need only be plain for it to stand.
    while (!last) {
        switch (file.next(piece, origin, last)) {
        case ini::FilePieces::Next::piece:
            break;
        case ini::FilePieces::Next::failed:
            read_failed = true;
            return std::nullopt;
        case ini::FilePieces::Next::line_too_long:
            return std::nullopt;
        }
        if (stopped) {
            if (!is_plain_text(piece)) {
                return std::nullopt;
            }
            continue;
        }
        reading.set_origin(origin);
        switch (read_plain_piece(piece, last, reading, look, result, rest)) {
        case PieceEnd::read:
            texts.piece_read(piece, origin, reading.open_regions());
            break;
        case PieceEnd::stopped:
            if (!is_plain_text(piece.substr(rest))) {
                return std::nullopt;
            }
            stopped = true;
            break;
        case PieceEnd::not_plain:
            return std::nullopt;
        }
    }
    if (result != ScanResult::certain) {
        return NamedSectionTexts{result, std::vector<std::vector<Region>>(names.size()), {}};
    }
    texts.done();
    return NamedSectionTexts{result, std::move(texts).regions(), std::move(texts).text()};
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

}  // namespace snmpusers::settings
