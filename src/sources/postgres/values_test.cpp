// Reading PostgreSQL's text forms of dates and times, where the server is not needed to reach
// the malformed and unusual cases.
#include "sources/postgres/values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/calendar.hpp"
#include "sources/postgres/scan.hpp"

namespace tolmek::pg {
namespace {

TEST(PostgresValues, TextDatesAndTimes) {
  // This expected value is reused by every case that names 2024-03-01 noon UTC.
  const std::int64_t noon_2024 =
      days_from_civil(2024, 3, 1) * kMicrosPerDay + 12 * 3600 * kMicrosPerSecond;
  struct Case {
    std::string text;
    ValueKind kind;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"2024-03-01 12:00:00", ValueKind::Timestamp, noon_2024},
      {"2024-03-01 12:00:00.5", ValueKind::Timestamp, noon_2024 + 500'000},
      {"2024-03-01 17:41:16+05:41:16", ValueKind::TimestampTz, noon_2024},
      {"2024-03-01 08:30:00-03:30", ValueKind::TimestampTz, noon_2024},
      {"2024-03-01 12:00:00+00 BC", ValueKind::TimestampTz,
       days_from_civil(-2023, 3, 1) * kMicrosPerDay + 12 * 3600 * kMicrosPerSecond},
      {"infinity", ValueKind::Timestamp, kPlusInfinity},
      {"-infinity", ValueKind::TimestampTz, kMinusInfinity},
      {"2024-03-01 12:00:00", ValueKind::TimestampTz, std::nullopt},  // the offset is missing
      {"2024-02-30 12:00:00", ValueKind::Timestamp, std::nullopt},
      {"2024-03-01 12:60:00", ValueKind::Timestamp, std::nullopt},
      {"2024-03-01 12:00:00.1234567", ValueKind::Timestamp, std::nullopt},
      {"03/01/2024 12:00:00", ValueKind::Timestamp, std::nullopt},
      {"2024-03-01", ValueKind::Timestamp, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace labels each failing expectation with the input text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_timestamp(c.text, c.kind, WireFormat::Text), c.expected);
  }
  // 1 BC maps to proleptic year 0.
  EXPECT_EQ(decode_date("0001-01-01 BC", WireFormat::Text), days_from_civil(0, 1, 1));
  // This is the largest year the text reader accepts.
  EXPECT_EQ(decode_date("5874897-12-31", WireFormat::Text), days_from_civil(5874897, 12, 31));
  EXPECT_EQ(decode_date("2023-02-29", WireFormat::Text), std::nullopt);
  // Year 0 does not exist in the text form.
  EXPECT_EQ(decode_date("0000-01-01", WireFormat::Text), std::nullopt);
}

TEST(PostgresValues, MoneyTextKeepsEveryDigitWhateverTheSymbols) {
  EXPECT_EQ(decode_float("$1,234.56", ValueKind::Money, WireFormat::Text, 2), 1234.56);
  EXPECT_EQ(decode_float("-$0.05", ValueKind::Money, WireFormat::Text, 2), -0.05);
  EXPECT_EQ(decode_float("($7.00)", ValueKind::Money, WireFormat::Text, 2), -7.0);
  // With 0 money digits the dot is just a grouping symbol, so all four digits form 1234.
  EXPECT_EQ(decode_float("1.234 EUR", ValueKind::Money, WireFormat::Text, 0), 1234.0);
  // A symbol with no digits is unreadable rather than zero.
  EXPECT_EQ(decode_float("$", ValueKind::Money, WireFormat::Text, 2), std::nullopt);
}

TEST(PostgresValues, MessagesOnOneLine) {
  // The expectation is that newlines and the tab between them collapse to one space and a trailing
  // newline is dropped.
  EXPECT_EQ(one_line_message("connection failed: refused\n\tIs the server running?\n"),
            "connection failed: refused Is the server running?");
  EXPECT_EQ(one_line_message("ERROR:  x\n"), "ERROR:  x");
  EXPECT_EQ(one_line_message("\n"), "");
}

}  // namespace
}  // namespace tolmek::pg
