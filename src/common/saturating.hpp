// Doubles converted to 64-bit integers without undefined behaviour: truncation toward zero, NaN
// giving 0, and values beyond the integer's range its nearest limit.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace tolmek {

// 2^63: one past the largest int64 and exact as a double; the int64 values are the integers in
// [-2^63, 2^63).
inline constexpr double kInt64Bound = 9223372036854775808.0;

template <std::integral Int>
Int saturating_cast(double value) {
  // 2^digits is one past the largest value and exact as a double; the smallest value is its
  // negation for signed types and 0 for unsigned ones.
  constexpr int kDigits = std::numeric_limits<Int>::digits;
  constexpr double kUpper = static_cast<double>(std::uint64_t{1} << (kDigits - 1)) * 2.0;
  constexpr double kLower = std::numeric_limits<Int>::is_signed ? -kUpper : 0.0;
  if (std::isnan(value)) return 0;
  if (value >= kUpper) return std::numeric_limits<Int>::max();
  if (value <= kLower) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

inline std::int64_t saturating_i64(double value) { return saturating_cast<std::int64_t>(value); }
inline std::uint64_t saturating_u64(double value) { return saturating_cast<std::uint64_t>(value); }

}  // namespace tolmek
