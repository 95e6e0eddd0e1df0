/*
 * Checks the calendar helpers end to end: day numbers render as dates and survive a round trip
 * through civil_from_days and days_from_civil, timestamps render in UTC with the fraction dropped,
 * validation follows the Gregorian leap rules, and the buffer writers add a six-digit fraction
 * only when the microseconds are not zero. Each helper that can fall off the calendar is also
 * checked to yield nothing or nullptr at the extreme inputs.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/calendar.hpp"

using namespace tolmek;

TEST(Calendar, DatesAndTimestampsRender) {
  struct Case {
    std::int64_t days;
    const char* text;
  };
  // Day -719528 prints as 0000-01-01 without a sign because year 0 lies in 0..9999, while one day
  // earlier falls in year -1 and gets a sign, as does year 10000.
  for (const Case& c : std::vector<Case>{{0, "1970-01-01"}, {19723, "2024-01-01"}, {-1, "1969-12-31"},
                                         {19782, "2024-02-29"}, {-719528, "0000-01-01"},
                                         {2932897, "+10000-01-01"}, {-719529, "-0001-12-31"}}) {
    EXPECT_EQ(format_date(c.days), c.text) << c.days;
    const CivilDate date = civil_from_days(c.days);
    // Splitting each day number into a civil date and rebuilding it must give back the same
    // number.
    EXPECT_EQ(days_from_civil(date.year, date.month, date.day), c.days);
  }
  EXPECT_EQ(format_timestamp(1'000'000), "1970-01-01 00:00:01");
  // The 123456 microseconds past midnight are dropped, not rounded up.
  EXPECT_EQ(format_timestamp(1'704'067'200'123'456), "2024-01-01 00:00:00");
  EXPECT_EQ(format_timestamp(1'705'314'600'000'000), "2024-01-15 10:30:00");
  // One microsecond before the epoch floors to the last second of 1969 instead of truncating
  // toward zero.
  EXPECT_EQ(format_timestamp(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(format_date(std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(format_date(std::numeric_limits<std::int64_t>::min()), std::nullopt);
  EXPECT_EQ(format_timestamp(std::numeric_limits<std::int64_t>::min()), std::nullopt);
  EXPECT_EQ(format_timestamp(std::numeric_limits<std::int64_t>::max()), std::nullopt);  // year 294247
}

TEST(Calendar, ValidatesCivilDates) {
  EXPECT_TRUE(is_valid_civil(2024, 2, 29));
  EXPECT_FALSE(is_valid_civil(2023, 2, 29));
  EXPECT_FALSE(is_valid_civil(2024, 2, 30));
  EXPECT_FALSE(is_valid_civil(2024, 13, 1));
  EXPECT_FALSE(is_valid_civil(2024, 4, 31));
  EXPECT_TRUE(is_valid_civil(1900, 2, 28));
  // 1900 divides by 100 but not by 400, so it has no February 29; 2000 divides by 400 and does.
  EXPECT_FALSE(is_valid_civil(1900, 2, 29));
  EXPECT_TRUE(is_valid_civil(2000, 2, 29));
}

TEST(Calendar, BufferWritersAndFractions) {
  struct Case {
    std::int64_t micros;
    const char* with_fraction;
  };
  for (const Case& c : std::vector<Case>{{1'704'067'200'123'456, "2024-01-01 00:00:00.123456"},
                                         {1'704'067'200'000'000, "2024-01-01 00:00:00"},
                                         {1'704'067'200'000'001, "2024-01-01 00:00:00.000001"},
                                         {-1, "1969-12-31 23:59:59.999999"}}) {
    char buffer[kMaxTimestampChars];
    char* end = write_timestamp(buffer, c.micros, true);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string(buffer, end), c.with_fraction);
  }
  char buffer[kMaxTimestampChars];
  // The largest microsecond count lands in year 294247, past the last calendar year 262143, so
  // nothing is written.
  EXPECT_EQ(write_timestamp(buffer, std::numeric_limits<std::int64_t>::max(), true), nullptr);
  char* end = write_date(buffer, days_from_civil(kMaxCalendarYear, 12, 31));
  EXPECT_EQ(std::string(buffer, end), "+262143-12-31");
  end = write_date(buffer, days_from_civil(kMinCalendarYear, 1, 1));
  EXPECT_EQ(std::string(buffer, end), "-262144-01-01");
  // One day past the last representable date is refused.
  EXPECT_EQ(write_date(buffer, days_from_civil(kMaxCalendarYear, 12, 31) + 1), nullptr);
}
