// SPDX-License-Identifier: Apache-2.0
// The agent's store over any content and any name: removing a user's lines
// takes out whole lines only and never a line without the name (quoted,
// bare or hex); the privacy switch changes nothing but the privacy
// identifier of the user's lines (and drops its lines without one, or with
// a key too short for the new protocol). A line the filters skip without
// tokenizing is one no recogniser takes for the user's. The user list reads
// every store user as foreign.
#include <string>
#include <vector>

#include "agent_tokens.hpp"
#include "fuzz_support.hpp"
#include "hex_text.hpp"
#include "line_filter.hpp"
#include "snmpusers.h"
#include "store_lines.hpp"
#include "user_mentions.hpp"
#include "users_file_lines.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::require_sandbox();
    fuzz::quiet();
    return 0;
}

namespace {

const char* store = "/conf/snmp/snmpd.conf";
// DES, AES-128, AES-192, AES-256 (and Reeder's two, which the switch
// recognises but never writes).
bool is_privacy_oid(const std::string& token) {
    for (const char* oid : {".1.3.6.1.6.3.10.1.2.2", ".1.3.6.1.6.3.10.1.2.4", ".1.3.6.1.4.1.14832.1.3",
                            ".1.3.6.1.4.1.14832.1.4", ".1.3.6.1.4.1.9.12.6.1.1", ".1.3.6.1.4.1.9.12.6.1.2"}) {
        if (token == oid) {
            return true;
        }
    }
    return false;
}

bool names_user(const std::string& line, const std::string& name, const std::string& hex) {
    if (line.find(name) != std::string::npos) {
        return true;
    }
    for (const auto& token : fuzz::agent_tokens(line)) {  // "a\lice" is alice to the agent
        if (token.find(name) != std::string::npos) {
            return true;
        }
    }
    // The hex name matches without regard to case, also where a backslash
    // splits its digits ("0x62\6f62" is 0x626f62 to the agent).
    auto lower = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        return out;
    };
    if (lower(line).find(hex.substr(2)) != std::string::npos) {
        return true;
    }
    for (const auto& token : fuzz::agent_tokens(line)) {
        if (lower(token).find(hex.substr(2)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// may_mention is a shortcut: where it says no, the full recognisers must too.
void check_skipped_lines(const std::vector<std::string>& lines, const std::string& name) {
    using namespace snmpusers;
    auto user = UserName::check(name.c_str(), "fuzz");
    if (!user) {
        return;
    }
    const std::string hex = hex_name(user->view());
    for (const auto& raw : lines) {
        std::string_view line = without_newline(raw);
        auto tokens = agent::tokenize(line);
        if (!agent::may_mention(line, *user, hex) && agent::is_store_line_of(tokens, *user)) {
            fuzz::fail("a store line of the user would be skipped");
        }
        if (!agent::may_mention(line, *user, {}) &&
            (agent::is_directive_of(tokens, *user) || agent::is_group_line_of(tokens, *user) ||
             agent::is_user_line_of(tokens, *user))) {
            fuzz::fail("a users-file line of the user would be skipped");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string name = fuzz::pick_name(input);
    int selector = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 6;
    const std::string hex = fuzz::hex_of(name);

    // The privacy switch: line for line, only the identifier may change.
    fuzz::write_file(store, input);
    auto before = fuzz::lines_of(input);
    check_skipped_lines(before, name);
    int r = ModUserSnmpdConf(name.c_str(), 1, selector);
    auto after = fuzz::lines_of(fuzz::read_file(store));
    if (r != 0 && r != -1) {
        fuzz::fail("result");
    }
    size_t j = 0;
    for (const auto& line : before) {
        if (j < after.size() && after[j] == line) {
            ++j;
            continue;
        }
        if (!names_user(line, name, hex)) {
            fuzz::fail("privacy switch changed or dropped a line without the user's name");
        }
        if (j < after.size()) {
            // Switched: as the agent reads them, the two lines differ in one
            // token, a privacy identifier in each.
            auto a = fuzz::agent_tokens(line), b = fuzz::agent_tokens(after[j]);
            size_t diff = 0;
            bool swapped = a.size() == b.size();
            for (size_t k = 0; swapped && k < a.size(); ++k) {
                if (a[k] != b[k]) {
                    ++diff;
                    swapped = is_privacy_oid(a[k]) && is_privacy_oid(b[k]);
                }
            }
            if (swapped && diff == 1) {
                ++j;
                continue;
            }
        }
        // Otherwise dropped: a line of the user without a privacy
        // identifier, or one whose key is too short for the new protocol.
    }
    if (j != after.size()) {
        fuzz::fail("privacy switch added lines");
    }

    // The removal: whole lines, and only lines that name the user.
    fuzz::write_file(store, input);
    r = DelUserFromSnmpdConf(name.c_str());
    after = fuzz::lines_of(fuzz::read_file(store));
    if (!fuzz::only_lines_removed(before, after)) {
        fuzz::fail("removal changed more than whole lines");
    }
    size_t gone = before.size() - after.size();
    size_t could_go = 0;
    for (const auto& line : before) {
        could_go += names_user(line, name, hex);
    }
    if (gone > could_go) {
        fuzz::fail("removal took a line without the user's name");
    }

    // The user list over a store alone: every user it names is foreign, no
    // record is left half filled, and the count is the same both ways.
    fuzz::write_file(store, input);
    uint32_t count = 0;
    if (SNMPListUsers(nullptr, 0, &count) != 0) {
        fuzz::fail("counting the users failed");
    }
    std::vector<SNMPUserRecord> users(count + 1);
    uint32_t listed = 0;
    if (SNMPListUsers(users.data(), count + 1, &listed) != 0 || listed != count) {
        fuzz::fail("the list and the count differ");
    }
    for (uint32_t i = 0; i < listed; ++i) {
        const auto& u = users[i];
        // (Whether the next apply drops it depends on a users file being there.)
        const uint32_t expected = SNMP_USER_IN_STORE | SNMP_USER_FOREIGN;
        const uint32_t ignored = SNMP_USER_NAME_CUT | SNMP_USER_NAME_ESCAPED | SNMP_USER_DROPPED_AT_APPLY;
        if ((u.flags & ~ignored) != expected || u.access != 0 ||
            u.reserved[0] != 0 || u.reserved[1] != 0 || u.reserved[2] != 0 ||
            u.name[sizeof u.name - 1] != '\0') {
            fuzz::fail("a store user listed with other records or a half-filled record");
        }
    }
    return 0;
}
