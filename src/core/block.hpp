// A block: a run of rows held as one column per name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/types.hpp"

namespace tolmek {

// The C interface hands blocks out as HyperBlock handles (see capi/handles.hpp).
struct Block {
  std::vector<ColumnData> columns;  // schema order
  std::vector<std::string> names;   // one per column
  std::uint64_t row_count = 0;

  // A new block with the rows whose mask byte is nonzero (mask length must be row_count).
  Result<Block> slice_rows(std::span<const std::uint8_t> mask) const;
  // A new block with rows start .. start + length, clamped to the block's end.
  Result<Block> slice_range(std::uint64_t start, std::uint64_t length) const;
  // Appends other's rows, column by column; on error nothing changes.
  Status append_block(const Block& other);
};

// Column-level pieces of the block operations, reused by frames and kernels.
// The given rows of the column (each below its len), in that order; a row may appear more than
// once. The validity mask is gathered too when keep_nulls is set. Errors: a variable column
// without offsets, text beyond the 4 GiB limit of 32-bit offsets.
template <class Index>
Result<ColumnData> column_gather_rows(const ColumnData& column, std::span<const Index> rows,
                                      bool keep_nulls);
ColumnData column_slice_range(const ColumnData& column, std::uint64_t start, std::uint64_t n);
void column_append(ColumnData& target, const ColumnData& other);

}  // namespace tolmek
