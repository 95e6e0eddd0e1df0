/*
 * Out-of-line cell readers: slash-form timestamps, and the checked bool, date and timestamp
 * readers used in quoted mode. Small cursor helpers (read_number, read_fixed, read_literal) each
 * move a shared index through the text, and every reader requires the cursor to end exactly at the
 * cell's end. The checked readers return false for text that is not a value of the column's type,
 * and they try the ISO, slash and whole-number forms in that order.
 */
#include "formats/csv/cells.hpp"

#include "common/number_parse.hpp"

namespace tolmek {

namespace {

// Only the ASCII digits '0' to '9' count.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to max_digits decimal digits at text[at]; advances at.
bool read_number(std::string_view text, std::size_t& at, std::size_t max_digits, unsigned& out) {
  // The read is greedy up to max_digits. With max 2, "123/" reads 12 and leaves the cursor on '3',
  // so the '/' that follows fails to match.
  std::size_t digits = 0;
  out = 0;
  while (at < text.size() && digits < max_digits && is_digit(text[at])) {
    out = out * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
    ++digits;
  }
  return digits > 0;
}

// Consumes one expected byte. On a mismatch or at the end of the text it returns false and leaves
// the cursor where it was.
bool read_literal(std::string_view text, std::size_t& at, char literal) {
  if (at >= text.size() || text[at] != literal) return false;
  ++at;
  return true;
}

// Matches "<a>/<b>/<year> <hour>:<minute>" in full; month and day are 1 or 2 digits, the year
// 1 to 4, hour and minute 1 or 2.
bool match_slash_form(std::string_view text, unsigned& a, unsigned& b, unsigned& year,
                      unsigned& hour, unsigned& minute) {
  // The final at == text.size() check refuses trailing bytes.
  std::size_t at = 0;
  return read_number(text, at, 2, a) && read_literal(text, at, '/') &&
         read_number(text, at, 2, b) && read_literal(text, at, '/') &&
         read_number(text, at, 4, year) && read_literal(text, at, ' ') &&
         read_number(text, at, 2, hour) && read_literal(text, at, ':') &&
         read_number(text, at, 2, minute) && at == text.size();
}

}  // namespace

bool read_timestamp_slash(std::string_view cell, std::int64_t& micros) {
  // Both forms are pure ASCII, so text that is not valid UTF-8 can never match either.
  unsigned a = 0, b = 0, year = 0, hour = 0, minute = 0;
  // The hour and minute ranges are checked before the date is resolved.
  if (!match_slash_form(cell, a, b, year, hour, minute) || hour > 23 || minute > 59) return false;
  unsigned month = a, day = b;  // month first wins when both forms are dates
  // "03/04/2021 10:05" is read as March 4. In "13/04/2021 10:05" month 13 is invalid, so the
  // fields are swapped to give April 13.
  if (!is_valid_civil(year, month, day)) {
    month = b;
    day = a;
    if (!is_valid_civil(year, month, day)) return false;
  }
  // For example, 10:05 gives 36300 seconds. The seconds field is always zero in this form.
  const std::int64_t seconds = std::int64_t{hour} * 3600 + std::int64_t{minute} * 60;
  micros = days_from_civil(year, month, day) * kMicrosPerDay + seconds * kMicrosPerSecond;
  return true;
}

// A cell that does not match gives 0, which cannot be told apart from the epoch itself.
std::int64_t parse_timestamp_slow(std::string_view cell) {
  std::int64_t micros = 0;
  return read_timestamp_slash(cell, micros) ? micros : 0;
}

namespace {

// Exactly `count` digits at text[at]; advances at.
bool read_fixed(std::string_view text, std::size_t& at, std::size_t count, unsigned& out) {
  // The cursor must not be past the end of the text. The length is checked before any byte is
  // read.
  if (text.size() - at < count) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(text[at + i])) return false;
    out = out * 10 + static_cast<unsigned>(text[at + i] - '0');
  }
  at += count;
  return true;
}

// YYYY-MM-DD at the start of text, a valid date; advances at past it.
bool read_iso_date(std::string_view text, std::size_t& at, std::int64_t& days) {
  // The year must be exactly four digits and month and day exactly two, so "2021-1-05" fails.
  unsigned year = 0, month = 0, day = 0;
  if (!read_fixed(text, at, 4, year) || !read_literal(text, at, '-') ||
      !read_fixed(text, at, 2, month) || !read_literal(text, at, '-') ||
      !read_fixed(text, at, 2, day) || !is_valid_civil(year, month, day))
    return false;
  days = days_from_civil(year, month, day);
  return true;
}

