// Grouped aggregation: one output row per distinct combination of key values.
//
// Groups are numbered in order of their first row in the frame, so the output order is
// deterministic and independent of how the work was split. A row is null in a column where the
// column's validity mask says so: aggregates skip nulls (len counts rows), and null keys form a
// group of their own. Float64 keys group NaN with NaN and -0.0 with 0.0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/mi_alloc.hpp"
#include "common/result.hpp"
#include "core/frame.hpp"

namespace tolmek {

enum class AggOp : std::uint8_t {
  Count,    // non-null values, Int64
  Sum,      // Int64 stays Int64 (overflow is an error), Boolean counts trues, Float64 compensated
  Mean,     // Float64; null without values
  Min,      // the column's type; Utf8 and Json by bytes; NaN only when every value is NaN
  Max,      //
  Std,      // sample standard deviation (n - 1), Float64; null below two values
  Var,      // sample variance (n - 1)
  First,    // first non-null value in frame order
  Last,     // last non-null value
  NUnique,  // distinct non-null values, Int64
  Len,      // rows of the group, nulls included, Int64; takes no column
};

struct AggSpec {
  std::string column;  // empty for len
  AggOp op = AggOp::Count;
  std::string output;
};

// Reads a JSON array of key column names ([] for a single group over the whole frame).
Result<std::vector<std::string>> parse_group_keys(std::string_view json);

// Reads a JSON array of {"column": name, "op": op, "as": output}; "as" defaults to
// "{column}_{op}", and len needs no column ("as" defaulting to "len").
Result<std::vector<AggSpec>> parse_aggregations(std::string_view json);

// Rows mapped to groups: group ids in order of first appearance.
struct Grouping {
  std::uint64_t groups = 0;
  MiVector<std::uint32_t> ids;           // group of each frame row (empty: every row in group 0)
  std::vector<std::uint64_t> first_row;  // frame row of each group's first row, ascending
};

// Groups the frame's rows by the given columns (indices into the schema; none: one group).
// Errors: more than 4,294,967,295 rows, blocks not matching the frame.
Result<Grouping> group_rows(const Frame& frame, const std::vector<std::size_t>& key_columns);

// The key columns (at each group's first row), then one column per aggregate.
// Errors: "Column '{}' not found", an op the column's type does not support, a duplicate
// output name, "Integer overflow in sum of column '{}'".
Result<Frame> group_by(const Frame& frame, const std::vector<std::string>& keys,
                       const std::vector<AggSpec>& aggs);

}  // namespace tolmek
