// SPDX-License-Identifier: Apache-2.0
// The scan of the settings file by blocks of 64 bytes against the reading of
// each line on its own, which decides for any text: on generated texts both
// find the same result and the same regions, whichever look at the blocks
// (AVX2, where this processor has it, and the portable one) is taken.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "ini_adapter.hpp"
#include "settings_blocks.hpp"
#include "settings_lines.hpp"
#include "settings_text.hpp"
#include "unique_fd.hpp"

using namespace snmpusers::settings;

namespace {

// Lines of every kind the scan tells apart, most of them such that a text of
// them is read to its end.
struct Palette {
    std::vector<std::string> common, rare;
};

std::string long_line(size_t length, size_t equals_at) {
    std::string line(length, 'k');
    if (equals_at < length) {
        line[equals_at] = '=';
    }
    return line;
}

Palette palette() {
    return {{"snmpstatus                     = 1", "SNMPAccess=2", "AUTHProtocol=1", "k=", "a = b ; c", "x=y=z",
             "\\k=1", "k=v#", "k=[", "k=;", "", "", "[user1]", "[USER1]", "[ user1 ]", "[user2]", "[u]", "[sixteen-bytes-xy]", "[seventeen-bytes-x]", "# note",
             "; note", "#", "  # indented", "[user1]  ", " k=1", "k=1 ", "  k = 1  ", " ", "   "},
            {"no equals sign", "=value", "k=1\\", "[]", "[u:x]", "[ ]", "[abc", "[a=b", "[a]=1", "[a]b]", "[a-section-name-past-sixteen]", "[sixteen-bytes:x]", "[a-long-name-with ]", "k=\"quoted\"",
             "k='q'", long_line(1022, 1021), long_line(1022, 1), long_line(1023, 5), long_line(1100, 1099),
             long_line(1022, 2000), "[user1] # not a section", "k=\t1", std::string("k=\x80", 3), std::string("k=\0", 3), "k=1\r"}};
}

// A text of `lines` lines: mostly common ones, a rare one now and then, and
// lines of filler whose lengths put line ends at and around block edges.
std::string generated_text(std::mt19937& random, size_t lines, unsigned rare_in) {
    static const Palette p = palette();
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        const unsigned pick = random() % 100;
        if (pick < 10) {
            // A key line that ends 1 byte before, at or after the next edge.
            const size_t to_edge = 64 - text.size() % 64;
            const size_t length = to_edge + 64 * (random() % 2) + random() % 3;
            text += long_line(std::max<size_t>(length, 3) - 1, 1 + random() % 2) + "\n";
            continue;
        }
        const bool rare = rare_in != 0 && random() % rare_in == 0;
        const auto& from = rare ? p.rare : p.common;
        text += from[random() % from.size()];
        text += '\n';
    }
    if (random() % 4 == 0 && !text.empty()) {
        text.pop_back();  // a last line without its newline
    }
    return text;
}

const char* name_of(ScanResult r) {
    return r == ScanResult::certain ? "certain" : r == ScanResult::uncertain ? "uncertain" : "refused";
}

// Every path finds in `text` what the reading line by line finds.
void expect_same_scan(const std::string& text, const std::string& what) {
    for (ScanDepth depth : {ScanDepth::sections, ScanDepth::round_trip}) {
        for (const char* user : {"user1", "USER2", "absent"}) {
            const SectionScan lines = scan_sections(text, user, depth, ScanPath::lines);
            for (ScanPath path : {ScanPath::blocks, ScanPath::portable_blocks, ScanPath::avx2_blocks}) {
                const SectionScan blocks = scan_sections(text, user, depth, path);
                ASSERT_EQ(name_of(blocks.result), name_of(lines.result))
                    << what << ", user " << user << ", depth " << static_cast<int>(depth) << ", path "
                    << static_cast<int>(path);
                ASSERT_EQ(blocks.regions.size(), lines.regions.size()) << what << ", user " << user;
                for (size_t i = 0; i < lines.regions.size(); ++i) {
                    EXPECT_EQ(blocks.regions[i].begin, lines.regions[i].begin) << what << ", region " << i;
                    EXPECT_EQ(blocks.regions[i].end, lines.regions[i].end) << what << ", region " << i;
                }
            }
        }
    }
}

