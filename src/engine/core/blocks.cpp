/*
 * Selects, slices and joins the rows of a block column by column. slice_rows counts the rows a
 * byte mask keeps and gathers each column into buffers of that size. slice_range copies one
 * contiguous window and rebases text offsets to 0. append_block concatenates the columns pair by
 * pair. Both slicing paths first check that every Utf8 and Json column has offsets, because they
 * read offsets without checking.
 */
#include "engine/core/blocks.hpp"

#include <algorithm>
#include <cstring>

using namespace tolmek;

namespace tolmek {

namespace {

bool variable_columns_have_offsets(const HyperBlock& block) {
  return std::ranges::all_of(block.columns, [](const ColumnData& c) {
    return !is_variable(c.dtype) || c.offsets.has_value();
  });
}

// out needs one slot beyond the kept rows, because a row is always written at the cursor and a
// trailing dropped row lands there. With mask {1, 0}, row 0 fills slot 0 and row 1 is written to
// slot 1, which the caller then trims.
template <std::size_t Width>
void gather_fixed(const std::uint8_t* source, std::span<const std::uint8_t> mask,
                  std::uint8_t* out) {
  for (std::size_t r = 0; r < mask.size(); ++r) {
    std::memcpy(out, source + r * Width, Width);
    out += mask[r] != 0 ? Width : 0;  // branch-free: write always, advance on keep
  }
}

}  // namespace

ColumnData column_slice_rows(const ColumnData& column, std::span<const std::uint8_t> mask,
                             std::uint64_t kept) {
  ColumnData out = ColumnData::empty(column.dtype);
  out.len = kept;
  if (column.nulls) {
    out.nulls.emplace();
    // One spare byte is needed for the same reason, and it is trimmed right after.
    out.nulls->resize(kept + 1);
    gather_fixed<1>(column.nulls->data(), mask, out.nulls->data());
    out.nulls->resize(kept);
  }
  if (is_variable(column.dtype)) {
    const auto& offsets = *column.offsets;
    out.offsets.emplace();
    out.offsets->reserve(kept + 1);
    out.offsets->push_back(0);
    std::uint64_t bytes = 0;
    // The first pass sums the kept bytes so data is sized once; the second pass copies the bytes
    // and records each end offset.
    for (std::size_t r = 0; r < mask.size(); ++r) {
      if (mask[r] != 0) bytes += offsets[r + 1] - offsets[r];
    }
    out.data.resize(bytes);
    std::uint32_t cursor = 0;
    for (std::size_t r = 0; r < mask.size(); ++r) {
      if (mask[r] == 0) continue;
      const std::uint32_t size = offsets[r + 1] - offsets[r];
      if (size != 0) std::memcpy(out.data.data() + cursor, column.data.data() + offsets[r], size);
      cursor += size;
      out.offsets->push_back(cursor);
    }
    return out;
  }
  // Boolean takes 1 byte a row; every other fixed type takes 8.
  const std::size_t width = column.dtype == HyperType::Boolean ? 1 : 8;
  // One spare slot: the branch-free gather writes the current row before deciding to keep it.
  out.data.resize((kept + 1) * width);
  if (width == 1) {
    gather_fixed<1>(column.data.data(), mask, out.data.data());
  } else {
    gather_fixed<8>(column.data.data(), mask, out.data.data());
  }
  out.data.resize(kept * width);
  return out;
}

ColumnData column_slice_range(const ColumnData& column, std::uint64_t start, std::uint64_t n) {
  ColumnData out = ColumnData::empty(column.dtype);
  out.len = n;
  if (column.nulls) {
    out.nulls.emplace(column.nulls->begin() + start, column.nulls->begin() + start + n);
  }
  if (is_variable(column.dtype)) {
    const auto& offsets = *column.offsets;
    const std::uint32_t a = offsets[start], b = offsets[start + n];
    out.data.assign(column.data.begin() + a, column.data.begin() + b);
    out.offsets.emplace(n + 1);
    // The offsets are rebased to start at 0. Offsets {0, 3, 5, 9} with start 1 and n 2 give a = 3,
    // b = 9 and new offsets {0, 2, 6}.
    for (std::uint64_t i = 0; i <= n; ++i) (*out.offsets)[i] = offsets[start + i] - a;
    return out;
  }
  const std::size_t width = column.dtype == HyperType::Boolean ? 1 : 8;
  out.data.assign(column.data.begin() + start * width, column.data.begin() + (start + n) * width);
  return out;
}

void column_append(ColumnData& target, const ColumnData& other) {
  // A target without offsets gets the leading 0, so the offsets from other can be shifted onto it.
  if (!target.offsets && other.offsets) target.offsets.emplace(1, 0u);
  target.reserve_like(other);
  // One side without a mask counts as all present, so the result keeps one byte a row.
  if (target.nulls || other.nulls) {
    // For example, a 2-row target without a mask and other with mask {0} give {1, 1, 0}.
    if (!target.nulls) target.nulls.emplace(target.len, std::uint8_t{1});
    if (other.nulls) {
      target.nulls->insert(target.nulls->end(), other.nulls->begin(), other.nulls->end());
    } else {
      target.nulls->resize(target.nulls->size() + other.len, std::uint8_t{1});
    }
  }
  target.data.insert(target.data.end(), other.data.begin(), other.data.end());
  if (other.offsets && other.offsets->size() > 1) {
    // The offsets from other, after its leading 0, are shifted by the end of target's bytes.
    const std::uint32_t base = target.offsets->empty() ? 0 : target.offsets->back();
    for (std::size_t i = 1; i < other.offsets->size(); ++i) {
      target.offsets->push_back((*other.offsets)[i] + base);
    }
  }
  target.len += other.len;
}

}  // namespace tolmek

Result<HyperBlock> HyperBlock::slice_rows(std::span<const std::uint8_t> mask) const {
  if (mask.size() != row_count) return fail("Mask length mismatch in slice_rows");
  if (!variable_columns_have_offsets(*this)) return fail("Utf8/Json requires offsets");
  std::uint64_t kept = 0;
  for (std::uint8_t byte : mask) kept += byte != 0;
  HyperBlock out;
  out.names = names;
  out.columns.reserve(columns.size());
  for (const ColumnData& column : columns) out.columns.push_back(column_slice_rows(column, mask, kept));
  // Every column ends up with kept rows, so the first column's len is the row count; a block with
  // no columns gives 0.
  out.row_count = out.columns.empty() ? 0 : out.columns.front().len;
  return out;
}

Result<HyperBlock> HyperBlock::slice_range(std::uint64_t start, std::uint64_t length) const {
  HyperBlock out;
  out.names = names;
  out.columns.reserve(columns.size());
  // A start at or past the end gives empty columns and 0 rows, without checking offsets.
  if (start >= row_count) {
    for (const ColumnData& column : columns) out.columns.push_back(ColumnData::empty(column.dtype));
    return out;
  }
  if (!variable_columns_have_offsets(*this)) return fail("Offsets missing for variable type");
  const std::uint64_t n = std::min(length, row_count - start);
  for (const ColumnData& column : columns) out.columns.push_back(column_slice_range(column, start, n));
  out.row_count = n;
  return out;
}

Status HyperBlock::append_block(const HyperBlock& other) {
  // Only the column counts are compared; names and types are not checked here.
  if (columns.size() != other.columns.size()) return fail("Schema mismatch in append_block");
  for (std::size_t i = 0; i < columns.size(); ++i) column_append(columns[i], other.columns[i]);
  row_count += other.row_count;
  return {};
}
