// SPDX-License-Identifier: Apache-2.0
#include "agent_views.hpp"

#include <algorithm>

#include "agent_tokens.hpp"
#include "diagnostics.hpp"
#include "paths.hpp"

namespace snmpusers::agent {
namespace {

// Measured with the real agent (tests/agent/FINDINGS.md, "What a read-write
// user could write"): with the whole tree as its views a read-write user
// could set 1,332 objects, among them the agent's own access rules, the
// interfaces and the routing switch. So the write view is a list.
constexpr std::string_view write_view_allowlist[] = {
    ".1.3.6.1.2.1.1.4",  // sysContact
    ".1.3.6.1.2.1.1.5",  // sysName
    ".1.3.6.1.2.1.1.6",  // sysLocation
    ".1.3.6.1.4.1",      // enterprises: where a controller's own MIB lives
};
// net-snmp's and UCD-SNMP's own subtrees of enterprises: the agent's
// modules, caches, debugging, logging and access tables, and UCD's
// thresholds and its "restart the agent" switch.
constexpr std::string_view write_view_holes[] = {
    ".1.3.6.1.4.1.8072",
    ".1.3.6.1.4.1.2021",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const std::vector<std::string_view>& read_view_exclusions() {
    static const std::vector<std::string_view> subtrees = {
        ".1.3.6.1.2.1.1.1",          // sysDescr: the firmware's description
        ".1.3.6.1.2.1.25.4.2",       // hrSWRunTable: processes, their paths and parameters
        ".1.3.6.1.6.3.12",           // SNMP-TARGET-MIB: where notifications go
        ".1.3.6.1.6.3.13",           // SNMP-NOTIFICATION-MIB
        ".1.3.6.1.6.3.15",           // SNMP-USER-BASED-SM-MIB: the users and their keys
        ".1.3.6.1.6.3.16",           // SNMP-VIEW-BASED-ACM-MIB: groups, access rows, views
        ".1.3.6.1.6.3.18",           // SNMP-COMMUNITY-MIB
        ".1.3.6.1.4.1.8072.1.2",     // nsModuleTable: the agent's registrations and their timeouts
        ".1.3.6.1.4.1.8072.1.3.2.2", // nsExtendConfigTable: the commands of extend lines
        ".1.3.6.1.4.1.8072.1.5",     // nsCacheObjects
        ".1.3.6.1.4.1.8072.1.7",     // nsConfiguration: debugging and logging
        ".1.3.6.1.4.1.8072.1.8",     // nsTransactionTable
        ".1.3.6.1.4.1.8072.1.9",     // nsVacm: net-snmp's own access table
    };
    return subtrees;
}

bool is_numeric_oid(std::string_view oid) {
    if (oid.size() < 2 || oid.size() > 512 || oid.front() != '.') {
        return false;
    }
    bool digit_before = false;
    for (char c : oid.substr(1)) {
        if (c == '.') {
            if (!digit_before) {
                return false;
            }
            digit_before = false;
        } else if (is_digit(c)) {
            digit_before = true;
        } else {
            return false;
        }
    }
    return digit_before;
}

bool lies_under(std::string_view oid, std::string_view subtree) {
    return oid.starts_with(subtree) && (oid.size() == subtree.size() || oid[subtree.size()] == '.');
}

namespace {

bool read_view_excludes(std::string_view oid) {
    for (std::string_view subtree : read_view_exclusions()) {
        if (lies_under(oid, subtree)) {
            return true;
        }
    }
    return false;
}

std::string view_line(std::string_view view, const char* kind, std::string_view subtree) {
    return "view " + std::string(view) + " " + kind + " " + std::string(subtree) + "\n";
}

// Whether the write view, as far as it goes, lets `oid` through: the agent
// decides by the longest subtree of the view that holds it.
bool write_view_holds(const SharedViews& views, std::string_view oid) {
    size_t longest = 0;
    bool included = false;
    for (const auto* list : {&views.write_included, &views.write_excluded}) {
        for (const std::string& subtree : *list) {
            if (lies_under(oid, subtree) && subtree.size() > longest) {
                longest = subtree.size();
                included = list == &views.write_included;
            }
        }
    }
    return included;
}

bool holds(const std::vector<std::string>& list, std::string_view oid) {
    return std::find(list.begin(), list.end(), oid) != list.end();
}

}  // namespace

SharedViews shared_views(const std::vector<std::string>& write_allow) {
    SharedViews views;
    views.write_included.assign(std::begin(write_view_allowlist), std::end(write_view_allowlist));
    views.write_excluded.assign(std::begin(write_view_holes), std::end(write_view_holes));
    for (const std::string& oid : write_allow) {
        if (read_view_excludes(oid)) {
            say_error("%s: views:write_allow %s lies in a subtree no user may read: ignored\n",
                      paths::library_settings, oid.c_str());
            continue;
        }
        if (!holds(views.write_included, oid)) {
            views.write_included.push_back(oid);
        }
        // The agent keeps one line per view and subtree.
        std::erase(views.write_excluded, oid);
    }
    // Every subtree the read view leaves out that the list would let
    // through is excluded again, however wide the widening.
    for (std::string_view subtree : read_view_exclusions()) {
        if (write_view_holds(views, subtree)) {
            views.write_excluded.emplace_back(subtree);
        }
    }

    views.text = std::string(shared_views_comment) + "\n";
    views.text += view_line(read_view_name, "included", ".1");
    for (std::string_view subtree : read_view_exclusions()) {
        views.text += view_line(read_view_name, "excluded", subtree);
    }
    for (const std::string& subtree : views.write_included) {
        views.text += view_line(write_view_name, "included", subtree);
    }
    for (const std::string& subtree : views.write_excluded) {
        views.text += view_line(write_view_name, "excluded", subtree);
    }
    return views;
}

bool is_library_view_line(const std::vector<Token>& tokens) {
    if (tokens.size() < 2 || !is_keyword(tokens[0], "view")) {
        return false;
    }
    const std::string& name = tokens[1].value;
    return name == read_view_name || name == write_view_name || name == older_view_name;
}

}  // namespace snmpusers::agent
