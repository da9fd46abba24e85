// SPDX-License-Identifier: Apache-2.0
#include "agent_views.hpp"

#include <algorithm>
#include <cstdint>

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
// thresholds and its "restart the agent" switch. A site may widen the
// write view to UCD's thresholds; never_open_subtrees keeps the rest shut.
constexpr std::string_view write_view_holes[] = {
    ".1.3.6.1.4.1.8072",
    ".1.3.6.1.4.1.2021",
};

constexpr size_t max_arcs = 128;  // the agent's MAX_OID_LEN

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Oid known(std::string_view text) { return parse_oid(text).arcs; }

std::vector<Oid> known_all(const std::vector<KnownSubtree>& subtrees) {
    std::vector<Oid> out;
    for (const KnownSubtree& subtree : subtrees) {
        out.push_back(known(subtree.oid));
    }
    return out;
}

}  // namespace

ParsedOid parse_oid(std::string_view text) {
    ParsedOid parsed;
    if (text.starts_with('.')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        parsed.refusal = "has no arc";
        return parsed;
    }
    for (;;) {
        const size_t dot = text.find('.');
        const std::string_view arc = text.substr(0, dot);
        if (arc.empty()) {
            parsed.refusal = "has an empty arc";
            break;
        }
        if (!std::all_of(arc.begin(), arc.end(), is_digit)) {
            parsed.refusal = "has a character that is not a digit";
            break;
        }
        if (arc.size() > 1 && arc.front() == '0') {
            parsed.refusal = "has an arc with a leading zero, which the agent reads as octal";
            break;
        }
        std::uint64_t value = 0;
        for (char c : arc) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > UINT32_MAX) {
                break;
            }
        }
        if (value > UINT32_MAX) {
            parsed.refusal = "has an arc above 4294967295";
            break;
        }
        if (parsed.arcs.size() == max_arcs) {
            parsed.refusal = "has more than 128 arcs";
            break;
        }
        parsed.arcs.push_back(static_cast<std::uint32_t>(value));
        if (dot == std::string_view::npos) {
            return parsed;
        }
        text.remove_prefix(dot + 1);
    }
    parsed.arcs.clear();
    return parsed;
}

std::string oid_text(const Oid& oid) {
    std::string text;
    for (std::uint32_t arc : oid) {
        text += '.';
        text += std::to_string(arc);
    }
    return text;
}

bool lies_under(const Oid& oid, const Oid& subtree) {
    return oid.size() >= subtree.size() && std::equal(subtree.begin(), subtree.end(), oid.begin());
}

const std::vector<KnownSubtree>& read_view_exclusions() {
    static const std::vector<KnownSubtree> subtrees = {
        {".1.3.6.1.2.1.1.1", "sysDescr: the firmware's description"},
        {".1.3.6.1.2.1.25.4.2", "hrSWRunTable: processes, their paths and parameters"},
        {".1.3.6.1.6.3.12", "SNMP-TARGET-MIB: where notifications go"},
        {".1.3.6.1.6.3.13", "SNMP-NOTIFICATION-MIB"},
        {".1.3.6.1.6.3.15", "SNMP-USER-BASED-SM-MIB: the users and their keys"},
        {".1.3.6.1.6.3.16", "SNMP-VIEW-BASED-ACM-MIB: groups, access rows, views"},
        {".1.3.6.1.6.3.18", "SNMP-COMMUNITY-MIB"},
        {".1.3.6.1.4.1.8072.1.2", "nsModuleTable: the agent's registrations and their timeouts"},
        {".1.3.6.1.4.1.8072.1.3.2.2", "nsExtendConfigTable: the commands of extend lines"},
        {".1.3.6.1.4.1.8072.1.5", "nsCacheObjects"},
        {".1.3.6.1.4.1.8072.1.7", "nsConfiguration: debugging and logging"},
        {".1.3.6.1.4.1.8072.1.8", "nsTransactionTable"},
        {".1.3.6.1.4.1.8072.1.9", "nsVacm: net-snmp's own access table"},
        {".1.3.6.1.4.1.2021.8", "UCD extTable: the commands of exec and sh lines"},
        {".1.3.6.1.4.1.2021.2.1.103", "UCD prErrFixCmd: the commands of procfix lines"},
    };
    return subtrees;
}

