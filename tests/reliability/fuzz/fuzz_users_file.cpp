// SPDX-License-Identifier: Apache-2.0
// The users file's filters over any content and any name: the removals take
// out whole lines only, never a line that does not name the user, and an add
// after them still appends the user's block.
#include <strings.h>
#include <string>

#include "agent_lines.hpp"
#include "fuzz_support.hpp"
#include "snmpusers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::require_sandbox();
    fuzz::quiet();
    return 0;
}

namespace {

const char* users = "/conf/snmp_users.conf";

// Lines that cannot be the user's: neither its name, nor a view or access
// line (the middle of an access block), nor a zero byte at the start (such
// lines are empty to the agent and dropped on purpose).
bool could_be_users(const std::string& line, const std::string& name) {
    std::string_view text = line;
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    for (const auto& token : fuzz::agent_tokens(line)) {  // "a\lice" is alice to the agent
        if (token.find(name) != std::string::npos) {
            return true;
        }
    }
    // The agent reads keywords in any case ("acCess" is an access line).
    auto starts_with_keyword = [&](std::string_view keyword) {
        return text.size() >= keyword.size() && strncasecmp(text.data(), keyword.data(), keyword.size()) == 0;
    };
    return line.find(name) != std::string::npos || line.empty() || line[0] == '\0' ||
           starts_with_keyword("view") || starts_with_keyword("access");
}
void check_kept(const std::vector<std::string>& before, const std::string& after_text, const std::string& name,
                const char* what) {
    auto after = fuzz::lines_of(after_text);
    if (!fuzz::only_lines_removed(before, after)) {
        fuzz::fail(what);
    }
    size_t kept = 0;
    for (const auto& line : before) {
        if (!could_be_users(line, name)) {
            ++kept;
        }
    }
    size_t still = 0;
    for (const auto& line : after) {
        if (!could_be_users(line, name)) {
            ++still;
        }
    }
    if (still != kept) {
        fuzz::fail("a line that does not name the user went");
    }
}

// The lines the upgrade may insert: exclusion lines of the view, and the
// group, view and access lines that make a lone user line a block.
bool is_insertable_line(const std::string& line) {
    return line.rfind("view new_view ", 0) == 0 || line.rfind("group incremental", 0) == 0 ||
           line.rfind("access incremental", 0) == 0;
}

size_t other_lines(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const auto& line : lines) {
        n += is_insertable_line(line) ? 0 : 1;
    }
    return n;
}

// Bringing older blocks up to date only ever inserts block lines, and a
// second pass finds nothing left to do.
void check_view_upgrade(std::string_view input) {
    const std::string once = snmpusers::agent::with_current_view_lines(input);
    if (snmpusers::agent::with_current_view_lines(once) != once) {
        fuzz::fail("the view upgrade is not done in one pass");
    }
    // The last line may gain the newline that an insertion after it needs.
    auto without_newlines = [](std::string_view text) {
        auto lines = fuzz::lines_of(text);
        for (auto& line : lines) {
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
        }
        return lines;
    };
    auto before = without_newlines(input), after = without_newlines(once);
    if (!fuzz::only_lines_removed(after, before) || other_lines(after) != other_lines(before)) {
        fuzz::fail("the view upgrade changed more than block lines");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_view_upgrade(input);
    std::string name = fuzz::pick_name(input);
    fuzz::write_file(users, input);
    fuzz::write_file("/conf/snmp/snmpd.conf", "engineBoots 1\n");
    auto before = fuzz::lines_of(input);

    int r = DelUserFromSnmpUserConf(name.c_str());
    std::string after = fuzz::read_file(users);
    check_kept(before, after, name, "DelUserFromSnmpUserConf changed more than whole lines");
    if (r != 0 && r != -1) {
        fuzz::fail("result");
    }

    before = fuzz::lines_of(after);
    removeCreateUserEntry(name.c_str());
    after = fuzz::read_file(users);
    check_kept(before, after, name, "removeCreateUserEntry changed more than whole lines");

    // A change without a password over what is left, then an add with one.
    before = fuzz::lines_of(after);
    if (AddSNMPUserPwd(name.c_str(), "", 1, 1, 1) == 0) {
        std::string text = fuzz::read_file(users);
        if (text.find("rwuser " + name + " ") == std::string::npos) {
            fuzz::fail("change without a password wrote no user line");
        }
    }
    // The password holds a ':', which no accepted name holds: whatever bytes
    // the name took, it cannot bring the password's text into the file, so
    // the text there came from the input's own lines or from a leak.
    const std::string password = "fuzz:pass1";
    if (AddSNMPUserPwd(name.c_str(), password.c_str(), 1, 1, 1) == 0) {
        // The SHA-1 master key of the password, never the password itself.
        const std::string key = "0xc169a80e863dfd59d3322eed274dc52448009d91";
        std::string text = fuzz::read_file(users);
        if (text.find("\ncreateUser " + name + " SHA -m " + key + " AES -m " + key + "\n") == std::string::npos) {
            fuzz::fail("add wrote no directive");
        }
        if (name.find(':') != std::string::npos) {
            fuzz::fail("a name with ':' was accepted");
        }
        if (text.find(password) != std::string::npos && input.find(password) == std::string_view::npos) {
            fuzz::fail("the password reached the users file");
        }
    }
    return 0;
}
