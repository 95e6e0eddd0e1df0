/*
 * Converts between day counts, microsecond timestamps and Gregorian dates, and writes them as
 * text. days_from_civil and civil_from_days map dates through 400-year eras of 146097 days with
 * years that start in March. civil_from_micros splits a timestamp with floor division, so negative
 * values fall on the previous day. The writers fill caller buffers and return nullptr for days
 * outside the calendar bounds, which the append and format wrappers turn into false or nullopt.
 */
#include "core/calendar.hpp"

namespace tolmek {

namespace {

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, and February gains a day in leap years.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Rounds toward negative infinity: floor_div(-1, 400) is -1, where plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Bounds of the calendar as day numbers, computed once.
const std::int64_t kMinDay = days_from_civil(kMinCalendarYear, 1, 1);
const std::int64_t kMaxDay = days_from_civil(kMaxCalendarYear, 12, 31);

// Writes value as exactly `width` decimal digits (value < 10^width).
char* write_digits(char* out, std::uint64_t value, int width) {
  // Digits are filled from the last one back, so 7 with width 2 gives "07".
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// Years 0..9999 as four digits; others signed with at least four digits, as strftime-style
// formatters print them.
char* write_year(char* out, std::int64_t year) {
  // For example, 2024 gives "2024", -44 gives "-0044" and 12345 gives "+12345".
  if (year >= 0 && year <= 9999) return write_digits(out, static_cast<std::uint64_t>(year), 4);
  *out++ = year < 0 ? '-' : '+';
  const std::uint64_t magnitude = static_cast<std::uint64_t>(year < 0 ? -year : year);
  return write_digits(out, magnitude, magnitude >= 100000 ? 6 : magnitude >= 10000 ? 5 : 4);
}

char* write_civil_date(char* out, const CivilDate& date) {
  out = write_year(out, date.year);
  *out++ = '-';
  out = write_digits(out, date.month, 2);
  *out++ = '-';
  return write_digits(out, date.day, 2);
}

}  // namespace

bool is_valid_civil(std::int64_t year, unsigned month, unsigned day) {
  return year >= kMinCalendarYear && year <= kMaxCalendarYear && month >= 1 && month <= 12 &&
         day >= 1 && day <= days_in_month(year, month);
}

// Howard Hinnant's days_from_civil, on 400-year eras.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as months of the previous year, so the leap day falls at the end of
  // a year. Trace for 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080, so 584388 +
  // 135080 - 719468 = 0.
  year -= month <= 2;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next year after the March-based yoe.
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool date_in_range(std::int64_t days) { return days >= kMinDay && days <= kMaxDay; }

CivilTime civil_from_micros(std::int64_t micros) {
  // rest stays in 0 .. kMicrosPerDay-1: micros -1 gives day -1 at 23:59:59.999999.
  const std::int64_t days = floor_div(micros, kMicrosPerDay);
  const std::int64_t rest = micros - days * kMicrosPerDay;
  const std::int64_t seconds = rest / kMicrosPerSecond;
  return {civil_from_days(days), static_cast<unsigned>(seconds / 3600),
          static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
          static_cast<std::uint32_t>(rest % kMicrosPerSecond)};
}

char* write_date(char* out, std::int64_t days) {
  if (!date_in_range(days)) return nullptr;
  return write_civil_date(out, civil_from_days(days));
}

char* write_timestamp(char* out, std::int64_t micros, bool with_fraction) {
  if (!date_in_range(floor_div(micros, kMicrosPerDay))) return nullptr;
  const CivilTime time = civil_from_micros(micros);
  out = write_civil_date(out, time.date);
  *out++ = ' ';
  out = write_digits(out, time.hour, 2);
  *out++ = ':';
  out = write_digits(out, time.minute, 2);
  *out++ = ':';
  out = write_digits(out, time.second, 2);
  // The fraction always has six digits and is left out when it is zero.
  if (with_fraction && time.microsecond != 0) {
    *out++ = '.';
    out = write_digits(out, time.microsecond, 6);
  }
  return out;
}

bool append_date(std::string& out, std::int64_t days) {
  // The text is written to a local buffer first, so out is unchanged when the date is out of
  // range.
  char buffer[kMaxDateChars];
  char* end = write_date(buffer, days);
  if (end == nullptr) return false;
  out.append(buffer, end);
  return true;
}

bool append_timestamp(std::string& out, std::int64_t micros) {
  char buffer[kMaxTimestampChars];
  // Timestamps added this way never show a fraction; the microseconds are dropped.
  char* end = write_timestamp(buffer, micros, false);
  if (end == nullptr) return false;
  out.append(buffer, end);
  return true;
}

std::optional<std::string> format_date(std::int64_t days) {
  std::string out;
  if (!append_date(out, days)) return std::nullopt;
  return out;
}

std::optional<std::string> format_timestamp(std::int64_t micros) {
  std::string out;
  if (!append_timestamp(out, micros)) return std::nullopt;
  return out;
}

}  // namespace tolmek
