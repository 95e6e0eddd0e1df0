// Column access for the compute operations: a frame's column gathered into one run, read in
// place block by block, and results wrapped as new one-column frames.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "compute/parallel.hpp"
#include "core/frame.hpp"

namespace tolmek {

// One column of a frame, read in place: the data bytes of the column in every block, in block
// order. Valid while the frame is neither changed nor freed.
struct ColumnRef {
  ColumnType dtype = ColumnType::Int64;
  std::uint64_t len = 0;  // the frame's row count
  std::vector<std::span<const std::uint8_t>> pieces;

  std::uint64_t byte_count() const;
  // The data as a run of 8-byte values (Int64, Float64, Date, Timestamp) or bytes (Boolean);
  // a piece whose length is not a multiple of the width contributes its whole values only.
  template <class T>
  Run<T> values() const {
    Run<T> run;
    for (std::span<const std::uint8_t> piece : pieces) {
      run.add({reinterpret_cast<const T*>(piece.data()), piece.size() / sizeof(T)});
    }
    return run;
  }
};

// The column as a reference to a column already held elsewhere (one piece).
ColumnRef column_ref(const ColumnData& column);

// Finds the first schema column named `name` (exact bytes) and refers to its data in every
// block. Errors: "Column '{}' not found"; a block holding fewer columns than the schema.
Result<ColumnRef> borrow_column(const Frame& frame, std::string_view name);

// Copies the column into one ColumnData: the data bytes of every block concatenated, no offsets,
// no nulls, len = the frame's row count, dtype from the schema. Errors as borrow_column.
Result<ColumnData> extract_flattened_column(const Frame& frame, std::string_view name);

// A contiguous copy of a borrowed column (as extract_flattened_column would give).
ColumnData flatten(const ColumnRef& column);

// A frame of one column and one block; a failure has already printed one line on standard error.
Result<Frame> frame_of_column(ColumnData column, std::string_view name);

// A frame holding the mask as the Boolean column "filter_mask"; failures as frame_of_column.
Result<Frame> frame_of_mask(MiVector<std::uint8_t> mask);

}  // namespace tolmek
