// SPDX-License-Identifier: Apache-2.0
// File helpers of the benchmarks, and the floor: the least any operation must
// do to the files it touches.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

std::optional<std::string> read_file(const std::string& path);

// Reads the whole file and throws the bytes away (the floor's read).
bool read_through(const std::string& path);

// The same all-or-nothing durable replace as the library's: a temporary file
// in the target's directory, one write, fsync, rename over the target,
// fsync of the directory.
bool durable_replace(const std::string& path, const std::string& content);

// Every file and directory under /conf and /var with its size, for checking
// that an operation left nothing behind.
std::string tree_listing();

struct Replacement {
    std::string path;
    std::string content;
};

// Reads each of `reads` once and replaces each of `writes` once.
bool floor_run(const std::vector<const char*>& reads, const std::vector<Replacement>& writes);

}  // namespace bench
