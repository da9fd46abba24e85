// SPDX-License-Identifier: Apache-2.0
// The users file's filters over any content and any name: the removals take
// out whole lines only, never a line that does not name the user, and an add
// after them still appends the user's block.
#include <strings.h>
#include <string>

#include "agent_views.hpp"
#include "fuzz_support.hpp"
#include "snmpusers.h"
#include "users_file_blocks.hpp"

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

// The lines the rewrite to the current form may take out, insert or
// rewrite: the views (of this build and of older ones), the comments that
// open them and the groups' access lines, and the group and access lines of
// the library's blocks.
bool is_form_line(const std::string& line) {
    if (line.rfind("# Views of every SNMP user", 0) == 0 || line.rfind("# Access of each group of SNMP users", 0) == 0) {
        return true;
    }
    const auto tokens = fuzz::agent_tokens(line);
    if (tokens.size() < 2) {
        return false;
    }
    auto keyword = [&](const char* word) { return strcasecmp(tokens[0].c_str(), word) == 0; };
    const std::string& second = tokens[1];
    return (keyword("view") && (second == "new_view" || second == "snmpusers_read" || second == "snmpusers_write")) ||
           ((keyword("group") || keyword("access")) &&
            (second.rfind("incremental", 0) == 0 || second == "snmpusers_disabled"));
}

// The other lines, without their line ends: a line the rewrite ends the
// text with may gain a newline.
std::vector<std::string> other_lines(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : fuzz::lines_of(text)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!is_form_line(line)) {
            out.push_back(std::move(line));
        }
    }
    return out;
}

// The rewrite is done in one pass (a second finds nothing left to do), puts
// the views at the head, and changes no line but the blocks' own.
void check_view_upgrade(std::string_view input) {
    const auto views = snmpusers::agent::shared_views();
    const snmpusers::agent::UserStates states{{"alice"}, {"bob"}};
    for (const auto* s : {static_cast<const snmpusers::agent::UserStates*>(nullptr), &states}) {
        const std::string once = snmpusers::agent::in_current_form(input, {views.text, s});
        if (snmpusers::agent::in_current_form(once, {views.text, s}) != once) {
            fuzz::fail("the rewrite to the current form is not done in one pass");
        }
        if (once.rfind(views.text, 0) != 0) {
            fuzz::fail("the views are not at the head of the users file");
        }
        if (other_lines(once) != other_lines(input)) {
            fuzz::fail("the rewrite to the current form changed more than block lines");
        }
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
