// Filters: comparisons of columns into masks, and frames cut down by a mask.
//
// Errors of these operations are the complete line the export prints (without the line feed);
// an empty message is a failure that prints nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "common/saturating.hpp"
#include "compute/kernels.hpp"
#include "core/frame.hpp"

namespace tolmek {

// A constant given by the host as an integer, a double and a kind (1 selects the double).
struct ScalarValue {
  std::int64_t integer = 0;
  double floating = 0.0;
  std::int32_t kind = 0;
};

// The operator with this code, if it is one of 0 to 5 (negative codes are refused).
std::optional<CompareOp> compare_op_from_code(std::int32_t code);

// Row by row comparison of two Int64 or two Float64 columns (the frames' row counts are checked
// by the caller).
Result<MiVector<std::uint8_t>> filter_compare(const Frame& left, std::string_view left_name,
                                              const Frame& right, std::string_view right_name,
                                              CompareOp op);

// Comparison of an Int64 or Float64 column with a constant. A double constant against an Int64
// column compares the exact values: 2.5 equals no integer, 1e19 is above every one, and a NaN
// constant makes every comparison false except !=, which is true.
Result<MiVector<std::uint8_t>> filter_compare_scalar(const Frame& frame, std::string_view name,
                                                     ScalarValue value, CompareOp op);

// A new frame with the rows of `data` whose byte in the Boolean column `mask_name` of
// `mask_frame` is nonzero; it shares data's schema. Blocks left without rows are dropped.
Result<Frame> apply_filter(const Frame& data, const Frame& mask_frame, std::string_view mask_name);

}  // namespace tolmek
