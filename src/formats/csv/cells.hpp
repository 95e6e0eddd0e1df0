// Conversion of one CSV cell (a byte range of the input) into a column value.
//
// Cells never fail: text that does not convert gives the type's zero value. The integer and
// timestamp readers are inline because the chunk parser calls them once per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/number_parse.hpp"
#include "common/powers_of_ten.hpp"
#include "core/calendar.hpp"

namespace tolmek {

// The bytes between a pair of surrounding double quotes, if the cell has them (and at least two
// bytes); otherwise the cell itself.
inline std::string_view strip_quotes(std::string_view cell) {
  if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
    return cell.substr(1, cell.size() - 2);
  return cell;
}

// The digits part of an Int64 cell whose quotes are already stripped.
inline std::int64_t parse_int_digits(const char* p, std::size_t n) {
  const char* const end = p + n;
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

// Int64 and Date cells: quotes stripped, an optional leading '-', then decimal digits up to the
// first other byte, wrapping around modulo 2^64. No digits gives 0; '+' is not a digit.
inline std::int64_t parse_int_cell(std::string_view cell) {
  cell = strip_quotes(cell);
  return parse_int_digits(cell.data(), cell.size());
}

namespace cell_detail {

inline constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ull;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The value of eight digit bytes (0 to 9, the first byte most significant).
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t digits) {
  digits = digits * 10 + (digits >> 8);
  return (((digits & 0x000000FF000000FFull) * 0x000F424000000064ull) +
          (((digits >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
         32;
}

// Reads the leading digits of the first min(n, 8) bytes at p (8 bytes must be readable): adds
// them to value and returns how many there were.
[[gnu::always_inline]] inline std::size_t take_digits(const char* p, std::size_t n,
                                                      std::uint64_t& value) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t x = word ^ kAsciiZeros;  // digits become 0 to 9, no borrow between bytes
  std::uint64_t other = ((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x;
  if (n < 8) other |= ~std::uint64_t{0} << (8 * n);  // bytes past the field count as non-digits
  other &= kHighBits;
  const std::size_t k = other == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(other)) / 8;
  if (k != 0) value = value * kIntegerPowersOfTen[k] + eight_digits(x << (8 * (8 - k)));
  return k;
}

inline unsigned days_in_month(int year, unsigned month) {
  static constexpr std::uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1u : 0u);
}

// Day number of a valid date in years 1 and later (no floor division needed).
[[gnu::always_inline]] inline std::int64_t days_from_civil_ad(int year, unsigned month,
                                                              unsigned day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A plain decimal of at most 15 digits ("469.642", "-3", ".5"), read eight digits at a time and
// converted with one division of two exact doubles, which rounds correctly; false for any other
// text. 16 bytes past p + n must be readable.
[[gnu::always_inline]] inline bool short_decimal(const char* p, std::size_t n, double& out) {
  std::size_t at = 0;
  const bool negative = n != 0 && p[0] == '-';
  if (n != 0 && (p[0] == '-' || p[0] == '+')) at = 1;
  std::uint64_t mantissa = 0;
  const std::size_t whole = take_digits(p + at, n - at, mantissa);
  at += whole;
  std::size_t fraction = 0;
  if (at < n && p[at] == '.') {
    fraction = take_digits(p + at + 1, n - at - 1, mantissa);
    at += 1 + fraction;
  }
  const std::size_t digits = whole + fraction;
  if (at != n || digits == 0 || digits > 15) return false;
  const double value = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
  out = negative ? -value : value;
  return true;
}

// Fixed-width digit fields of a cell ("2021-11-27 07:27:00"). Each field byte minus '0' must be
// 0 to 9 (':' would otherwise read as the digit 10); the checks are or-ed into not_digit without
// branches so the common case stays one test.
struct DigitFields {
  std::string_view cell;
  unsigned not_digit = 0;

  [[gnu::always_inline]] unsigned digit(std::size_t at) {
    const unsigned u = static_cast<unsigned char>(cell[at]) - unsigned{'0'};
    not_digit |= static_cast<unsigned>(u > 9);
    return u;
  }
  [[gnu::always_inline]] unsigned two(std::size_t at) { return digit(at) * 10 + digit(at + 1); }
  [[gnu::always_inline]] int four(std::size_t at) {
    return static_cast<int>(two(at) * 100 + two(at + 2));
  }
};

}  // namespace cell_detail

// parse_int_cell for a cell whose storage can be read up to `readable_end`: eight digits at a
// time when the cell lies far enough from that end.
inline std::int64_t parse_int_cell_fast(const char* p, std::size_t n, const char* readable_end) {
  if (n >= 2 && p[0] == '"' && p[n - 1] == '"') {
    ++p;
    n -= 2;
  }
  if (static_cast<std::size_t>(readable_end - p) < n + 8) {
    return parse_int_digits(p, n);
  }
  // The sign without a branch: a tenth of negative numbers would otherwise mispredict often.
  const bool negative = n != 0 && *p == '-';
  p += negative;
  n -= negative;
  std::uint64_t value = 0;
  for (;;) {
    const std::size_t k = cell_detail::take_digits(p, n, value);
    if (k < 8 || n == 8) break;
    p += 8;
    n -= 8;
  }
  return static_cast<std::int64_t>(negative ? std::uint64_t{0} - value : value);
}

// Boolean cells: true when the first byte is T, t, Y, y or 1 (no quote stripping).
inline bool parse_bool_cell(std::string_view cell) {
  if (cell.empty()) return false;
  switch (cell.front()) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
    case '1': return true;
    default: return false;
  }
}

// Float64 cells: quotes stripped, then the decimal form of parse_decimal_float; anything else
// gives 0.0.
inline double parse_float_cell(std::string_view cell) {
  double value = 0.0;
  return parse_decimal_float(strip_quotes(cell), value) ? value : 0.0;
}

// parse_float_cell for a cell whose storage can be read up to `readable_end`: plain decimals of
// at most 15 digits ("469.642", "-3", ".5") are read eight digits at a time and converted with
// one division of two exact doubles, which rounds correctly; everything else takes the general
// path.
inline double parse_float_cell_fast(const char* p, std::size_t n, const char* readable_end) {
  if (n >= 2 && p[0] == '"' && p[n - 1] == '"') {
    ++p;
    n -= 2;
  }
  double value = 0.0;
  if (static_cast<std::size_t>(readable_end - p) >= n + 16 &&
      cell_detail::short_decimal(p, n, value))
    return value;
  return parse_decimal_float(std::string_view(p, n), value) ? value : 0.0;
}

// The cell without the spaces and tabs around it: quoted mode forgives them around a value.
inline std::string_view trim_blanks(std::string_view cell) {
  while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
  while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
  return cell;
}

// Quoted mode reads cells with the conversions below, which tell whether the text is a value of
// the column's type: one that is not becomes a null. Quotes are already removed.

// An optional sign and 1 to 19 digits, within the Int64 range. The storage must be readable up
// to `readable_end`; eight digits are read at a time when the cell lies far enough from it.
[[gnu::always_inline]] inline bool read_int_checked(const char* p, std::size_t n,
                                                    const char* readable_end, std::int64_t& out) {
  const bool negative = n != 0 && p[0] == '-';
  const std::size_t sign = (n != 0 && (p[0] == '-' || p[0] == '+')) ? 1 : 0;
  p += sign;
  n -= sign;
  if (n == 0 || n > 19) return false;
  std::uint64_t value = 0;
  if (static_cast<std::size_t>(readable_end - p) >= n + 8) {
    std::size_t done = 0;
    for (;;) {
      const std::size_t k = cell_detail::take_digits(p + done, n - done, value);
      done += k;
      if (k < 8 || done == n) break;
    }
    if (done != n) return false;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned digit = static_cast<unsigned char>(p[i]) - unsigned{'0'};
      if (digit > 9) return false;
      value = value * 10 + digit;
    }
  }
  // Nineteen digits (below 10^19, so no wrap in 64 bits) may pass the Int64 range.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (n == 19 && value > limit) return false;
  out = static_cast<std::int64_t>(negative ? std::uint64_t{0} - value : value);
  return true;
}

// The decimal floating-point form of parse_decimal_float (also nan and the infinities); plain
// decimals of at most 15 digits take the fast path of parse_float_cell_fast.
[[gnu::always_inline]] inline bool read_float_checked(const char* p, std::size_t n,
                                                      const char* readable_end, double& out) {
  if (static_cast<std::size_t>(readable_end - p) >= n + 16 && cell_detail::short_decimal(p, n, out))
    return true;
  return parse_decimal_float(std::string_view(p, n), out);
}

// true or false in any case, or 1 or 0.
bool read_bool_checked(std::string_view cell, bool& out);

// read_bool_checked with the lower-case words inline.
inline bool read_bool_cell_checked(std::string_view cell, bool& out) {
  if (cell == "true") {
    out = true;
    return true;
  }
  if (cell == "false") {
    out = false;
    return true;
  }
  return read_bool_checked(cell, out);
}
// YYYY-MM-DD (a valid calendar date), or a whole number of days.
bool read_date_checked(std::string_view cell, std::int64_t& days);
// YYYY-MM-DD alone (midnight), or followed by a space or T and HH:MM, HH:MM:SS or HH:MM:SS with a
// fraction of 1 to 9 digits (kept to the microsecond), then optionally Z or an offset +HH:MM,
// +HHMM or +HH (the time is moved to UTC); the slash forms of parse_timestamp_cell; or a whole
// number of microseconds.
bool read_timestamp_checked(std::string_view cell, std::int64_t& micros);
// The slash forms "%m/%d/%Y %H:%M" (tried first) and "%d/%m/%Y %H:%M".
bool read_timestamp_slash(std::string_view cell, std::int64_t& micros);

// The month-first and day-first forms "%m/%d/%Y %H:%M" and "%d/%m/%Y %H:%M", in that order.
std::int64_t parse_timestamp_slow(std::string_view cell);

// "YYYY-MM-DD?HH:MM:SS" (any byte between date and time, every other field byte a digit) as
// microseconds; false for any other text.
[[gnu::always_inline]] inline bool read_timestamp_19(std::string_view cell, std::int64_t& micros) {
  if (cell.size() != 19 || cell[4] != '-' || cell[7] != '-' || cell[13] != ':' || cell[16] != ':')
    return false;
  cell_detail::DigitFields d{cell};
  const int year = d.four(0);
  const unsigned month = d.two(5), day = d.two(8);
  const unsigned hour = d.two(11), minute = d.two(14), second = d.two(17);
  if (d.not_digit != 0 || hour > 23 || minute > 59 || second > 59) return false;
  const std::int64_t seconds = std::int64_t{hour} * 3600 + minute * 60 + second;
  if (year >= 1 && month - 1 < 12 && day >= 1) {
    // Years 1 to 9999, the common case: the day count without the general calendar's range
    // handling.
    if (day > cell_detail::days_in_month(year, month)) return false;
    micros = cell_detail::days_from_civil_ad(year, month, day) * kMicrosPerDay +
             seconds * kMicrosPerSecond;
    return true;
  }
  if (!is_valid_civil(year, month, day)) return false;
  micros = days_from_civil(year, month, day) * kMicrosPerDay + seconds * kMicrosPerSecond;
  return true;
}

// Timestamp cells: microseconds since 1970-01-01 00:00:00 UTC, or 0 when the text is not one of
// "YYYY-MM-DD?HH:MM:SS" (read_timestamp_19), "%m/%d/%Y %H:%M", "%d/%m/%Y %H:%M".
inline std::int64_t parse_timestamp_cell(std::string_view cell) {
  if (cell.empty()) return 0;
  cell = strip_quotes(cell);
  std::int64_t micros = 0;
  if (read_timestamp_19(cell, micros)) return micros;
  return parse_timestamp_slow(cell);
}

// Quoted mode's Timestamp cells: the common "YYYY-MM-DD HH:MM:SS" (or with T) inline, every other
// form of read_timestamp_checked out of line.
inline bool read_timestamp_cell_checked(std::string_view cell, std::int64_t& micros) {
  if (cell.size() == 19 && (cell[10] == ' ' || cell[10] == 'T') && read_timestamp_19(cell, micros))
    return true;
  return read_timestamp_checked(cell, micros);
}

// Quoted mode's Date cells: "YYYY-MM-DD" of years 1 to 9999 inline, every other form of
// read_date_checked out of line.
inline bool read_date_cell_checked(std::string_view cell, std::int64_t& days) {
  if (cell.size() == 10 && cell[4] == '-' && cell[7] == '-') {
    cell_detail::DigitFields d{cell};
    const int year = d.four(0);
    const unsigned month = d.two(5), day = d.two(8);
    if (d.not_digit == 0 && year >= 1 && month - 1 < 12 && day >= 1 &&
        day <= cell_detail::days_in_month(year, month)) {
      days = cell_detail::days_from_civil_ad(year, month, day);
      return true;
    }
  }
  return read_date_checked(cell, days);
}

}  // namespace tolmek
