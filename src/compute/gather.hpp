// Rows of a frame gathered across its blocks into a new block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

// The first row number of every block of the frame, then the frame's row count (blocks + 1
// entries). Errors when the blocks do not add up to the frame's row count.
Result<std::vector<std::uint64_t>> block_starts(const Frame& frame);

// A block of the frame's columns holding the given rows (frame row numbers, each below the row
// count; a row may repeat) in that order; validity masks are gathered too. `starts` is
// block_starts(frame). Errors: a variable column without offsets, text beyond 4 GiB.
Result<Block> gather_frame_rows(const Frame& frame, std::span<const std::uint64_t> starts,
                                std::span<const std::uint64_t> rows);

}  // namespace tolmek
