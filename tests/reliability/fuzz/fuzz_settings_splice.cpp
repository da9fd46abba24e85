// SPDX-License-Identifier: Apache-2.0
// The section splice against the whole-file path it replaces, on any settings
// text and any operation: where the splice is taken, iniparser reads from its
// result exactly the entries it reads from the whole-file result (both refuse
// alike), every line outside the user's sections is kept byte for byte, and a
// read gives the same answer and values.
#include <iniparser/dictionary.h>
#include <iniparser/iniparser.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "ini_adapter.hpp"
#include "settings_text.hpp"
#include "user_name.hpp"

using namespace snmpusers;
using namespace snmpusers::settings;

static int silent(const char*, ...) { return 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();                         // the name check's message
    iniparser_set_error_callback(silent);  // its complaints about the input
    return 0;
}

namespace {

// Every entry iniparser holds: sections (no value) and keys.
using Entries = std::map<std::string, std::optional<std::string>>;

Entries entries_of(std::string_view text) {
    ini::Dictionary d;
    if (ini::parse(text, d) != ini::LoadStatus::loaded) {
        fuzz::fail("a planned text that iniparser cannot read");
    }
    Entries out;
    for (ssize_t i = 0; i < d->size; ++i) {
        if (d->key[i] != nullptr) {
            out[d->key[i]] = d->val[i] != nullptr ? std::optional<std::string>(d->val[i]) : std::nullopt;
        }
    }
    return out;
}

std::string_view result_text(std::string_view current, const Edit& edit) {
    return edit.status == EditStatus::changed ? std::string_view(edit.text) : current;
}

bool succeeded(const Edit& e) { return e.status == EditStatus::changed || e.status == EditStatus::unchanged; }

// The text without the user's sections, as the scan finds them.
std::string rest_of(std::string_view text, const UserName& user) {
    SectionScan scan = scan_sections(text, user.view(), ScanDepth::round_trip);
    if (scan.result != ScanResult::certain) {
        fuzz::fail("the spliced text does not scan as certain");
    }
    std::string rest;
    size_t from = 0;
    for (const auto& r : scan.regions) {
        rest.append(text.substr(from, r.begin - from));
        from = r.end;
    }
    rest.append(text.substr(from));
    return rest;
}

void check_change(std::string_view current, const UserName& user, const Edit& whole, const Edit& spliced,
                  size_t most_sections_after) {
    if (spliced.status != whole.status && !(succeeded(spliced) && succeeded(whole))) {
        fuzz::fail("the splice and the whole file disagree about refusing");
    }
    if (!succeeded(spliced)) {
        return;
    }
    std::string_view after = result_text(current, spliced);
    if (entries_of(after) != entries_of(result_text(current, whole))) {
        fuzz::fail("iniparser reads other entries from the spliced text than from the whole file's");
    }
    std::string before_rest = rest_of(current, user);
    std::string after_rest = rest_of(after, user);
    if (after_rest != before_rest && after_rest != before_rest + "\n") {
        fuzz::fail("a line outside the user's sections changed");
    }
    if (scan_sections(after, user.view(), ScanDepth::round_trip).regions.size() > most_sections_after) {
        fuzz::fail("the user's section is not one after the change");
    }
}

// The bytes as the text itself, or each byte as one piece of INI: iniparser
// is not instrumented, so the fuzzer sees none of its branches, and pieces
// reach its odd cases (quotes, comments, continuations) far sooner.
std::string text_of(std::string_view input, bool from_pieces) {
    static const char* const pieces[] = {
        "\n", " ", "\t", "\r", "=", "[", "]", "\"", "'", "\\", ";", "#", ":", "\v", "\x80", "\xa0",
        "alice", "ALICE", "Alice ", "bob_1", "al", "a", "3", "snmpstatus", "SNMPAccess", "AUTHProtocol",
        "PrivProtocol", "note", "1", "0", "0x1f", "-7", "a b", "\n\n", "[alice]\n", "[bob_1]\n", "[ALICE ]\n",
        "[]\n", "[ ]\n", "[alice:x]\n", "SNMPStatus=1\n", "snmpstatus                     = 2\n", "k=\"v\"\n",
        "# c\n", "; c\n", "x = \" q \"\n", "x = ''\n", "x=y \\\n", "=1\n", "no equals\n", "] ; c", "\\ ;"};
    if (!from_pieces) {
        return std::string(input);
    }
    std::string text;
    for (unsigned char c : input) {
        text += pieces[c % (sizeof pieces / sizeof pieces[0])];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) {
        return 0;
    }
    unsigned operation = static_cast<unsigned char>(input[0]) % 3;
    bool from_pieces = (static_cast<unsigned char>(input[0]) & 0x80) != 0;
    input.remove_prefix(1);
    std::string name = fuzz::pick_name(input);
    auto user = UserName::check(name.c_str(), "fuzz");
    if (!user) {
        return 0;
    }
    uint32_t word = 0;
    for (int i = 0; i < 4 && !input.empty(); ++i) {
        word |= static_cast<uint32_t>(static_cast<unsigned char>(input[0])) << (8 * i);
        input.remove_prefix(1);
    }
    const std::string text = text_of(input, from_pieces);
    input = text;
    switch (operation) {
    case 0:
        if (auto spliced = splice::plan_write_user(input, *user, word)) {
            check_change(input, *user, whole_file::plan_write_user(input, *user, word), *spliced, 1);
        }
        break;
    case 1:
        if (auto spliced = splice::plan_remove_user(input, *user)) {
            check_change(input, *user, whole_file::plan_remove_user(input, *user), *spliced, 0);
        }
        break;
    default: {
        unsigned char by_splice[4] = {1, 2, 3, 4}, by_whole[4] = {1, 2, 3, 4};
        if (auto found = splice::read_user_from(input, *user, by_splice)) {
            if (*found != whole_file::read_user_from(input, *user, by_whole) ||
                std::memcmp(by_splice, by_whole, 4) != 0) {
                fuzz::fail("the splice reads the section otherwise than the whole file");
            }
        }
    }
    }
    return 0;
}
