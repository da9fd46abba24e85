// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: they run only inside a throwaway root (the
// library writes its fixed paths), and check with whole lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Stops the program unless it runs in the sandbox `run` makes.
void require_sandbox();

void write_file(const char* path, std::string_view content);
std::string read_file(const char* path);
std::vector<std::string> lines_of(std::string_view text);

// A user name: one of a few fixed ones, or taken from the input (which the
// library may refuse). Consumes bytes from the front of `data`.
std::string pick_name(std::string_view& data);
std::string hex_of(std::string_view name);

// True when `after` is `before` with some whole lines left out.
bool only_lines_removed(const std::vector<std::string>& before, const std::vector<std::string>& after);

// A line's tokens as the agent reads them (net-snmp's copy_nword: quotes,
// backslashes, '#' where a token would start ends the line).
std::vector<std::string> agent_tokens(std::string_view line);

// Silences the library's diagnostics.
void quiet();

[[noreturn]] void fail(const char* what);

}  // namespace fuzz
