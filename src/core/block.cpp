/*
 * Row selection, range slicing and appending for column blocks, used by the Block methods and
 * exported as column-level helpers. slice_rows counts the kept mask bytes, lists the kept row
 * numbers once, and has each column gather them through column_gather_rows, which copies masks,
 * 8-byte values, boolean bytes or text with its offsets. slice_range clamps the range and copies
 * one contiguous run per column, and append_block joins columns one by one, rebasing offsets and
 * widening validity masks. Text columns keep 32-bit offsets with one more entry than rows, so
 * every path keeps that leading 0.
 */
#include "core/block.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace tolmek;

namespace tolmek {

namespace {

// Checked before any column is built, so a missing offsets vector fails the whole call instead of
// partway through; fixed-width columns always pass.
bool variable_columns_have_offsets(const Block& block) {
  return std::ranges::all_of(block.columns, [](const ColumnData& c) {
    return !is_variable(c.dtype) || c.offsets.has_value();
  });
}

// Short texts are moved as one fixed 16-byte copy, which is cheaper than a copy of exact size.
constexpr std::uint32_t kShortText = 16;

// Row numbers of the nonzero mask bytes, in order. Branch-free: every row number is written and
// only kept ones advance, so a random mask costs no mispredicted branches.
template <class Index>
MiVector<Index> kept_rows(std::span<const std::uint8_t> mask, std::uint64_t kept) {
  // One spare slot is needed because rows after the last kept one are still written at index kept.
  // For example, mask {1,0} writes rows[0]=0 and then rows[1]=1, and the resize drops that slot.
  // Mask {0,1,0,7,1} yields {1,3,4}.
  MiVector<Index> rows(kept + 1);
  std::size_t k = 0;
  for (std::size_t r = 0; r < mask.size(); ++r) {
    rows[k] = static_cast<Index>(r);
    k += mask[r] != 0;
  }
  rows.resize(kept);
  return rows;
}

template <class T, class Index>
void gather_values(const T* source, std::span<const Index> rows, T* out) {
  for (std::size_t k = 0; k < rows.size(); ++k) out[k] = source[rows[k]];
}

template <class Index>
Status gather_text(const ColumnData& column, std::span<const Index> rows, ColumnData& out) {
  const std::uint32_t* offsets = column.offsets->data();
  std::uint64_t bytes = 0;
  // The total is summed in 64 bits, so a sum past the 32-bit offset range is caught below instead
  // of wrapping.
  for (Index r : rows) bytes += offsets[r + 1] - offsets[r];
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    return fail(fmt::format("Text column of {} bytes exceeds the 4 GiB block limit", bytes));
  }
  out.data.resize(bytes + kShortText);  // room for the last fixed-size copy
  out.offsets.emplace(rows.size() + 1);
  std::uint32_t* out_offsets = out.offsets->data();
  out_offsets[0] = 0;
  const std::uint8_t* source = column.data.data();
  const std::uint64_t source_size = column.data.size();
  std::uint8_t* target = out.data.data();
  std::uint32_t cursor = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::uint32_t begin = offsets[rows[k]];
    const std::uint32_t size = offsets[rows[k] + 1] - begin;
    // The 16-byte copy is used only when the source still holds 16 bytes from begin. Extra bytes
    // land in the spare tail or are overwritten by the next row, because cursor advances only by
    // size.
    if (size <= kShortText && begin + std::uint64_t{kShortText} <= source_size) {
      std::memcpy(target + cursor, source + begin, kShortText);
    } else if (size != 0) {
      std::memcpy(target + cursor, source + begin, size);
    }
    cursor += size;
    out_offsets[k + 1] = cursor;
  }
  // Drops the kShortText spare, so data holds exactly the gathered text.
  out.data.resize(bytes);
  return {};
}

template <class Index>
Result<Block> slice_by_rows(const Block& block, std::span<const std::uint8_t> mask,
                            std::uint64_t kept) {
  const MiVector<Index> rows = kept_rows<Index>(mask, kept);
  Block out;
  out.names = block.names;
  out.columns.reserve(block.columns.size());
  for (const ColumnData& column : block.columns) {
    auto part = column_gather_rows<Index>(column, rows, true);
    if (!part) return fail(std::move(part.error()));
    out.columns.push_back(std::move(*part));
  }
  // With no columns the result has zero rows, whatever the mask kept.
  out.row_count = out.columns.empty() ? 0 : out.columns.front().len;
  return out;
}

}  // namespace

