// Element-wise arithmetic of two Float64 columns, routed to the CPU kernels or, for very long
// columns and when a kernel library is loaded, to the GPU hook.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "compute/column_access.hpp"

namespace tolmek {

// Columns of at least this many rows go to the GPU library when it is ready.
inline constexpr std::uint64_t kGpuThreshold = 50'000'000;

// Each router borrows two columns and returns a new Float64 column, or an error such as
// "ADD Error: Column length mismatch (5 vs 6)" or
// "ADD Error: Operands must be Float64. Got (Int64, Float64). Please cast first.".
// A GPU failure is returned as is: the CPU is not tried instead. MOD always runs on the CPU.
Result<ColumnData> compute_add(const ColumnRef& left, const ColumnRef& right);
Result<ColumnData> compute_sub(const ColumnRef& left, const ColumnRef& right);
Result<ColumnData> compute_mul(const ColumnRef& left, const ColumnRef& right);
Result<ColumnData> compute_div(const ColumnRef& left, const ColumnRef& right);
Result<ColumnData> compute_mod(const ColumnRef& left, const ColumnRef& right);

// The same over columns held as one piece each.
Result<ColumnData> compute_add(const ColumnData& left, const ColumnData& right);
Result<ColumnData> compute_sub(const ColumnData& left, const ColumnData& right);
Result<ColumnData> compute_mul(const ColumnData& left, const ColumnData& right);
Result<ColumnData> compute_div(const ColumnData& left, const ColumnData& right);
Result<ColumnData> compute_mod(const ColumnData& left, const ColumnData& right);

}  // namespace tolmek
