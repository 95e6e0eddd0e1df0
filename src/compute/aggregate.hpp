// Aggregates of one column: count, sum, mean, minimum, maximum, sample standard deviation.
//
// They reduce the column in place, block by block, on the shared pool. Floating sums start from
// -0.0, add each piece's values in a few interleaved lanes and join neighbouring pieces left plus
// right, so the last bits of a large sum may depend on how the work was divided.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "compute/column_access.hpp"

namespace tolmek {

enum class Aggregate { Count, Sum, Mean, Min, Max, Std };

// Int64: wrapping 64-bit sum as a double; Float64: double sum (-0.0 when empty); Boolean: the
// number of true bytes; other types 0.0.
double agg_sum(const ColumnRef& column);
double agg_sum(const ColumnData& column);

// Sample standard deviation (divisor n - 1) of an Int64 or Float64 column, two passes; 0.0 for
// fewer than 2 rows or other types. The Int64 mean it deviates from is that of the exact sum.
double agg_std(const ColumnRef& column);
double agg_std(const ColumnData& column);

// Any of the six aggregates of a borrowed column. Int64 Mean divides the exact (128-bit) sum,
// so it does not wrap as Sum does; Float64 Min and Max skip NaN and are NaN when the column
// holds no number (empty or all NaN).
double aggregate(const ColumnRef& column, Aggregate kind);

// The number of rows of the frame's column (the first of that name) that its validity masks mark
// as null. Errors: "Column '{}' not found".
Result<std::uint64_t> null_count(const Frame& frame, std::string_view name);

// The aggregate of the frame's column; the error is the column lookup's message.
Result<double> aggregate_column(const Frame& frame, std::string_view name, Aggregate kind);

}  // namespace tolmek
