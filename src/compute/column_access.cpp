/*
 * Lets the compute operations read a frame's column in place and wrap their results as new frames.
 * borrow_column finds the column's schema index and collects each block's data bytes in block
 * order as spans into the frame's storage. flatten copies those spans into one ColumnData, and
 * frame_of_mask reaches a frame through frame_of_column.
 */
#include "compute/column_access.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace tolmek {

std::uint64_t ColumnRef::byte_count() const {
  std::uint64_t total = 0;
  // flatten uses this total to size its buffer before copying.
  for (std::span<const std::uint8_t> piece : pieces) total += piece.size();
  return total;
}

ColumnRef column_ref(const ColumnData& column) {
  ColumnRef ref;
  ref.dtype = column.dtype;
  ref.len = column.len;
  // Empty data adds no piece, so values() sees an empty run.
  if (!column.data.empty()) ref.pieces.emplace_back(column.data.data(), column.data.size());
  return ref;
}

Result<ColumnRef> borrow_column(const Frame& frame, std::string_view name) {
  const Schema& schema = *frame.schema;
  const std::ptrdiff_t found = schema.index_of(name);
  // Besides an absent name, this rejects an index that has no matching entry in the type list.
  if (found < 0 || static_cast<std::size_t>(found) >= schema.column_types.size()) {
    return fail(fmt::format("Column '{}' not found", name));
  }
  const auto index = static_cast<std::size_t>(found);
  ColumnRef ref;
  ref.dtype = schema.column_types[index];
  // The length is the frame's row count, not a sum derived from the pieces.
  ref.len = frame.row_count;
  ref.pieces.reserve(frame.blocks.size());
  for (std::size_t b = 0; b < frame.blocks.size(); ++b) {
    const Block& block = frame.blocks[b];
    // Such a frame cannot be built through the exports (a column moved out by add_column
    // leaves its source only to be freed), but reading past the block would be unbounded.
    if (index >= block.columns.size()) {
      return fail(fmt::format("Column '{}' is missing from block {} ({} columns, schema has {})",
                              name, b, block.columns.size(), schema.column_count()));
    }
    const MiVector<std::uint8_t>& data = block.columns[index].data;
    // Blocks with no bytes add no piece, so an empty block never becomes a zero-length span.
    if (!data.empty()) ref.pieces.emplace_back(data.data(), data.size());
  }
  return ref;
}

ColumnData flatten(const ColumnRef& column) {
  ColumnData out = ColumnData::empty(column.dtype);
  out.data.resize(column.byte_count());
  std::uint8_t* cursor = out.data.data();
  // The cursor advances by each piece's size, so the pieces end up back to back in block order.
  for (std::span<const std::uint8_t> piece : column.pieces) {
    std::memcpy(cursor, piece.data(), piece.size());
    cursor += piece.size();
  }
  out.len = column.len;
  return out;
}

Result<ColumnData> extract_flattened_column(const Frame& frame, std::string_view name) {
  auto ref = borrow_column(frame, name);
  if (!ref) return fail(std::move(ref.error()));
  return flatten(*ref);
}

Result<Frame> frame_of_column(ColumnData column, std::string_view name) {
  Frame frame;
  frame.schema = make_schema(Schema::from_pairs({{std::string(name), column.dtype}}));
  Block block;
  block.row_count = column.len;
  block.names.emplace_back(name);
  block.columns.push_back(std::move(column));
  // append_block may reject the block; the failure is printed once here and then passed on to the
  // caller.
  if (auto appended = frame.append_block(std::move(block)); !appended) {
    std::fprintf(stderr, "[TolmeK Compute Error] Failed to wrap result: %s\n",
                 appended.error().c_str());
    return fail(std::move(appended.error()));
  }
  return frame;
}

Result<Frame> frame_of_mask(MiVector<std::uint8_t> mask) {
  ColumnData column = ColumnData::empty(ColumnType::Boolean);
  column.len = mask.size();
  column.data = std::move(mask);
  return frame_of_column(std::move(column), "filter_mask");
}

}  // namespace tolmek
