/*
 * Converts, rounds and fills the values of one named column in place across the blocks of a frame.
 * The Frame methods find the column with find_column and hand each block's ColumnData to the
 * kernels. cast_column checks cast_admitted, then runs convert_column, which writes 8-byte results
 * through convert_fixed and parses text through convert_text. round_column uses round_values and
 * fill_na uses kernel_fill_nulls. Rounding and filling skip blocks that lack the column, while a
 * cast fails on them.
 */
#include "core/transforms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/number_parse.hpp"
#include "common/saturating.hpp"
#include "common/utf8_text.hpp"
#include "common/whitespace.hpp"
#include "core/column_slots.hpp"
#include "core/frame.hpp"

namespace tolmek {

namespace {

std::string_view type_text(ColumnType type) { return type_name(type); }

}  // namespace

std::optional<std::int64_t> parse_int64_text(std::string_view text) {
  return parse_integer_text<std::int64_t>(trim_whitespace(text));
}

std::optional<double> parse_float64_text(std::string_view text) {
  double value = 0.0;
  if (!parse_decimal_float(trim_whitespace(text), value)) return std::nullopt;
  // A cast gives the one quiet NaN, whatever sign the text wrote before "nan".
  return std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

bool cast_admitted(ColumnType from, ColumnType to) {
  using T = ColumnType;
  // Any Utf8 or Json source is admitted here, but only convert_column decides whether the pair has
  // a conversion, so an admitted pair such as Boolean to Int64 can still fail once a block holds
  // the column.
  if (from == to || from == T::Utf8 || from == T::Json) return true;
  switch (from) {
    case T::Int64: return to == T::Float64 || to == T::Boolean;
    case T::Float64: return to == T::Int64 || to == T::Boolean;
    case T::Boolean: return to == T::Int64 || to == T::Float64;
    case T::Date: return to == T::Timestamp;
    case T::Timestamp: return to == T::Date;
    default: return false;
  }
}

namespace {

// Out must be 8 bytes wide, since each row is written as 8 bytes at r * 8. Offsets are not carried
// over, and the mask is copied unchanged, so null rows still get a converted value in their slot.
template <class Out, class Convert>
ColumnData convert_fixed(const ColumnData& column, ColumnType target, std::uint64_t rows,
                         Convert convert) {
  ColumnData out = ColumnData::empty(target);
  out.data.resize(rows * 8);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const Out value = convert(r);
    std::memcpy(out.data.data() + r * 8, &value, 8);
  }
  out.nulls = column.nulls;
  out.len = rows;
  return out;
}

Result<ColumnData> convert_text(const ColumnData& column, ColumnType target, std::uint64_t rows) {
  // An empty column may have been made without offsets; it has nothing to convert.
  if (!column.offsets && rows > 0) return fail("Utf8 column missing offsets");
  // Every slot is checked before any parsing, so a bad offset fails the whole column before any
  // output is built.
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (text_slot(column, r).state != SlotState::Ok) {
      return fail(fmt::format("Utf8 column offsets do not cover row {}", r));
    }
  }
  // Text that is not valid UTF-8 converts like any other unreadable text.
  const auto valid_text = [&](std::uint64_t r) {
    const std::string_view bytes = text_slot(column, r).bytes;
    return is_valid_utf8(bytes) ? bytes : std::string_view();
  };
  if (target == ColumnType::Int64) {
    return convert_fixed<std::int64_t>(column, target, rows, [&](std::uint64_t r) {
      // Text that does not parse, including empty text and integers past the range, becomes 0;
      // "4.5" gives 0 here but 4.5 as Float64.
      return parse_int64_text(valid_text(r)).value_or(0);
    });
  }
  return convert_fixed<double>(column, target, rows, [&](std::uint64_t r) {
    return parse_float64_text(valid_text(r)).value_or(0.0);
  });
}

}  // namespace

Result<ColumnData> convert_column(const ColumnData& column, ColumnType target, std::uint64_t rows) {
  const ColumnType source = column.dtype;
  const bool numeric = source == ColumnType::Int64 || source == ColumnType::Float64;
  const bool from_text =
      source == ColumnType::Utf8 && (target == ColumnType::Int64 || target == ColumnType::Float64);
  // Only Int64 to Float64, Float64 to Int64, and Utf8 to either number have a path; every other
  // pair is refused, equal types included.
  if (!(numeric && (target == ColumnType::Int64 || target == ColumnType::Float64) &&
        source != target) &&
      !from_text) {
    return fail(
        fmt::format("Unimplemented cast path: {} -> {}", type_text(source), type_text(target)));
  }
  if (column.nulls && column.nulls->size() < rows) {
    return fail(
        fmt::format("Validity mask holds {} rows for a block of {}", column.nulls->size(), rows));
  }
  if (from_text) return convert_text(column, target, rows);
  if (column.data.size() / 8 < rows) {
    return fail(
        fmt::format("Column data holds {} rows for a block of {}", column.data.size() / 8, rows));
  }
  if (source == ColumnType::Int64) {
    return convert_fixed<double>(column, target, rows, [&](std::uint64_t r) {
      return static_cast<double>(*fixed_slot<std::int64_t>(column, r));
    });
  }
  return convert_fixed<std::int64_t>(column, target, rows, [&](std::uint64_t r) {
    // Doubles become integers through saturating_i64, so 2.9 gives 2, 1e19 gives the Int64 maximum
    // and NaN gives 0.
    return saturating_i64(*fixed_slot<double>(column, r));
  });
}

