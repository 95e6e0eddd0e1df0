#include "compute/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tolmek {

namespace {

// Folds every value of a run on the pool: piece(values) folds one part from its own start,
// combine joins results left before right.
template <class T, class R, class Piece, class Combine>
R fold_run(const Run<T>& run, R start, const Piece& piece, const Combine& combine) {
  return parallel_fold(
      run.size(), start,
      [&](std::uint64_t begin, std::uint64_t end) {
        R acc = start;
        run.visit(begin, end, [&](std::span<const T> values, std::uint64_t) {
          acc = combine(acc, piece(values));
        });
        return acc;
      },
      combine);
}

// Adds term(v) over the values in eight interleaved lanes, each from -0.0, joined pairwise at
// the end: one dependency chain per lane instead of one for the whole piece, so the adds keep the
// vector units busy. The association differs from a strict left-to-right sum only in rounding;
// -0.0 for an empty or all -0.0 input, NaN and infinities propagate as in any IEEE sum.
template <class T, class Term>
double lane_sum(std::span<const T> values, const Term& term) {
  constexpr std::size_t kLanes = 8;
  double lane[kLanes];
  for (double& l : lane) l = -0.0;
  std::size_t i = 0;
  for (; i + kLanes <= values.size(); i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) lane[k] += term(values[i + k]);
  }
  double acc =
      ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
  for (; i < values.size(); ++i) acc += term(values[i]);
  return acc;
}

double float_sum(const Run<double>& run) {
  return fold_run(
      run, -0.0,
      [](std::span<const double> values) { return lane_sum(values, [](double v) { return v; }); },
      [](double a, double b) { return a + b; });
}

