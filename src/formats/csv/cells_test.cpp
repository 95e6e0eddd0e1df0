// Conversion of single CSV cells, as tables of text and expected value. Every case goes through
// both the plain converter and the word-at-a-time one the chunk parser uses, near and far from
// the end of the readable bytes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/calendar.hpp"
#include "formats/csv/cells.hpp"

using namespace tolmek;

namespace {

// The cell at the very end of a buffer, and the same cell followed by plenty of other bytes.
template <class Fast>
void expect_both_placements(const std::string& cell, Fast fast) {
  // The padding is made of digits, so a converter that read past the n bytes it was given would
  // change the value and fail the case.
  const std::string far = cell + std::string(32, '7');
  // Here end is exactly p + n, so the fast converter must not read beyond the cell's last byte.
  fast(cell.data(), cell.size(), cell.data() + cell.size());
  fast(far.data(), cell.size(), far.data() + far.size());
}

std::int64_t ts(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  // In every call here the seconds of the day stay below 86400, so the unsigned sum cannot wrap
  // before it is scaled to microseconds.
  return days_from_civil(y, mo, d) * kMicrosPerDay + (h * 3600 + mi * 60 + s) * kMicrosPerSecond;
}

}  // namespace

TEST(CsvCells, Int64AndDate) {
  // Only the leading digits count ("12abc" gives 12, "2024-01-15" gives 2024, "1,5" gives 1). A
  // lone sign, a leading '+' or a leading space gives 0, and one pair of surrounding quotes is
  // dropped.
  const struct { std::string cell; std::int64_t want; } cases[] = {
      {"", 0}, {"0", 0}, {"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {"+5", 0},
      {"\"42\"", 42}, {"\"\"", 0}, {"\"-3\"", -3}, {"-", 0}, {"--1", 0}, {" 5", 0},
      {"19737", 19737}, {"2024-01-15", 2024}, {"12345678", 12345678}, {"123456789", 123456789},
      {"1234567890123456", 1234567890123456}, {"12345678901234567", 12345678901234567},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // 10^20 - 1 wraps around modulo 2^64.
      {"99999999999999999999", 7766279631452241919},
      {"00000000000000000000000001", 1}, {"1,5", 1}, {"7\r", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_int_cell(c.cell), c.want) << c.cell;
    expect_both_placements(c.cell, [&](const char* p, std::size_t n, const char* end) {
      EXPECT_EQ(parse_int_cell_fast(p, n, end), c.want) << c.cell;
    });
  }
}

// Unlike integer cells, a float cell must be a number from end to end, so any extra byte before or
// after it ("1.5 ", " 1.5", "1,5") makes it 0.0. A leading '+' and spelled infinities are still
// accepted.
TEST(CsvCells, Float64) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct { std::string cell; double want; } cases[] = {
      {"", 0.0}, {"1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0}, {"-2.25", -2.25}, {"+2.5", 2.5},
      {"469.642", 469.642}, {"0.1", 0.1}, {"\"1.5\"", 1.5}, {"\"\"", 0.0}, {" 1.5", 0.0},
      {"1.5 ", 0.0}, {"1e", 0.0}, {".", 0.0}, {"-", 0.0}, {"+-1", 0.0}, {"1.2.3", 0.0},
      {"0x10", 0.0}, {"abc", 0.0}, {"1,5", 0.0}, {"inf", inf}, {"-Infinity", -inf},
      {"INF", inf}, {"nan(1)", 0.0}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0},
      {"123456789012345678", 123456789012345678.0}, {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324}, {"9007199254740993", 9007199254740992.0},
      {"0.30000000000000004", 0.30000000000000004}, {"1E+2", 100.0}, {".5e-1", 0.05},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_float_cell(c.cell), c.want) << c.cell;
    expect_both_placements(c.cell, [&](const char* p, std::size_t n, const char* end) {
      EXPECT_EQ(parse_float_cell_fast(p, n, end), c.want) << c.cell;
    });
  }
  // NaN never compares equal, even to itself, so these cells are checked with isnan instead of the
  // table above, and only through the plain converter.
  for (const std::string cell : {"NaN", "nan", "-nan", "\"NAN\""}) {
    EXPECT_TRUE(std::isnan(parse_float_cell(cell))) << cell;
  }
  // -0.0 == 0.0 holds, so the table cannot tell the sign apart; signbit can.
  EXPECT_TRUE(std::signbit(parse_float_cell("-0.0")));
}