namespace {

// 10^decimals by square-and-multiply on doubles; a negative power is 1 over the positive one.
double power_of_ten(std::int32_t decimals) {
  // Widening to int64 before negating keeps INT32_MIN from overflowing. For decimals 5, n is 101
  // in binary: result takes 10 and then 10^4, giving 10^5.
  std::uint64_t n = decimals < 0 ? -static_cast<std::int64_t>(decimals) : decimals;
  double result = 1.0, base = 10.0;
  for (; n > 0; n >>= 1) {
    if (n & 1) result *= base;
    base *= base;
  }
  // A power too large for a double becomes infinity, and for negative decimals its reciprocal is
  // then 0.
  return decimals < 0 ? 1.0 / result : result;
}

}  // namespace

void round_values(ColumnData& column, std::int32_t decimals) {
  if (column.dtype != ColumnType::Float64) return;
  const double factor = power_of_ten(decimals);
  // Beyond 2^52 a double has no fractional digits left, so scaling there cannot round anything.
  constexpr double kNoFraction = 4503599627370496.0;
  const std::uint64_t rows = std::min<std::uint64_t>(column.len, column.data.size() / 8);
  std::uint8_t* data = column.data.data();
  for (std::uint64_t r = 0; r < rows; ++r) {
    double v;
    std::memcpy(&v, data + r * 8, 8);
    if (!std::isfinite(v)) continue;
    const double scaled = v * factor;
    if (factor == 0.0) {
      v = std::copysign(0.0, v);  // every double is nearer to 0 than to a multiple of 10^309
    } else if (std::fabs(scaled) < kNoFraction) {
      // std::round sends halves away from zero: 0.125 at 2 decimals scales to 12.5, rounds to 13
      // and gives 0.13.
      v = std::round(scaled) / factor;
    }
    std::memcpy(data + r * 8, &v, 8);
  }
}

void kernel_fill_nulls(ColumnData& column, double value) {
  if (!column.nulls) return;
  if (column.dtype != ColumnType::Float64 && column.dtype != ColumnType::Int64) return;
  auto& mask = *column.nulls;
  const std::uint64_t rows =
      std::min<std::uint64_t>({column.len, mask.size(), column.data.size() / 8});
  // The Int64 value is converted once for all rows, with saturation: 7.9 gives 7 and 1e300 gives
  // the Int64 maximum.
  const std::int64_t integer = saturating_i64(value);
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (mask[r] != 0) continue;
    if (column.dtype == ColumnType::Float64) {
      std::memcpy(column.data.data() + r * 8, &value, 8);
    } else {
      std::memcpy(column.data.data() + r * 8, &integer, 8);
    }
    mask[r] = 1;
  }
}

}  // namespace tolmek

namespace {

using namespace tolmek;

Result<std::size_t> find_column(const Schema& schema, std::string_view name) {
  const std::ptrdiff_t i = schema.index_of(name);
  // The index is also checked against the types, since a schema's names and types may differ in
  // length.
  if (i < 0 || static_cast<std::size_t>(i) >= schema.column_types.size()) {
    return fail(fmt::format("Column '{}' not found", name));
  }
  return static_cast<std::size_t>(i);
}

}  // namespace

Status Frame::cast_column(std::string_view name, ColumnType target) {
  const auto i = find_column(*schema, name);
  if (!i) return fail(i.error());
  const ColumnType source = schema->column_types[*i];
  // Equal types return before any check, so the schema pointer stays the same object.
  if (source == target) return {};
  if (!cast_admitted(source, target)) {
    return fail(fmt::format("Cannot safely cast {} to {}", type_text(source), type_text(target)));
  }
  // Convert every block first; the frame changes only once all of them succeeded.
  std::vector<ColumnData> converted;
  converted.reserve(blocks.size());
  for (const Block& block : blocks) {
    // A block with fewer columns fails the whole cast instead of being skipped.
    auto column = *i < block.columns.size()
                      ? convert_column(block.columns[*i], target, block.row_count)
                      : Result<ColumnData>(fail(fmt::format("block has no column {}", *i)));
    if (!column) {
      return fail(fmt::format("Cast failed in block for column '{}': {}", name, column.error()));
    }
    converted.push_back(std::move(*column));
  }
  // The new schema is built before any block is touched, so a throw from the allocation leaves the
  // frame unchanged; holders of the old SchemaRef keep seeing the old types.
  Schema changed = *schema;
  changed.column_types[*i] = target;
  SchemaRef next = make_schema(std::move(changed));
  for (std::size_t b = 0; b < blocks.size(); ++b) blocks[b].columns[*i] = std::move(converted[b]);
  schema = std::move(next);
  return {};
}

Status Frame::round_column(std::string_view name, std::int32_t decimals) {
  const auto i = find_column(*schema, name);
  if (!i) return fail(i.error());
  for (Block& block : blocks) {
    if (*i < block.columns.size()) round_values(block.columns[*i], decimals);
  }
  return {};
}

Status Frame::fill_na(std::string_view name, double value) {
  const auto i = find_column(*schema, name);
  if (!i) return fail(i.error());
  for (Block& block : blocks) {
    if (*i < block.columns.size()) kernel_fill_nulls(block.columns[*i], value);
  }
  return {};
}
