// Frames rendered as boxed ASCII tables through the export.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// A null result shows as "<null>", so a failed comparison prints readable text instead of building
// a string from null.
std::string ascii_of(const HyperBlockManager* frame, std::uint64_t limit) {
  const char* text = tolmek_manager_to_ascii(frame, limit);
  return text ? text : "<null>";
}

HyperBlockManager* id_frame(std::int64_t rows) {
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 0; i < rows; ++i) ids.push_back(i);
  return make_frame({make_block({"id"}, {int_column(ids)})});
}

}  // namespace

TEST(AsciiTable, Golden) {
  // The two rows sit in two blocks, so row 1 is found in the second block.
  HyperBlockManager* frame = make_frame(
      {make_block({"id", "name"}, {int_column({1}), text_column({"ab"})}),
       make_block({"id", "name"}, {int_column({22}), text_column({"Zo\xC3\xAB"})})});
  HyperBlockManager* prices = make_frame({make_block({"p"}, {float_column({2.5, -0.125})})});
  // price comes from another frame and is attached under a new name; the test expects 1 from the
  // add and frees the source frame right after.
  ASSERT_EQ(tolmek_add_column(frame, prices, "price"), 1);
  tolmek_free_manager(prices);
  // "-0.1250" sets the price width to 7, and the centred header gets one space on each side. Zoë
  // takes 4 bytes but pads by its 3 characters, so it gets one trailing space.
  EXPECT_EQ(ascii_of(frame, 10),
            "+---+----+------+---------+\n"
            "| # | id | name |  price  |\n"
            "+---+----+------+---------+\n"
            "| 0 | 1  | ab   | 2.5000  |\n"
            "| 1 | 22 | Zoë  | -0.1250 |\n"
            "+---+----+------+---------+\n"
            "\n[2 rows x 3 columns]\n");
  // Without rows the widths come from the names alone.
  EXPECT_EQ(ascii_of(frame, 0),
            "+---+----+------+-------+\n"
            "| # | id | name | price |\n"
            "+---+----+------+-------+\n"
            "+---+----+------+-------+\n"
            "\n... showing top 0 of 2 rows ...\n");
  tolmek_free_manager(frame);
}

