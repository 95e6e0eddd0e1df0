// Conversion of one CSV cell (a byte range of the input) into a column value.
//
// Cells never fail: text that does not convert gives the type's zero value. The integer and
// timestamp readers are inline because the chunk parser calls them once per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/calendar.hpp"

namespace tolmek {

// The bytes between a pair of surrounding double quotes, if the cell has them (and at least two
// bytes); otherwise the cell itself.
inline std::string_view strip_quotes(std::string_view cell) {
  if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') return cell.substr(1, cell.size() - 2);
  return cell;
}

// Int64 and Date cells: quotes stripped, an optional leading '-', then decimal digits up to the
// first other byte, wrapping around modulo 2^64. No digits gives 0; '+' is not a digit.
inline std::int64_t parse_int_cell(std::string_view cell) {
  cell = strip_quotes(cell);
  const char* p = cell.data();
  const char* const end = p + cell.size();
  bool negative = false;
  if (p != end && *p == '-') {
    negative = true;
    ++p;
  }
  std::uint64_t value = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  return static_cast<std::int64_t>(negative ? std::uint64_t{0} - value : value);
}

// Boolean cells: true when the first byte is T, t, Y, y or 1 (no quote stripping).
inline bool parse_bool_cell(std::string_view cell) {
  if (cell.empty()) return false;
  switch (cell.front()) {
    case 'T': case 't': case 'Y': case 'y': case '1': return true;
    default: return false;
  }
}

// The decimal floating-point form, in full: optional sign, digits with an optional decimal point
// (a digit before or after it), optional exponent; or inf, infinity, nan in any case with an
// optional sign. Writes the correctly rounded value and returns true, or returns false.
bool parse_decimal_float(std::string_view text, double& value);

// Float64 cells: quotes stripped, then the decimal form above; anything else gives 0.0.
inline double parse_float_cell(std::string_view cell) {
  double value = 0.0;
  return parse_decimal_float(strip_quotes(cell), value) ? value : 0.0;
}

// The month-first and day-first forms "%m/%d/%Y %H:%M" and "%d/%m/%Y %H:%M", in that order.
std::int64_t parse_timestamp_slow(std::string_view cell);

// Timestamp cells: microseconds since 1970-01-01 00:00:00 UTC, or 0 when the text is not one of
// "YYYY-MM-DD?HH:MM:SS" (any byte between date and time), "%m/%d/%Y %H:%M", "%d/%m/%Y %H:%M".
inline std::int64_t parse_timestamp_cell(std::string_view cell) {
  if (cell.empty()) return 0;
  cell = strip_quotes(cell);
  if (cell.size() == 19 && cell[4] == '-' && cell[7] == '-' && cell[13] == ':' && cell[16] == ':') {
    const auto d = [&](std::size_t at) { return static_cast<int>(static_cast<unsigned char>(cell[at])) - 48; };
    const int year = d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3);
    const auto month = static_cast<unsigned>(d(5) * 10 + d(6));
    const auto day = static_cast<unsigned>(d(8) * 10 + d(9));
    const auto hour = static_cast<unsigned>(d(11) * 10 + d(12));
    const auto minute = static_cast<unsigned>(d(14) * 10 + d(15));
    const auto second = static_cast<unsigned>(d(17) * 10 + d(18));
    if (hour <= 23 && minute <= 59 && second <= 59 && is_valid_civil(year, month, day)) {
      const std::int64_t seconds = std::int64_t{hour} * 3600 + minute * 60 + second;
      return days_from_civil(year, month, day) * kMicrosPerDay + seconds * kMicrosPerSecond;
    }
  }
  return parse_timestamp_slow(cell);
}

}  // namespace tolmek
