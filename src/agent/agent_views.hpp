// SPDX-License-Identifier: Apache-2.0
// The two views every user's access line names, defined once at the head of
// the users file: what a user may read (the whole tree minus what no SNMP
// user may see) and what a read-write user may write (a list of subtrees,
// closed by default to everything else).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tokens.hpp"

namespace snmpusers::agent {

inline constexpr std::string_view read_view_name = "snmpusers_read";
inline constexpr std::string_view write_view_name = "snmpusers_write";
// The view name of older builds, whose lines every block repeated.
inline constexpr std::string_view older_view_name = "new_view";

// The comment line that opens the shared views, so that an operator who
// reads the file knows whose lines they are.
inline constexpr std::string_view shared_views_comment =
    "# Views of every SNMP user below, written by libsnmpusers: they belong to no user.";

// A numeric OID as the agent reads one: its arcs, each 0 to 2^32-1.
using Oid = std::vector<std::uint32_t>;

// An OID of the library's settings read as numbers. The agent reads an arc
// with a leading zero as octal (".1.3.6.1.6.3.017" is .1.3.6.1.6.3.15), so
// text is never compared as text: a leading zero, an empty arc, a character
// that is not a digit, an arc above 2^32-1 and more than 128 arcs are
// refused, and `refusal` says which. The leading dot may be left out.
struct ParsedOid {
    Oid arcs;
    const char* refusal = nullptr;  // null when arcs holds the OID
};
ParsedOid parse_oid(std::string_view text);
// ".1.3.6.1.4.1.99", as the view lines take it.
std::string oid_text(const Oid& oid);
// Whether `oid` is `subtree` or lies under it.
bool lies_under(const Oid& oid, const Oid& subtree);

// A fixed subtree of the views and what it is.
struct KnownSubtree {
    std::string_view oid;
    std::string_view what;
};
// The subtrees the read view leaves out of the whole tree.
const std::vector<KnownSubtree>& read_view_exclusions();
// The subtrees no widening of the write view opens: the agent's user,
// access, notification, target and community tables, and every object
// through which it loads code, runs a command, sets objects on its own or
// changes how it runs.
const std::vector<KnownSubtree>& never_open_subtrees();

struct SharedViews {
    std::vector<Oid> write_included;  // the allowlist
    std::vector<Oid> write_excluded;  // holes in it
    std::string text;                 // the section's lines, comment first
};

// The views as this build writes them, the write view widened by
// `write_allow` (the library's setting "views:write_allow"). An OID in a
// subtree the read view excludes or no widening opens is ignored with one
// line on standard error, and every such subtree that the widened list
// would let through is excluded from the write view again: no widening
// writes what no user may read, nor the agent's own controls.
SharedViews shared_views(const std::vector<Oid>& write_allow = {});

// Whether a view line names one of the views above or the older builds' one:
// the lines the users file's rewrite takes out wherever they are.
bool is_library_view_line(const std::vector<Token>& tokens);

}  // namespace snmpusers::agent
