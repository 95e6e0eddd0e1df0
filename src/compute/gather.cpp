#include "compute/gather.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "compute/parallel.hpp"

namespace tolmek {

Result<std::vector<std::uint64_t>> block_starts(const Frame& frame) {
  std::vector<std::uint64_t> starts(frame.blocks.size() + 1, 0);
  for (std::size_t b = 0; b < frame.blocks.size(); ++b) {
    starts[b + 1] = starts[b] + frame.blocks[b].row_count;
  }
  if (starts.back() != frame.row_count) {
    return fail(fmt::format("blocks hold {} rows, frame has {}", starts.back(), frame.row_count));
  }
  return starts;
}

namespace {

// Where each wanted row lives: its block and its row within that block.
struct RowPlaces {
  std::vector<std::uint32_t> block;
  std::vector<std::uint64_t> row;
};

RowPlaces place_rows(std::span<const std::uint64_t> starts, std::span<const std::uint64_t> rows) {
  RowPlaces places;
  places.block.resize(rows.size());
  places.row.resize(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto b = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), rows[k]) - starts.begin() - 1);
    places.block[k] = static_cast<std::uint32_t>(b);
    places.row[k] = rows[k] - starts[b];
  }
  return places;
}

void gather_fixed(const Frame& frame, std::size_t c, const RowPlaces& at, std::size_t width,
                  ColumnData& out) {
  out.data.resize(at.row.size() * width);
  std::uint8_t* target = out.data.data();
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    const ColumnData& source = frame.blocks[at.block[k]].columns[c];
    std::memcpy(target + k * width, source.data.data() + at.row[k] * width, width);
  }
}

Status gather_variable(const Frame& frame, std::size_t c, const RowPlaces& at, ColumnData& out) {
  for (const Block& block : frame.blocks) {
    if (!block.columns[c].offsets) return fail("variable column without offsets");
  }
  std::uint64_t bytes = 0;
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    const auto& offsets = *frame.blocks[at.block[k]].columns[c].offsets;
    bytes += offsets[at.row[k] + 1] - offsets[at.row[k]];
  }
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    return fail(fmt::format("Text column of {} bytes exceeds the 4 GiB block limit", bytes));
  }
  out.data.resize(bytes);
  out.offsets.emplace(at.row.size() + 1);
  std::uint32_t* out_offsets = out.offsets->data();
  out_offsets[0] = 0;
  std::uint32_t cursor = 0;
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    const ColumnData& source = frame.blocks[at.block[k]].columns[c];
    const std::uint32_t begin = (*source.offsets)[at.row[k]];
    const std::uint32_t size = (*source.offsets)[at.row[k] + 1] - begin;
    if (size != 0) std::memcpy(out.data.data() + cursor, source.data.data() + begin, size);
    cursor += size;
    out_offsets[k + 1] = cursor;
  }
  return {};
}

void gather_validity(const Frame& frame, std::size_t c, const RowPlaces& at, ColumnData& out) {
  const bool any_mask = std::ranges::any_of(
      frame.blocks, [&](const Block& block) { return block.columns[c].nulls.has_value(); });
  if (!any_mask) return;
  out.nulls.emplace(at.row.size());
  for (std::size_t k = 0; k < at.row.size(); ++k) {
    (*out.nulls)[k] = frame.blocks[at.block[k]].columns[c].is_valid(at.row[k]) ? 1 : 0;
  }
}

}  // namespace

Result<Block> gather_frame_rows(const Frame& frame, std::span<const std::uint64_t> starts,
                                std::span<const std::uint64_t> rows) {
  const Schema& schema = *frame.schema;
  for (const Block& block : frame.blocks) {
    if (block.columns.size() < schema.column_count()) {
      return fail("Block holds fewer columns than the schema");
    }
  }
  const RowPlaces at = place_rows(starts, rows);
  Block out;
  out.names = schema.column_names;
  out.row_count = rows.size();
  // Columns are independent: each is gathered as its own piece of work.
  std::vector<Status> done(schema.column_count());
  out.columns.resize(schema.column_count());
  parallel_each(schema.column_count(), [&](std::size_t c) {
    ColumnData& column = out.columns[c];
    column = ColumnData::empty(schema.column_types[c]);
    column.len = rows.size();
    if (is_variable(column.dtype)) {
      done[c] = gather_variable(frame, c, at, column);
    } else {
      gather_fixed(frame, c, at, column.dtype == ColumnType::Boolean ? 1 : 8, column);
    }
    gather_validity(frame, c, at, column);
  });
  for (Status& status : done) {
    if (!status) return fail(std::move(status.error()));
  }
  return out;
}

}  // namespace tolmek
