// The frame: an ordered list of blocks under one shared, immutable schema.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/block.hpp"
#include "core/schema.hpp"

namespace tolmek {

// The C interface hands frames out as HyperBlockManager handles (see capi/handles.hpp).
struct Frame {
  std::vector<Block> blocks;
  SchemaRef schema = make_schema({});
  std::uint64_t row_count = 0;

  // Takes the block. The first block of a schema-less frame defines the schema; later blocks
  // must match it. On error the block is dropped and the frame is unchanged.
  Status append_block(Block block);
  // A new frame sharing this schema, holding rows start .. start + length clamped to the end.
  Result<Frame> slice_range(std::uint64_t start, std::uint64_t length) const;
  // Adds the single column of source under name. Moves the column out of source when the block
  // layouts match one to one (source may then only be freed); copies slices when source has one
  // block. A refused call changes neither frame.
  Status append_column_from(Frame& source, std::string_view name);

  // Column transforms in place, addressed by the first column of that name. A refused or failed
  // cast leaves the frame exactly as it was; rounding touches Float64 columns only; filling
  // replaces masked-out Float64 and Int64 values.
  Status cast_column(std::string_view name, ColumnType target);
  Status round_column(std::string_view name, std::int32_t decimals);
  Status fill_na(std::string_view name, double value);
};

// A frame of the given schema holding the blocks in order, or the error of the first that failed.
// Parallel operations make their output blocks apart and gather them here.
Result<Frame> frame_of_blocks(SchemaRef schema, std::vector<Result<Block>> blocks);

// The process-wide global frame and the mutex that guards it.
struct GlobalFrame {
  std::mutex mutex;
  Frame frame;
};

// The global frame, created empty on first use.
GlobalFrame& global_frame();

}  // namespace tolmek