// Z, or +HH:MM, +HHMM, +HH (or -): the offset in seconds east of UTC, to the end of the text.
bool read_zone(std::string_view text, std::size_t at, std::int64_t& offset) {
  offset = 0;
  // Text that ends right after the time means UTC, with an offset of 0.
  if (at == text.size()) return true;
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  const std::int64_t sign = text[at] == '-' ? -1 : 1;
  ++at;
  unsigned hours = 0, minutes = 0;
  if (!read_fixed(text, at, 2, hours) || hours > 23) return false;
  if (at < text.size()) {
    // The colon is optional because its result is ignored. "+05:30" gives 19800, "-0800" gives
    // -28800 and "+05" gives 18000.
    read_literal(text, at, ':');
    if (!read_fixed(text, at, 2, minutes) || minutes > 59) return false;
  }
  if (at != text.size()) return false;
  offset = sign * (std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60);
  return true;
}

}  // namespace

bool read_bool_checked(std::string_view cell, bool& out) {
  const auto is = [&](std::string_view word) {
    if (cell.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      // OR-ing 0x20 lowercases ASCII letters, so "TRUE" and "True" both match.
      if ((cell[i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  // "1" and "0" must be the whole cell, so "01" is refused.
  if (cell == "1" || is("true")) {
    out = true;
    return true;
  }
  if (cell == "0" || is("false")) {
    out = false;
    return true;
  }
  return false;
}

bool read_date_checked(std::string_view cell, std::int64_t& days) {
  std::size_t at = 0;
  // An ISO date must fill the whole cell. Otherwise the whole cell is read as a number of days, so
  // "19000" gives 19000.
  if (read_iso_date(cell, at, days) && at == cell.size()) return true;
  const auto whole = parse_integer_text<std::int64_t>(cell);
  if (!whole) return false;
  days = *whole;
  return true;
}

bool read_timestamp_checked(std::string_view cell, std::int64_t& micros) {
  std::size_t at = 0;
  std::int64_t days = 0;
  // Once a valid ISO date is read, any failure after it returns false without trying the slash or
  // integer forms.
  if (read_iso_date(cell, at, days)) {
    std::int64_t seconds = 0;
    std::int64_t fraction = 0;
    // The separator is a space, 'T' or 't'. Without one the time is midnight and the rest must be
    // a zone, so "2021-11-27Z" is midnight UTC.
    if (at < cell.size() && (cell[at] == ' ' || cell[at] == 'T' || cell[at] == 't')) {
      ++at;
      unsigned hour = 0, minute = 0, second = 0;
      if (!read_fixed(cell, at, 2, hour) || !read_literal(cell, at, ':') ||
          !read_fixed(cell, at, 2, minute) || hour > 23 || minute > 59)
        return false;
      if (read_literal(cell, at, ':')) {
        if (!read_fixed(cell, at, 2, second) || second > 59) return false;
        if (read_literal(cell, at, '.')) {
          std::size_t digits = 0;
          // Only the first six fraction digits are kept, so the value is truncated to
          // microseconds. ".5" gives 500000 and ".123456789" gives 123456.
          while (at < cell.size() && is_digit(cell[at])) {
            if (digits < 6) fraction = fraction * 10 + (cell[at] - '0');
            ++digits;
            ++at;
          }
          if (digits == 0 || digits > 9) return false;
          for (std::size_t d = digits; d < 6; ++d) fraction *= 10;
        }
      }
      seconds = std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    }
    std::int64_t offset = 0;
    if (!read_zone(cell, at, offset)) return false;
    // Subtracting the offset moves the time to UTC, so 10:00+02:00 is stored as 08:00.
    micros = days * kMicrosPerDay + (seconds - offset) * kMicrosPerSecond + fraction;
    return true;
  }
  // Slash forms come next, and finally the whole cell as a number of microseconds.
  if (read_timestamp_slash(cell, micros)) return true;
  const auto whole = parse_integer_text<std::int64_t>(cell);
  if (!whole) return false;
  micros = *whole;
  return true;
}

}  // namespace tolmek
