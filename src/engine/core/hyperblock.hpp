// The frame: an ordered list of blocks under one shared, immutable schema.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/blocks.hpp"
#include "engine/core/schema.hpp"
#include "helper/result.hpp"

// The frame is the handle type of the C interface, hence declared outside the namespace with
// the name the public header uses.
struct HyperBlockManager {
  std::vector<tolmek::HyperBlock> blocks;
  tolmek::SchemaRef schema = tolmek::make_schema({});
  std::uint64_t row_count = 0;

  // Takes the block. The first block of a schema-less frame defines the schema; later blocks
  // must match it. On error the block is dropped and the frame is unchanged.
  tolmek::Status append_block(tolmek::HyperBlock block);
  // A new frame sharing this schema, holding rows start .. start + length clamped to the end.
  tolmek::Result<HyperBlockManager> slice_range(std::uint64_t start, std::uint64_t length) const;
  // Adds the single column of source under name. Moves the column out of source when the block
  // layouts match one to one (source may then only be freed); copies slices when source has one
  // block. A refused call changes neither frame.
  tolmek::Status append_column_from_manager(HyperBlockManager& source, std::string_view name);

  // Column transforms in place, addressed by the first column of that name. A refused or failed
  // cast leaves the frame exactly as it was; rounding touches Float64 columns only; filling
  // replaces masked-out Float64 and Int64 values.
  tolmek::Status cast_column(std::string_view name, tolmek::HyperType target);
  tolmek::Status round_column(std::string_view name, std::int32_t decimals);
  tolmek::Status fill_na(std::string_view name, double value);
};

namespace tolmek {

using HyperBlockManager = ::HyperBlockManager;

// The process-wide global frame and the mutex that guards it.
struct GlobalManager {
  std::mutex mutex;
  HyperBlockManager frame;
};

// GLOBAL_MANAGER, created empty on first use.
GlobalManager& GLOBAL_MANAGER();

}  // namespace tolmek