TEST(AsciiTable, CellTexts) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  // In the expected texts the bool 2 shows true, date 19723 is 2024-01-01 and -1 is the day before
  // the epoch. The int64 maximum lies outside the calendar and falls back to the plain integer.
  // The timestamp's sub-second digits are not shown, and the lone 0xFF byte becomes U+FFFD.
  HyperBlockManager* frame = make_frame({make_block(
      {"flag", "f", "d", "t", "j"},
      {bool_column({0, 2, 1}), float_column({nan, inf, -inf}),
       fixed_column<std::int64_t>(ColumnType::Date, {19723, -1, huge}),
       fixed_column<std::int64_t>(ColumnType::Timestamp, {1'704'067'200'123'456, 0, huge}),
       text_column({"{}", "\xFF", "x"}, ColumnType::Json)})});
  EXPECT_EQ(ascii_of(frame, 3),
            "+---+-------+------+---------------------+---------------------+-----+\n"
            "| # | flag  |  f   |          d          |          t          |  j  |\n"
            "+---+-------+------+---------------------+---------------------+-----+\n"
            "| 0 | false | NaN  | 2024-01-01          | 2024-01-01 00:00:00 | {}  |\n"
            "| 1 | true  | inf  | 1969-12-31          | 1970-01-01 00:00:00 | �   |\n"
            "| 2 | true  | -inf | 9223372036854775807 | 9223372036854775807 | x   |\n"
            "+---+-------+------+---------------------+---------------------+-----+\n"
            "\n[3 rows x 5 columns]\n");
  tolmek_free_manager(frame);
}

// Four decimals; from 2^53 up the shortest round-trip digits, zero-filled, not the exact binary
// expansion (1e23 is 99999999999999991611392, 2^64 is 18446744073709551616).
TEST(AsciiTable, LargeFloatsShowTheirShortestDigits) {
  // 9007199254740991 is just below 2^53 and keeps fmt's four decimals. -1e300 is written in full,
  // then cut to 47 bytes plus "..." in a column capped at 50. 0.00005 shows as 0.0001 after
  // rounding to four places.
  HyperBlockManager* frame = make_frame({make_block(
      {"f"}, {float_column({1e23, 18446744073709551616.0, 9007199254740991.0, -1e300, 0.00005})})});
  EXPECT_EQ(ascii_of(frame, 5),
            "+---+----------------------------------------------------+\n"
            "| # |                         f                          |\n"
            "+---+----------------------------------------------------+\n"
            "| 0 | 100000000000000000000000.0000                      |\n"
            "| 1 | 18446744073709552000.0000                          |\n"
            "| 2 | 9007199254740991.0000                              |\n"
            "| 3 | -1" + std::string(45, '0') + "... |\n"
            "| 4 | 0.0001                                             |\n"
            "+---+----------------------------------------------------+\n"
            "\n[5 rows x 1 columns]\n");
  tolmek_free_manager(frame);
}

TEST(AsciiTable, WidthsTruncationAndFooters) {
  HyperBlockManager empty;
  // A manager with no rows gives only the empty-frame message, and a null manager gives a null
  // result.
  EXPECT_EQ(ascii_of(&empty, 10), "\n[Empty TolmeK DataFrame]\n");
  EXPECT_EQ(tolmek_manager_to_ascii(nullptr, 10), nullptr);

  // Twelve rows shown ten at a time: numbers 0 to 9, a one-wide number column.
  HyperBlockManager* twelve = id_frame(12);
  const std::string shown = ascii_of(twelve, 10);
  // Row 9 is the last one shown, so the number column is one wide and no row 10 appears.
  EXPECT_NE(shown.find("| 9 | 9  |\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("| 10 "), std::string::npos);
  EXPECT_TRUE(shown.ends_with("+---+----+\n\n... showing top 10 of 12 rows ...\n")) << shown;
  tolmek_free_manager(twelve);

  // Long texts are cut to 47 bytes, backed off to a character boundary, then "...".
  const std::string long_ascii(60, 'a');
  // é occupies bytes 46 and 47, so a cut at 47 would split it and backs off to 46, leaving 49
  // bytes and one pad space. The 60 a's cut to 47 fill the 50-wide column exactly.
  const std::string long_utf8 = std::string(46, 'b') + "\xC3\xA9" + std::string(10, 'c');
  HyperBlockManager* texts =
      make_frame({make_block({"a_rather_long_column_name"}, {text_column({long_ascii, long_utf8})})});
  EXPECT_EQ(ascii_of(texts, 5),
            "+---+----------------------------------------------------+\n"
            "| # |             a_rather_long_column_name              |\n"
            "+---+----------------------------------------------------+\n"
            "| 0 | " + std::string(47, 'a') + "... |\n"
            "| 1 | " + std::string(46, 'b') + "...  |\n"
            "+---+----------------------------------------------------+\n"
            "\n[2 rows x 1 columns]\n");
  tolmek_free_manager(texts);
}

TEST(AsciiTable, MalformedCells) {
  // short_ints has one value for two rows, no_offsets lacks its offsets, wild has an out-of-range
  // end offset, and "gone" is in the schema but not in the block. The expected cells show ? for
  // unreadable slots and ERR for a broken text slot or an absent column.
  ColumnData short_ints = int_column({1});
  ColumnData no_offsets = text_column({"a", "b"});
  no_offsets.offsets.reset();
  ColumnData wild = text_column({"a", "b"});
  (*wild.offsets)[2] = 99;
  HyperBlockManager frame;
  frame.schema = make_schema({{"i", "s", "w", "gone"},
                              {ColumnType::Int64, ColumnType::Utf8, ColumnType::Utf8, ColumnType::Int64}});
  frame.blocks.push_back(make_block({"i", "s", "w"}, {std::move(short_ints), std::move(no_offsets),
                                                      std::move(wild)}));
  frame.blocks.back().row_count = 2;
  frame.row_count = 2;
  EXPECT_EQ(ascii_of(&frame, 2),
            "+---+---+---+-----+------+\n"
            "| # | i | s |  w  | gone |\n"
            "+---+---+---+-----+------+\n"
            "| 0 | 1 | ? | a   | ERR  |\n"
            "| 1 | ? | ? | ERR | ERR  |\n"
            "+---+---+---+-----+------+\n"
            "\n[2 rows x 4 columns]\n");
}
