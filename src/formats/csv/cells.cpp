#include "formats/csv/cells.hpp"

namespace tolmek {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to max_digits decimal digits at text[at]; advances at.
bool read_number(std::string_view text, std::size_t& at, std::size_t max_digits, unsigned& out) {
  std::size_t digits = 0;
  out = 0;
  while (at < text.size() && digits < max_digits && is_digit(text[at])) {
    out = out * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
    ++digits;
  }
  return digits > 0;
}

bool read_literal(std::string_view text, std::size_t& at, char literal) {
  if (at >= text.size() || text[at] != literal) return false;
  ++at;
  return true;
}

// Matches "<a>/<b>/<year> <hour>:<minute>" in full; month and day are 1 or 2 digits, the year
// 1 to 4, hour and minute 1 or 2.
bool match_slash_form(std::string_view text, unsigned& a, unsigned& b, unsigned& year,
                      unsigned& hour, unsigned& minute) {
  std::size_t at = 0;
  return read_number(text, at, 2, a) && read_literal(text, at, '/') &&
         read_number(text, at, 2, b) && read_literal(text, at, '/') &&
         read_number(text, at, 4, year) && read_literal(text, at, ' ') &&
         read_number(text, at, 2, hour) && read_literal(text, at, ':') &&
         read_number(text, at, 2, minute) && at == text.size();
}

}  // namespace

std::int64_t parse_timestamp_slow(std::string_view cell) {
  // Both forms are pure ASCII, so text that is not valid UTF-8 can never match either.
  unsigned a = 0, b = 0, year = 0, hour = 0, minute = 0;
  if (!match_slash_form(cell, a, b, year, hour, minute) || hour > 23 || minute > 59) return 0;
  unsigned month = a, day = b;  // month first wins when both forms are dates
  if (!is_valid_civil(year, month, day)) {
    month = b;
    day = a;
    if (!is_valid_civil(year, month, day)) return 0;
  }
  const std::int64_t seconds = std::int64_t{hour} * 3600 + std::int64_t{minute} * 60;
  return days_from_civil(year, month, day) * kMicrosPerDay + seconds * kMicrosPerSecond;
}

}  // namespace tolmek