const std::vector<KnownSubtree>& never_open_subtrees() {
    static const std::vector<KnownSubtree> subtrees = {
        {".1.3.6.1.6.3.12", "SNMP-TARGET-MIB"},
        {".1.3.6.1.6.3.13", "SNMP-NOTIFICATION-MIB"},
        {".1.3.6.1.6.3.15", "SNMP-USER-BASED-SM-MIB"},
        {".1.3.6.1.6.3.16", "SNMP-VIEW-BASED-ACM-MIB"},
        {".1.3.6.1.6.3.18", "SNMP-COMMUNITY-MIB"},
        {".1.3.6.1.2.1.63", "DISMAN-SCHEDULE-MIB: SETs the agent makes itself, on a schedule"},
        {".1.3.6.1.2.1.88", "DISMAN-EVENT-MIB: SETs the agent makes itself when a trigger fires"},
        {".1.3.6.1.4.1.8072.1", "NET-SNMP-AGENT-MIB and its kin: modules, extend, dlmod, caches, "
                                "debugging, logging, transactions, nsVacm"},
        {".1.3.6.1.4.1.2021.2.1.102", "UCD prErrFix: runs the procfix command"},
        {".1.3.6.1.4.1.2021.8", "UCD extTable: exec and sh lines; extErrFix runs their fix command"},
        {".1.3.6.1.4.1.2021.13.14", "UCD-DLMOD-MIB: loads a shared object into the agent"},
        {".1.3.6.1.4.1.2021.14", "UCD-DEMO-MIB: ucdDemoResetKeys resets users' keys"},
        {".1.3.6.1.4.1.2021.100", "UCD version: clear cache, reread config, restart, save, debugging"},
    };
    return subtrees;
}

namespace {

const std::vector<Oid>& read_excluded() {
    static const std::vector<Oid> oids = known_all(read_view_exclusions());
    return oids;
}

const std::vector<Oid>& never_open() {
    static const std::vector<Oid> oids = known_all(never_open_subtrees());
    return oids;
}

bool any_holds(const std::vector<Oid>& subtrees, const Oid& oid) {
    return std::any_of(subtrees.begin(), subtrees.end(), [&](const Oid& subtree) { return lies_under(oid, subtree); });
}

std::string view_line(std::string_view view, const char* kind, std::string_view subtree) {
    return "view " + std::string(view) + " " + kind + " " + std::string(subtree) + "\n";
}

// Whether the write view, as far as it goes, lets `oid` through: the agent
// decides by the longest subtree of the view that holds it.
bool write_view_holds(const SharedViews& views, const Oid& oid) {
    size_t longest = 0;
    bool included = false;
    for (const auto* list : {&views.write_included, &views.write_excluded}) {
        for (const Oid& subtree : *list) {
            if (lies_under(oid, subtree) && subtree.size() > longest) {
                longest = subtree.size();
                included = list == &views.write_included;
            }
        }
    }
    return included;
}

bool holds(const std::vector<Oid>& list, const Oid& oid) {
    return std::find(list.begin(), list.end(), oid) != list.end();
}

// Why `oid` may not widen the write view; null when it may.
const char* closed_to_widening(const Oid& oid) {
    if (any_holds(read_excluded(), oid)) {
        return "lies in a subtree no user may read";
    }
    if (any_holds(never_open(), oid)) {
        return "lies in a subtree no widening opens";
    }
    return nullptr;
}

}  // namespace

SharedViews shared_views(const std::vector<Oid>& write_allow) {
    SharedViews views;
    for (std::string_view oid : write_view_allowlist) {
        views.write_included.push_back(known(oid));
    }
    for (std::string_view oid : write_view_holes) {
        views.write_excluded.push_back(known(oid));
    }
    for (const Oid& oid : write_allow) {
        if (const char* why = closed_to_widening(oid)) {
            say_notice_once("%s: views:write_allow %s %s: ignored\n", paths::library_settings, oid_text(oid).c_str(),
                            why);
            continue;
        }
        if (!holds(views.write_included, oid)) {
            views.write_included.push_back(oid);
        }
        // The agent keeps one line per view and subtree.
        std::erase(views.write_excluded, oid);
    }
    // Every subtree the read view leaves out or no widening opens that the
    // list would let through is excluded again, however wide the widening.
    for (const auto* closed : {&read_excluded(), &never_open()}) {
        for (const Oid& subtree : *closed) {
            if (write_view_holds(views, subtree)) {
                views.write_excluded.push_back(subtree);
            }
        }
    }

    views.text = std::string(shared_views_comment) + "\n";
    views.text += view_line(read_view_name, "included", ".1");
    for (const KnownSubtree& subtree : read_view_exclusions()) {
        views.text += view_line(read_view_name, "excluded", subtree.oid);
    }
    for (const Oid& subtree : views.write_included) {
        views.text += view_line(write_view_name, "included", oid_text(subtree));
    }
    for (const Oid& subtree : views.write_excluded) {
        views.text += view_line(write_view_name, "excluded", oid_text(subtree));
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
