// Calendar helpers: proleptic Gregorian dates as day numbers since 1970-01-01 and back, and the
// text forms "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S" (UTC) that renderers and writers print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolmek {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

struct CivilTime {
  CivilDate date;
  unsigned hour, minute, second;
  std::uint32_t microsecond;
};

// The representable calendar: years -262144 to 262143.
inline constexpr std::int64_t kMinCalendarYear = -262144;
inline constexpr std::int64_t kMaxCalendarYear = 262143;
inline constexpr std::int64_t kMicrosPerSecond = 1'000'000;
inline constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

bool is_valid_civil(std::int64_t year, unsigned month, unsigned day);
// Day number of a civil date (which must be valid).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);
// Whether the day number lies within the representable calendar.
bool date_in_range(std::int64_t days);

// Splits microseconds since the epoch (floor division, so before 1970 works too).
CivilTime civil_from_micros(std::int64_t micros);

// "%Y-%m-%d", or nothing when the day lies outside the calendar. Years outside 0..9999 carry a
// sign ("+10000", "-0001"), as strftime-style formatters print them.
std::optional<std::string> format_date(std::int64_t days);
// "%Y-%m-%d %H:%M:%S" in UTC with the fraction dropped, or nothing outside the calendar.
std::optional<std::string> format_timestamp(std::int64_t micros);
// Appends the date (and time) text to out; false (nothing appended) outside the calendar.
bool append_date(std::string& out, std::int64_t days);
bool append_timestamp(std::string& out, std::int64_t micros);

// The same texts written straight into a caller's buffer, for writers that format millions of
// rows. Each returns the end of what it wrote, or nullptr (nothing written) outside the calendar.
// The buffer must hold at least kMaxDateChars / kMaxTimestampChars bytes.
inline constexpr std::size_t kMaxDateChars = 16;       // "+262143-12-31"
inline constexpr std::size_t kMaxTimestampChars = 40;  // "+262143-12-31 23:59:59.999999"
char* write_date(char* out, std::int64_t days);
// With with_fraction, "." and six digits follow the seconds when the microseconds are not zero.
char* write_timestamp(char* out, std::int64_t micros, bool with_fraction);

}  // namespace tolmek