TEST(CsvCells, Float64IsCorrectlyRoundedOnRandomDecimals) {
  // A fixed seed keeps the 20000 cells the same on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Zero to eight digits on each side of the point, so cells such as "5.", ".5" and "." all
    // occur.
    const int whole_digits = static_cast<int>(random() % 9), fraction_digits = static_cast<int>(random() % 9);
    std::string cell = random() % 4 == 0 ? "-" : "";
    for (int d = 0; d < whole_digits; ++d) cell += static_cast<char>('0' + random() % 10);
    cell += '.';
    for (int d = 0; d < fraction_digits; ++d) cell += static_cast<char>('0' + random() % 10);
    double want = 0.0;
    // A cell with no digit at all ("." or "-.") is invalid, and the converter must then give the
    // 0.0 that want already holds.
    const bool valid = whole_digits + fraction_digits > 0;
    // from_chars rounds correctly, so it serves as the reference value; the cells never carry a
    // '+', which it would refuse.
    if (valid) std::from_chars(cell.data(), cell.data() + cell.size(), want);
    // Digit padding again: reading even one byte past cell.size() would add a digit and change the
    // result.
    const std::string padded = cell + std::string(32, '1');
    EXPECT_EQ(parse_float_cell_fast(padded.data(), cell.size(), padded.data() + padded.size()), want) << cell;
  }
}

TEST(CsvCells, Boolean) {
  const struct { std::string cell; bool want; } cases[] = {
      {"yes", true}, {"TRUE", true}, {"1", true}, {"t", true}, {"Y", true}, {"no", false},
      {"0", false}, {"", false}, {"\"true\"", false}, {"false", false}, {" true", false},
  };
  // Quotes are not stripped for booleans, so "\"true\"" is false, and so is a value with a leading
  // space.
  for (const auto& c : cases) EXPECT_EQ(parse_bool_cell(c.cell), c.want) << c.cell;
}

TEST(CsvCells, Timestamp) {
  const std::int64_t noon_and_a_half = ts(2024, 1, 15, 10, 30, 0);
  // Pins the helper itself: day 19737 times 86400 plus 37800 seconds for 10:30 gives 1705314600
  // seconds, here in microseconds.
  EXPECT_EQ(noon_and_a_half, 1705314600000000);
  // Any single byte may separate date and time ("x" works). Impossible dates or times, a date
  // alone and fractional seconds all give 0. The slash form takes only hours and minutes, reading
  // month first unless the first number exceeds 12 ("15/04" is April 15). In ASCII, ':' comes just
  // after '9' and '/' just before '0', so those cases test the digit check at each position.
  const struct { std::string cell; std::int64_t want; } cases[] = {
      {"2024-01-15T10:30:00", noon_and_a_half},
      {"2024-01-15 10:30:00", noon_and_a_half},
      {"\"2024-01-15 10:30:00\"", noon_and_a_half},
      {"2024-01-15x10:30:00", noon_and_a_half},
      {"2024-02-29 23:59:59", ts(2024, 2, 29, 23, 59, 59)},
      {"2023-02-29 10:00:00", 0},
      {"2024-02-30 10:00:00", 0},
      {"2024-13-01 10:00:00", 0},
      {"2024-01-15 24:00:00", 0},
      {"2024-01-15 10:60:00", 0},
      {"2024-01-15 10:30:60", 0},
      {"1969-12-31 23:59:59", -1000000},
      {"0000-03-01 00:00:00", ts(0, 3, 1, 0, 0, 0)},
      {"2024-01-15", 0},
      {"", 0},
      {"01/15/2024 10:30", noon_and_a_half},
      {"1/15/2024 10:30", noon_and_a_half},
      {"03/04/2024 10:30", ts(2024, 3, 4, 10, 30, 0)},
      {"15/04/2024 10:30", ts(2024, 4, 15, 10, 30, 0)},
      {"15/15/2024 10:30", 0},
      {"01/15/2024 10:30:00", 0},
      {"01/15/2024 25:30", 0},
      {"2024-01-15 10:30:00.5", 0},
      {"2020-0:-01 00:00:00", 0}, {"2020-1:-01 00:00:00", 0}, {"2020-01-0: 00:00:00", 0},
      {"202:-01-01 00:00:00", 0}, {"2020-01-01 0::00:00", 0}, {"2020-01-01 00:00:0/", 0},
      {"2020-01-01 0 :00:00", 0}, {"2020-+1-01 00:00:00", 0},
      {"garbage", 0},
  };
  // Values are microseconds since 1970-01-01, as the case one second before it, giving -1000000,
  // shows.
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp_cell(c.cell), c.want) << c.cell;
}

TEST(CsvCells, DecimalFloatForm) {
  double value = 0.0;
  // parse_decimal_float reports validity through its result and writes the number into value; a
  // leading '+', a bare trailing point and spelled infinity or NaN are accepted.
  for (const std::string text : {"1", "-1", "+1", "1.", ".1", "1e5", "1E-5", "1.5e+3", "inf", "-nan", "Infinity"}) {
    EXPECT_TRUE(parse_decimal_float(text, value)) << text;
  }
  // Refused: empty or sign-only text, an exponent with no digits, doubled points or signs, partial
  // words, "nan()", separators inside digits and non-ASCII digits.
  for (const std::string text : {"", "+", "e5", "1e", "1e+", ". ", "1..2", "++1", "infinit", "nan()", "1_0", "١"}) {
    EXPECT_FALSE(parse_decimal_float(text, value)) << text;
  }
}
