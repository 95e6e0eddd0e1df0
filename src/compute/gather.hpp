// Rows of a frame gathered across its blocks into a new block.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "compute/parallel.hpp"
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

// A row reference names row `row` of piece `piece` of a list of source columns (a frame's
// blocks, say) as (piece << kRefPieceShift) | row; kMissingRef names no row and gathers a null.
inline constexpr unsigned kRefPieceShift = 40;
inline constexpr std::uint64_t kRefRowMask = (std::uint64_t{1} << kRefPieceShift) - 1;
inline constexpr std::uint64_t kMissingRef = ~std::uint64_t{0};

inline constexpr std::uint64_t row_ref(std::uint64_t piece, std::uint64_t row) {
  return (piece << kRefPieceShift) | row;
}

// A column of the given type holding, for each reference of `refs` in order, the value of the
// row it names, or for kMissingRef a null (zero, false or the empty text, mask byte 0). Every
// reference other than kMissingRef must name an existing row of a source of this type (variable
// sources with offsets). The column carries a validity mask when `any_missing` is set or some
// source has one; otherwise none. Rows are filled in parallel. Error: text beyond 4 GiB.
Result<ColumnData> gather_refs(ColumnType type, std::span<const ColumnData* const> sources,
                               const Run<std::uint64_t>& refs, bool any_missing);

}  // namespace tolmek