TEST(SettingsScan, BlocksFindWhatTheLinesFindOnGeneratedTexts) {
    if (!ini_lines::has_block_look(ini_lines::BlockLook::avx2)) {
        std::fprintf(stderr, "this processor has no AVX2: only the portable look is compared\n");
    }
    struct Case {
        const char* what;
        size_t texts, lines;
        unsigned rare_in;  // one rare line in so many; 0 for none
    };
    const Case cases[] = {
        {"common lines only", 300, 60, 0},
        {"now and then a rare line", 600, 80, 40},
        {"many rare lines", 300, 30, 4},
        {"long texts", 20, 3000, 2000},
    };
    std::mt19937 random(20270104);
    size_t seen[3] = {0, 0, 0};
    for (const Case& c : cases) {
        for (size_t t = 0; t < c.texts; ++t) {
            const std::string text = generated_text(random, c.lines, c.rare_in);
            expect_same_scan(text, std::string(c.what) + " #" + std::to_string(t));
            if (HasFatalFailure()) {
                return;
            }
            ++seen[static_cast<int>(scan_sections(text, "user1", ScanDepth::sections, ScanPath::lines).result)];
        }
    }
    // The texts must reach every result, or the comparison proves little.
    EXPECT_GT(seen[0], 100u) << "certain";
    EXPECT_GT(seen[1], 20u) << "uncertain";
    EXPECT_GT(seen[2], 20u) << "refused";
}

TEST(SettingsScan, BlocksFindWhatTheLinesFindAtEveryEdge) {
    // One odd line moved byte by byte across two block edges, among key lines.
    for (const std::string odd : {"[user1]", "no equals", "=v", " k=1", "k=1 ", "k=1\\", "# c", "", "k=\x80"}) {
        for (size_t shift = 0; shift < 140; ++shift) {
            std::string text = long_line(shift + 2, 1) + "\n";
            text += "[user1]\nk=1\n" + odd + "\nk=2\n\n[user2]\nk=3\n";
            expect_same_scan(text, "'" + odd + "' after " + std::to_string(shift));
            expect_same_scan(text.substr(0, text.size() - 1), "'" + odd + "' after " + std::to_string(shift) +
                                                                  ", no last newline");
        }
    }
}

// The file read in pieces finds the sections the whole text shows, and
// keeps their text; it gives up only where the whole text must be read.
TEST(SettingsScan, PiecesOfTheFileFindWhatTheWholeTextFinds) {
    const std::vector<std::string> names = {"user1", "user2", "u", "absent"};
    std::mt19937 random(4711);
    size_t scanned = 0;
    for (size_t t = 0; t < 400; ++t) {
        const std::string text = generated_text(random, 40 + random() % 200, t % 2 == 0 ? 0 : 30);
        snmpusers::UniqueFd memory(::memfd_create("settings", MFD_CLOEXEC));
        ASSERT_TRUE(memory);
        ASSERT_EQ(::write(memory.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        const std::string path = "/proc/self/fd/" + std::to_string(memory.get());
        for (size_t piece_size : {64, 100, 300, 1030, 1 << 16}) {
            const std::string what = "text #" + std::to_string(t) + ", pieces of " + std::to_string(piece_size);
            snmpusers::ini::FilePieces pieces(piece_size);
            ASSERT_EQ(pieces.open(path.c_str()), snmpusers::ini::LoadStatus::loaded);
            bool read_failed = true;
            const auto in_pieces = scan_named_sections(pieces, names, read_failed);
            EXPECT_FALSE(read_failed) << what;
            const NamedSections whole = scan_named_sections(text, names);
            if (!in_pieces) {
                size_t longest = 0;
                for (size_t at = 0, next; at < text.size(); at = next + 1) {
                    next = std::min(text.find('\n', at), text.size());
                    longest = std::max(longest, next - at + 1);
                }
                EXPECT_TRUE(!ini_lines::is_plain_text(text) || longest > piece_size) << what;
                continue;
            }
            ++scanned;
            ASSERT_EQ(name_of(in_pieces->result), name_of(whole.result)) << what;
            for (size_t i = 0; i < names.size(); ++i) {
                EXPECT_EQ(regions_text(in_pieces->text, in_pieces->regions[i]), regions_text(text, whole.regions[i]))
                    << what << ", " << names[i];
            }
        }
    }
    EXPECT_GT(scanned, 600u);
}

}  // namespace
