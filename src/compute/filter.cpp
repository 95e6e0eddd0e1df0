#include "compute/filter.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>

#include "compute/column_access.hpp"

namespace tolmek {

std::optional<CompareOp> compare_op_from_code(std::int32_t code) {
  if (static_cast<std::uint32_t>(code) > 5) return std::nullopt;
  return static_cast<CompareOp>(code);
}

namespace {

// "x op value" for every int64 x, with value a double, restated once before the loop: either
// the same answer for every x, or "x op' k" for an int64 k, so the values are compared exactly
// and the loop stays the plain integer one.
struct IntegerComparison {
  std::optional<bool> every;  // set when every row gives this answer
  CompareOp op = CompareOp::Eq;
  std::int64_t scalar = 0;
};

IntegerComparison integer_comparison(double value, CompareOp op) {
  const bool ne = op == CompareOp::Ne;
  const bool above = op == CompareOp::Gt || op == CompareOp::Ge;  // x > value or x >= value
  // NaN is unordered: only != holds.
  if (std::isnan(value)) return {ne};
  if (value >= kInt64Bound) return {ne || (!above && op != CompareOp::Eq)};  // every x < value
  if (value < -kInt64Bound) return {ne || above};                            // every x > value
  // Here floor(value) lies in [-2^63, 2^63), so the cast is exact.
  const double below = std::floor(value);
  const auto k = static_cast<std::int64_t>(below);
  if (below == value) return {std::nullopt, op, k};
  // A fractional value equals no integer; x > value and x >= value both mean x > floor(value),
  // x < value and x <= value both mean x <= floor(value).
  if (op == CompareOp::Eq || ne) return {ne};
  return {std::nullopt, above ? CompareOp::Gt : CompareOp::Le, k};
}

// "x op k" for every double x, with k an int64, restated as "x op' d" for a double d. An integer
// that a double holds exactly is compared as it is. One beyond 2^53 that it does not hold lies
// strictly between two neighbouring doubles: no x equals it, and x is below it exactly when x is
// at or below the neighbour under it.
struct FloatComparison {
  std::optional<bool> every;  // set when every row gives this answer
  CompareOp op = CompareOp::Eq;
  double scalar = 0;
};

FloatComparison float_comparison(std::int64_t k, CompareOp op) {
  // The nearest double, in [-2^63, 2^63]; 2^63 only when INT64_MAX was rounded up.
  const double nearest = static_cast<double>(k);
  const bool up = nearest >= kInt64Bound || static_cast<std::int64_t>(nearest) > k;
  const bool down = !up && static_cast<std::int64_t>(nearest) < k;
  if (!up && !down) return {std::nullopt, op, nearest};
  switch (op) {
    case CompareOp::Eq: return {false};
    case CompareOp::Ne: return {true};
    case CompareOp::Lt:
    case CompareOp::Le: return {std::nullopt, up ? CompareOp::Lt : CompareOp::Le, nearest};
    case CompareOp::Gt:
    case CompareOp::Ge: return {std::nullopt, up ? CompareOp::Ge : CompareOp::Gt, nearest};
  }
  return {std::nullopt, op, nearest};
}

}  // namespace

Result<MiVector<std::uint8_t>> filter_compare(const Frame& left, std::string_view left_name,
                                              const Frame& right, std::string_view right_name,
                                              CompareOp op) {
  auto a = borrow_column(left, left_name);
  if (!a) return fail("");
  auto b = borrow_column(right, right_name);
  if (!b) return fail("");
  Result<MiVector<std::uint8_t>> mask = fail("");
  if (a->dtype == ColumnType::Int64 && b->dtype == ColumnType::Int64) {
    mask = compare_i64_col(a->values<std::int64_t>(), b->values<std::int64_t>(), op);
  } else if (a->dtype == ColumnType::Float64 && b->dtype == ColumnType::Float64) {
    mask = compare_f64_col(a->values<double>(), b->values<double>(), op);
  } else {
    mask = fail(fmt::format("Unsupported comparison types: {} vs {}", type_name(a->dtype),
                            type_name(b->dtype)));
  }
  if (!mask) return fail("[TolmeK Filter] Error: " + mask.error());
  return mask;
}

Result<MiVector<std::uint8_t>> filter_compare_scalar(const Frame& frame, std::string_view name,
                                                     ScalarValue value, CompareOp op) {
  auto column = borrow_column(frame, name);
  if (!column) return fail("");
  switch (column->dtype) {
    case ColumnType::Int64: {
      const Run<std::int64_t> values = column->values<std::int64_t>();
      if (value.kind != 1) return compare_i64_scalar(values, value.integer, op);
      const IntegerComparison exact = integer_comparison(value.floating, op);
      if (exact.every) return MiVector<std::uint8_t>(values.size(), *exact.every ? 1 : 0);
      return compare_i64_scalar(values, exact.scalar, exact.op);
    }
    case ColumnType::Float64: {
      const Run<double> values = column->values<double>();
      if (value.kind == 1) return compare_f64_scalar(values, op, value.floating);
      const FloatComparison exact = float_comparison(value.integer, op);
      if (exact.every) return MiVector<std::uint8_t>(values.size(), *exact.every ? 1 : 0);
      return compare_f64_scalar(values, exact.op, exact.scalar);
    }
    default:
      return fail(fmt::format(
          "[TolmeK Filter] Error: Column type {} not supported for scalar comparison yet.",
          type_name(column->dtype)));
  }
}

namespace {

// The mask as one contiguous run of bytes: borrowed when it is one piece, copied otherwise.
struct MaskBytes {
  ColumnData copy;
  std::span<const std::uint8_t> bytes;
};

MaskBytes contiguous(const ColumnRef& mask) {
  MaskBytes out;
  if (mask.pieces.size() == 1) {
    out.bytes = mask.pieces.front();
  } else if (mask.pieces.size() > 1) {
    out.copy = flatten(mask);
    out.bytes = {out.copy.data.data(), out.copy.data.size()};
  }
  return out;
}

}  // namespace

Result<Frame> apply_filter(const Frame& data, const Frame& mask_frame, std::string_view mask_name) {
  auto mask_column = borrow_column(mask_frame, mask_name);
  if (!mask_column) return fail(std::move(mask_column.error()));
  if (mask_column->dtype != ColumnType::Boolean) {
    return fail("[TolmeK] Filter Error: Mask column must be Boolean");
  }
  const MaskBytes mask = contiguous(*mask_column);
  if (mask.bytes.size() != data.row_count) {
    return fail(fmt::format("[TolmeK] Filter Error: Mask length {} != DataFrame length {}",
                            mask.bytes.size(), data.row_count));
  }
  // Each block is sliced with its own part of the mask; blocks are independent, so they are
  // sliced in parallel and collected in their order.
  const std::size_t count = data.blocks.size();
  std::vector<std::uint64_t> starts(count + 1, 0);
  for (std::size_t b = 0; b < count; ++b) starts[b + 1] = starts[b] + data.blocks[b].row_count;
  if (starts[count] != mask.bytes.size()) {
    return fail(fmt::format("[TolmeK] Filter Error: blocks hold {} rows, frame has {}",
                            starts[count], data.row_count));
  }
  std::vector<std::optional<Result<Block>>> pieces(count);
  parallel_each(count, [&](std::size_t b) {
    if (data.blocks[b].row_count == 0) return;
    pieces[b] = data.blocks[b].slice_rows(mask.bytes.subspan(starts[b], data.blocks[b].row_count));
  });

  Frame out;
  out.schema = data.schema;
  for (auto& piece : pieces) {
    if (!piece) continue;
    if (!*piece) return fail("[TolmeK] Filter Error: " + piece->error());
    if ((*piece)->row_count == 0) continue;
    out.row_count += (*piece)->row_count;
    out.blocks.push_back(std::move(**piece));
  }
  return out;
}

}  // namespace tolmek
