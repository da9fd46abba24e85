// SPDX-License-Identifier: Apache-2.0
// Looks at the settings file in blocks of 64 bytes: where each block's
// newlines, '=' signs and the bytes that may give a line another meaning
// than a key's stand, one bit per byte, so that the scan can tell the key
// lines of a block from the rest with a few operations on whole words. The
// look is taken with AVX2 where the processor has it (chosen at run time),
// with SSE2 or byte by byte where not; every way gives the same masks.
// Internal to the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace snmpusers::settings::ini_lines {

// Bit i stands for the byte at the block's start + i; the bytes past the end
// of a short last block have no bit in any mask.
struct BlockMasks {
    uint64_t newlines;
    uint64_t stops;  // a '=' or a newline
    // ' ', '#', ';', '[', '=' or '\\': a line that starts or ends with one of
    // these may be something else than a plain key line.
    uint64_t marks;
};

// How many blocks one look takes at most.
inline constexpr size_t blocks_per_look = 16;

// Fills out[0..count) with the masks of the blocks from `at` on, count of
// them (at most blocks_per_look, the last may be short); false when one of
// their bytes is neither printable ASCII nor a newline, and then `out` says
// nothing.
using BlockLookFunction = bool (*)(std::string_view text, size_t at, size_t count, BlockMasks* out);

// The way blocks are looked at: the widest this processor has, or a named
// one (which the tests compare with each other).
enum class BlockLook { widest, portable, avx2 };

// Whether this processor can take the look named.
bool has_block_look(BlockLook look);
BlockLookFunction block_look(BlockLook look);

}  // namespace snmpusers::settings::ini_lines
