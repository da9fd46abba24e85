// SPDX-License-Identifier: Apache-2.0
// Hex text: the hex name of a user, hex digits to bytes, the engine ID.
#pragma once

#include <string>
#include <string_view>

namespace snmpusers {

// "0x" and two lower-case hex digits per byte: how the agent writes a name
// in its store when it does not write it in quotes.
std::string hex_name(std::string_view name);

}  // namespace snmpusers
