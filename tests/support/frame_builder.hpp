// Small builders for columns, blocks and frames in tests, and readers for their values.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capi/handles.hpp"
#include "tolmek.h"

namespace tolmek::fixtures {

// A frame handle from the C interface, freed when it goes out of scope.
using OwnedFrame = std::unique_ptr<HyperBlockManager, void (*)(HyperBlockManager*)>;
inline OwnedFrame own(HyperBlockManager* frame) { return OwnedFrame(frame, tolmek_free_manager); }

template <class T>
ColumnData fixed_column(ColumnType type, const std::vector<T>& values) {
  ColumnData column = ColumnData::empty(type);
  column.data.resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(column.data.data(), values.data(), column.data.size());
  column.len = values.size();
  return column;
}

inline ColumnData int_column(const std::vector<std::int64_t>& values) {
  return fixed_column(ColumnType::Int64, values);
}
inline ColumnData float_column(const std::vector<double>& values) {
  return fixed_column(ColumnType::Float64, values);
}
inline ColumnData bool_column(const std::vector<std::uint8_t>& values) {
  return fixed_column(ColumnType::Boolean, values);
}
inline ColumnData text_column(const std::vector<std::string>& values,
                              ColumnType type = ColumnType::Utf8) {
  ColumnData column = ColumnData::empty(type);
  column.offsets.emplace(1, 0u);
  for (const std::string& value : values) {
    column.data.insert(column.data.end(), value.begin(), value.end());
    column.offsets->push_back(static_cast<std::uint32_t>(column.data.size()));
  }
  column.len = values.size();
  return column;
}
inline ColumnData with_mask(ColumnData column, const std::vector<std::uint8_t>& mask) {
  column.nulls.emplace(mask.begin(), mask.end());
  return column;
}

inline Block make_block(std::vector<std::string> names, std::vector<ColumnData> columns) {
  Block block;
  block.row_count = columns.empty() ? 0 : columns.front().len;
  block.names = std::move(names);
  block.columns = std::move(columns);
  return block;
}

// A heap frame (as an export would return it) holding the blocks; the caller frees it.
inline HyperBlockManager* make_frame(std::vector<Block> blocks) {
  auto* frame = new HyperBlockManager();
  for (Block& block : blocks) {
    if (!frame->append_block(std::move(block))) {
      delete frame;
      return nullptr;
    }
  }
  return frame;
}

// A heap frame (the caller frees it) of the block's rows cut into blocks of the given sizes, in
// order (their sum at most the block's rows).
inline HyperBlockManager* frame_in_blocks(const Block& whole,
                                          const std::vector<std::uint64_t>& sizes) {
  std::vector<Block> blocks;
  std::uint64_t start = 0;
  for (std::uint64_t size : sizes) {
    blocks.push_back(*whole.slice_range(start, size));
    start += size;
  }
  return make_frame(std::move(blocks));
}

template <class T>
std::vector<T> values_of(const ColumnData& column) {
  std::vector<T> out(column.len);
  if (column.len) std::memcpy(out.data(), column.data.data(), column.len * sizeof(T));
  return out;
}
inline std::vector<std::string> texts_of(const ColumnData& column) {
  std::vector<std::string> out;
  for (std::uint64_t r = 0; r < column.len; ++r) out.emplace_back(column.text(r));
  return out;
}
inline std::vector<std::uint32_t> offsets_of(const ColumnData& column) {
  return column.offsets ? std::vector<std::uint32_t>(column.offsets->begin(), column.offsets->end())
                        : std::vector<std::uint32_t>{};
}
// Every Int64 value of a column across a frame's blocks, in order.
inline std::vector<std::int64_t> frame_ints(const Frame& frame, std::size_t column) {
  std::vector<std::int64_t> out;
  for (const Block& block : frame.blocks) {
    auto part = values_of<std::int64_t>(block.columns.at(column));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace tolmek::fixtures
