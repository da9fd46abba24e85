// SPDX-License-Identifier: Apache-2.0
// The two views every user's access line names, defined once at the head of
// the users file: what a user may read (the whole tree minus what no SNMP
// user may see) and what a read-write user may write (a list of subtrees,
// closed by default to everything else).
#pragma once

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

// The subtrees the read view leaves out of the whole tree.
const std::vector<std::string_view>& read_view_exclusions();

// A numeric OID as the view lines take it (".1.3.6.1.4.1.99"), with its
// leading dot; false for anything else (a name, an empty sub-identifier, a
// line break: text from a settings file never reaches the users file
// unchecked).
bool is_numeric_oid(std::string_view oid);
// Whether `oid` is `subtree` or lies under it.
bool lies_under(std::string_view oid, std::string_view subtree);

struct SharedViews {
    std::vector<std::string> write_included;  // the allowlist
    std::vector<std::string> write_excluded;  // holes in it
    std::string text;                         // the section's lines, comment first
};

// The views as this build writes them, the write view widened by
// `write_allow` (numeric OIDs; the library's setting "views:write_allow").
// An OID that lies under a subtree the read view excludes is ignored with
// one line on standard error, and every such subtree that the widened list
// would let through is excluded from the write view again: no widening
// writes what no user may read.
SharedViews shared_views(const std::vector<std::string>& write_allow = {});

// Whether a view line names one of the views above or the older builds' one:
// the lines the users file's rewrite takes out wherever they are.
bool is_library_view_line(const std::vector<Token>& tokens);

}  // namespace snmpusers::agent