template <class Index>
Result<ColumnData> column_gather_rows(const ColumnData& column, std::span<const Index> rows,
                                      bool keep_nulls) {
  ColumnData out = ColumnData::empty(column.dtype);
  out.len = rows.size();
  // Without keep_nulls the result has no mask, so every gathered row reads as present.
  if (column.nulls && keep_nulls) {
    out.nulls.emplace(rows.size());
    gather_values(column.nulls->data(), rows, out.nulls->data());
  }
  if (is_variable(column.dtype)) {
    if (!column.offsets) return fail("Utf8/Json requires offsets");
    if (auto gathered = gather_text(column, rows, out); !gathered) return fail(gathered.error());
  } else if (column.dtype == ColumnType::Boolean) {
    out.data.resize(rows.size());
    gather_values(column.data.data(), rows, out.data.data());
  } else {
    // Every other type is moved as raw 8-byte words, so float bit patterns such as NaN payloads
    // and -0.0 are kept.
    out.data.resize(rows.size() * 8);
    gather_values(column.values<std::uint64_t>(), rows, out.values<std::uint64_t>());
  }
  return out;
}

// Explicit instantiations let other files call this template, whose body is only here, with 32- or
// 64-bit row numbers.
template Result<ColumnData> column_gather_rows<std::uint32_t>(const ColumnData&,
                                                              std::span<const std::uint32_t>, bool);
template Result<ColumnData> column_gather_rows<std::uint64_t>(const ColumnData&,
                                                              std::span<const std::uint64_t>, bool);

// Callers must keep start + n within len. Text offsets are rebased by subtracting a: offsets
// 0,2,5,9 with start 1 and n 2 give a=2 and offsets 0,3,7.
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
    for (std::uint64_t i = 0; i <= n; ++i) (*out.offsets)[i] = offsets[start + i] - a;
    return out;
  }
  const std::size_t width = column.dtype == ColumnType::Boolean ? 1 : 8;
  out.data.assign(column.data.begin() + start * width, column.data.begin() + (start + n) * width);
  return out;
}

void column_append(ColumnData& target, const ColumnData& other) {
  // A target without offsets gets the leading 0, so other's offsets can follow it.
  if (!target.offsets && other.offsets) target.offsets.emplace(1, 0u);
  target.reserve_like(other);
  // One side without a mask counts as all present, so the result keeps one byte a row.
  if (target.nulls || other.nulls) {
    if (!target.nulls) target.nulls.emplace(target.len, std::uint8_t{1});
    if (other.nulls) {
      target.nulls->insert(target.nulls->end(), other.nulls->begin(), other.nulls->end());
    } else {
      target.nulls->resize(target.nulls->size() + other.len, std::uint8_t{1});
    }
  }
  target.data.insert(target.data.end(), other.data.begin(), other.data.end());
  if (other.offsets && other.offsets->size() > 1) {
    // Other's leading 0 is skipped and its other entries are shifted by target's last offset:
    // 0,2,2,4 plus 0,1,3 gives 0,2,2,4,5,7.
    const std::uint32_t base = target.offsets->empty() ? 0 : target.offsets->back();
    for (std::size_t i = 1; i < other.offsets->size(); ++i) {
      target.offsets->push_back((*other.offsets)[i] + base);
    }
  }
  target.len += other.len;
}

}  // namespace tolmek

Result<Block> Block::slice_rows(std::span<const std::uint8_t> mask) const {
  if (mask.size() != row_count) return fail("Mask length mismatch in slice_rows");
  if (!variable_columns_have_offsets(*this)) return fail("Utf8/Json requires offsets");
  std::uint64_t kept = 0;
  for (std::uint8_t byte : mask) kept += byte != 0;
  // The kept row numbers are listed once and every column gathers them.
  if (mask.size() <= std::numeric_limits<std::uint32_t>::max()) {
    // 32-bit row numbers halve the size of the row list whenever the mask length fits.
    return slice_by_rows<std::uint32_t>(*this, mask, kept);
  }
  return slice_by_rows<std::uint64_t>(*this, mask, kept);
}

Result<Block> Block::slice_range(std::uint64_t start, std::uint64_t length) const {
  Block out;
  out.names = names;
  out.columns.reserve(columns.size());
  // A start at or past the end yields empty columns and zero rows, with no offsets check.
  if (start >= row_count) {
    for (const ColumnData& column : columns) out.columns.push_back(ColumnData::empty(column.dtype));
    return out;
  }
  if (!variable_columns_have_offsets(*this)) return fail("Offsets missing for variable type");
  // Because row_count - start is positive here, a length such as UINT64_MAX cannot overflow.
  const std::uint64_t n = std::min(length, row_count - start);
  for (const ColumnData& column : columns)
    out.columns.push_back(column_slice_range(column, start, n));
  out.row_count = n;
  return out;
}

Status Block::append_block(const Block& other) {
  // Only the column counts are compared, and this block's names stay as they are.
  if (columns.size() != other.columns.size()) return fail("Schema mismatch in append_block");
  for (std::size_t i = 0; i < columns.size(); ++i) column_append(columns[i], other.columns[i]);
  row_count += other.row_count;
  return {};
}