std::int64_t wrapping_sum(const Run<std::int64_t>& run) {
  const std::uint64_t total = fold_run(
      run, std::uint64_t{0},
      [](std::span<const std::int64_t> values) {
        std::uint64_t acc = 0;
        for (std::int64_t v : values) acc += static_cast<std::uint64_t>(v);
        return acc;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  return static_cast<std::int64_t>(total);
}

// The exact sum of the values as a 128-bit integer: 2^64 values of magnitude up to 2^63 cannot
// carry it out of range, so unlike wrapping_sum it is right for every column.
__int128 exact_sum(const Run<std::int64_t>& run) {
  return fold_run(
      run, __int128{0},
      [](std::span<const std::int64_t> values) {
        __int128 acc = 0;
        for (std::int64_t v : values) acc += v;
        return acc;
      },
      [](__int128 a, __int128 b) { return a + b; });
}

// The mean of an Int64 run from its exact sum; the division in long double keeps the 64
// significant bits a sum of int64 values can have before the one rounding to double.
double int_mean(const Run<std::int64_t>& run, std::uint64_t n) {
  return static_cast<double>(static_cast<long double>(exact_sum(run)) /
                             static_cast<long double>(n));
}

std::uint64_t true_count(const Run<std::uint8_t>& run) {
  return fold_run(
      run, std::uint64_t{0},
      [](std::span<const std::uint8_t> values) {
        std::uint64_t acc = 0;
        for (std::uint8_t v : values) acc += v;
        return acc;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
}

// minNum / maxNum: a NaN value is skipped, a NaN accumulator is replaced by the value.
template <bool Min>
double pick(double acc, double v) {
  if (std::isnan(v)) return acc;
  if (std::isnan(acc)) return v;
  return Min ? (v < acc ? v : acc) : (v > acc ? v : acc);
}

template <bool Min>
double float_extreme(const Run<double>& run) {
  const double start =
      Min ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  return fold_run(
      run, start,
      [start](std::span<const double> values) {
        // Four independent lanes keep the loop free of a single dependency chain; starting from
        // an infinity, an accumulator is never NaN, so "v < acc" alone skips NaN values.
        double lane[4] = {start, start, start, start};
        std::size_t i = 0;
        for (; i + 4 <= values.size(); i += 4) {
          for (int k = 0; k < 4; ++k) {
            const double v = values[i + k];
            lane[k] = Min ? (v < lane[k] ? v : lane[k]) : (v > lane[k] ? v : lane[k]);
          }
        }
        double acc = pick<Min>(pick<Min>(lane[0], lane[1]), pick<Min>(lane[2], lane[3]));
        for (; i < values.size(); ++i) acc = pick<Min>(acc, values[i]);
        return acc;
      },
      pick<Min>);
}

template <bool Min>
std::int64_t int_extreme(const Run<std::int64_t>& run) {
  const std::int64_t start =
      Min ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  auto combine = [](std::int64_t a, std::int64_t b) {
    return Min ? std::min(a, b) : std::max(a, b);
  };
  return fold_run(
      run, start,
      [start](std::span<const std::int64_t> values) {
        std::int64_t acc = start;
        for (std::int64_t v : values) acc = Min ? std::min(acc, v) : std::max(acc, v);
        return acc;
      },
      combine);
}

// Whether any value of the run is a number (not NaN); stops at the first.
bool has_number(const Run<double>& run) {
  bool found = false;
  run.visit(0, run.size(), [&](std::span<const double> values, std::uint64_t) {
    if (!found) found = std::any_of(values.begin(), values.end(), [](double v) { return v == v; });
  });
  return found;
}

template <bool Min>
double extreme(const ColumnRef& column) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (column.dtype == ColumnType::Float64) {
    const Run<double> run = column.values<double>();
    if (run.size() == 0) return kNaN;
    const double found = float_extreme<Min>(run);
    // The fold starts from the infinity that loses every comparison, so that infinity comes back
    // both for a run without numbers (all NaN: no extreme, NaN as for an empty column) and for
    // one whose extreme really is that infinity; only then is the run looked at again.
    if (std::isinf(found) && (found > 0) == Min && !has_number(run)) return kNaN;
    return found;
  }
  if (column.dtype == ColumnType::Int64) {
    const Run<std::int64_t> run = column.values<std::int64_t>();
    return run.size() == 0 ? 0.0 : static_cast<double>(int_extreme<Min>(run));
  }
  return 0.0;
}

// Sum of (x - mean)^2, each piece from -0.0 in index order.
template <class T>
double squared_deviations(const Run<T>& run, double mean) {
  return fold_run(
      run, -0.0,
      [mean](std::span<const T> values) {
        return lane_sum(values, [mean](T v) {
          const double d = static_cast<double>(v) - mean;
          return d * d;
        });
      },
      [](double a, double b) { return a + b; });
}

}  // namespace

double agg_sum(const ColumnRef& column) {
  switch (column.dtype) {
    case ColumnType::Int64: return static_cast<double>(wrapping_sum(column.values<std::int64_t>()));
    case ColumnType::Float64: return float_sum(column.values<double>());
    case ColumnType::Boolean: return static_cast<double>(true_count(column.values<std::uint8_t>()));
    default: return 0.0;
  }
}

double agg_std(const ColumnRef& column) {
  const std::uint64_t n = column.len;
  if (n < 2) return 0.0;
  double sum_of_squares = 0.0;
  if (column.dtype == ColumnType::Float64) {
    const Run<double> run = column.values<double>();
    sum_of_squares = squared_deviations(run, float_sum(run) / static_cast<double>(n));
  } else if (column.dtype == ColumnType::Int64) {
    const Run<std::int64_t> run = column.values<std::int64_t>();
    sum_of_squares = squared_deviations(run, int_mean(run, n));
  } else {
    return 0.0;
  }
  return std::sqrt(sum_of_squares / static_cast<double>(n - 1));
}

double agg_sum(const ColumnData& column) { return agg_sum(column_ref(column)); }
double agg_std(const ColumnData& column) { return agg_std(column_ref(column)); }

double aggregate(const ColumnRef& column, Aggregate kind) {
  switch (kind) {
    case Aggregate::Count: return static_cast<double>(column.len);
    case Aggregate::Sum: return agg_sum(column);
    case Aggregate::Mean:
      if (column.len == 0) return 0.0;
      // Int64: from the exact sum, not the wrapped one agg_sum reports.
      if (column.dtype == ColumnType::Int64)
        return int_mean(column.values<std::int64_t>(), column.len);
      return agg_sum(column) / static_cast<double>(column.len);
    case Aggregate::Min: return extreme<true>(column);
    case Aggregate::Max: return extreme<false>(column);
    case Aggregate::Std: return agg_std(column);
  }
  return 0.0;
}

Result<double> aggregate_column(const Frame& frame, std::string_view name, Aggregate kind) {
  auto column = borrow_column(frame, name);
  if (!column) return fail(std::move(column.error()));
  return aggregate(*column, kind);
}

Result<std::uint64_t> null_count(const Frame& frame, std::string_view name) {
  const std::ptrdiff_t index = frame.schema->index_of(name);
  if (index < 0) return fail(fmt::format("Column '{}' not found", name));
  std::uint64_t nulls = 0;
  for (const Block& block : frame.blocks) {
    if (static_cast<std::size_t>(index) >= block.columns.size()) continue;
    const ColumnData& column = block.columns[static_cast<std::size_t>(index)];
    if (!column.nulls) continue;
    // Rows beyond a short mask are present.
    const std::size_t masked = std::min<std::size_t>(column.nulls->size(), block.row_count);
    nulls += static_cast<std::uint64_t>(
        std::count(column.nulls->begin(), column.nulls->begin() + masked, std::uint8_t{0}));
  }
  return nulls;
}

}  // namespace tolmek
