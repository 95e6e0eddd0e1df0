// Frames and schemas rendered as JSON through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Ids 0 .. rows - 1 in blocks of the given sizes.
HyperBlockManager* id_frame(const std::vector<std::int64_t>& sizes) {
  std::vector<Block> blocks;
  std::int64_t next = 0;
  for (const std::int64_t size : sizes) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < size; ++i) ids.push_back(next++);
    blocks.push_back(make_block({"id"}, {int_column(ids)}));
  }
  return make_frame(std::move(blocks));
}

// A null result is mapped to "<null>" because building a std::string from a null pointer is
// undefined. The failure then shows up as a text mismatch.
std::string json_of(const HyperBlockManager* frame, std::uint64_t limit) {
  const char* text = tolmek_manager_to_json(frame, limit);
  return text ? text : "<null>";
}

}  // namespace

TEST(JsonView, MembersAreOrderedByKey) {
  HyperBlockManager* frame = make_frame({make_block({"b", "a"}, {int_column({5}), text_column({"x"})})});
  // Members are sorted by name, not by column order: column "b" comes first in the block but "a"
  // is printed first.
  EXPECT_EQ(json_of(frame, 10), R"([{"a":"x","b":5}])");
  tolmek_free_manager(frame);
  // A repeated name is one member holding the later column's value; a name without a column
  // renders null.
  Block block = make_block({"k", "a", "k", "z"}, {int_column({1}), int_column({2}), int_column({3})});
  HyperBlockManager lopsided;
  lopsided.blocks.push_back(std::move(block));
  // The frame is built by hand, so its row count has to be set as well.
  lopsided.row_count = 1;
  EXPECT_EQ(json_of(&lopsided, 1), R"([{"a":2,"k":3,"z":null}])");
}

TEST(JsonView, ValuesByType) {
  // Boolean 2 renders true, so any non-zero byte counts. NaN renders null, and 2.0 keeps its
  // decimal point.
  const double nan = std::nan("");
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  Block block = make_block(
      {"f", "b", "d", "t", "s", "j"},
      {float_column({2.0, nan, 0.1}), bool_column({0, 2, 1}),
       fixed_column<std::int64_t>(ColumnType::Date, {19723, 0, huge}),
       fixed_column<std::int64_t>(ColumnType::Timestamp, {1'704'067'200'123'456, -1, huge}),
       text_column({"q\"uote\n", "\xFF", ""}), text_column({R"({"a":1})", "[]", "x"}, ColumnType::Json)});
  HyperBlockManager* frame = make_frame({std::move(block)});
  EXPECT_EQ(json_of(frame, 3),
            R"([{"b":false,"d":"2024-01-01","f":2.0,"j":"{\"a\":1}","s":"q\"uote\n","t":"2024-01-01 00:00:00"},)"
            R"({"b":true,"d":"1970-01-01","f":null,"j":"[]","s":"�","t":"1969-12-31 23:59:59"},)"
            R"({"b":true,"d":9223372036854775807,"f":0.1,"j":"x","s":"","t":9223372036854775807}])");
  tolmek_free_manager(frame);
}

TEST(JsonView, LimitsRangesAndNullRows) {
  // Twelve ids in blocks of 4, 0, 5 and 3. The empty block between them must not break numbering
  // or ranges.
  HyperBlockManager* frame = id_frame({4, 0, 5, 3});
  // A limit of 0 gives an empty array, and a limit past the end gives all 12 rows.
  EXPECT_EQ(json_of(frame, 0), "[]");
  EXPECT_EQ(json_of(frame, 2), R"([{"id":0},{"id":1}])");
  std::string all = "[";
  for (int i = 0; i < 12; ++i) all += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
  EXPECT_EQ(json_of(frame, 1000), all + "]");

  struct Case {
    std::uint64_t first, count;
    const char* text;
  };
  // Case {3, 2} crosses from the first block into the third. Case {10, 5} is cut at row 12, and
  // {12, 5} starts at the end. In the last case first + count would overflow 64 bits, yet only id
  // 11 comes back.
  for (const Case& c : std::vector<Case>{{10, 5, R"([{"id":10},{"id":11}])"},
                                         {3, 2, R"([{"id":3},{"id":4}])"},
                                         {12, 5, "[]"},
                                         {0, 0, "[]"},
                                         {11, std::numeric_limits<std::uint64_t>::max(), R"([{"id":11}])"}}) {
    const char* text = tolmek_manager_to_json_range(frame, c.first, c.count);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text) << c.first << "+" << c.count;
  }
  tolmek_free_manager(frame);

  // The mask is not consulted: a null row renders its stored value.
  HyperBlockManager* masked = make_frame({make_block({"v"}, {with_mask(int_column({7, 8}), {1, 0})})});
  EXPECT_EQ(json_of(masked, 2), R"([{"v":7},{"v":8}])");
  tolmek_free_manager(masked);

  // A null frame gives a null pointer from both exports, not an empty array.
  EXPECT_EQ(tolmek_manager_to_json(nullptr, 1), nullptr);
  EXPECT_EQ(tolmek_manager_to_json_range(nullptr, 0, 1), nullptr);
}

TEST(JsonView, MalformedSlotsRenderNull) {
  // One value for two rows, so row 1 has no slot.
  ColumnData short_ints = int_column({1});
  ColumnData no_offsets = text_column({"a", "b"});
  // A text column without offsets is null in every row.
  no_offsets.offsets.reset();
  ColumnData wild_offsets = text_column({"a", "b"});
  (*wild_offsets.offsets)[2] = 99;
  HyperBlockManager frame;
  frame.blocks.push_back(make_block({"i", "s", "w"}, {std::move(short_ints), std::move(no_offsets),
                                                      std::move(wild_offsets)}));
  // The block and the frame are both set to two rows, longer than the short int column.
  frame.blocks.back().row_count = 2;
  frame.row_count = 2;
  EXPECT_EQ(json_of(&frame, 2), R"([{"i":1,"s":null,"w":"a"},{"i":null,"s":null,"w":null}])");
}

TEST(JsonView, Schema) {
  HyperBlockManager* frame =
      make_frame({make_block({"id", "name"}, {int_column({1}), text_column({"x"})})});
  EXPECT_STREQ(tolmek_get_schema_json(frame),
               R"({"columns":[{"name":"id","type":"Int64"},{"name":"name","type":"Utf8"}]})");
  tolmek_free_manager(frame);
  HyperBlockManager empty;
  EXPECT_STREQ(tolmek_get_schema_json(&empty), R"({"columns":[]})");
  // Names are escaped; only positions with both a name and a type are listed.
  HyperBlockManager odd;
  // There are two names but only one type, so only the first position is listed. Its embedded
  // quote is escaped.
  odd.schema = make_schema({{"a\"b", "c"}, {ColumnType::Date}});
  EXPECT_STREQ(tolmek_get_schema_json(&odd), R"({"columns":[{"name":"a\"b","type":"Date"}]})");
  EXPECT_EQ(tolmek_get_schema_json(nullptr), nullptr);
}

// A masked-out value is null in tolmek_frame_to_json, whatever its type, and its stored value in
// the older view; rows beyond a short mask are present.
TEST(JsonView, MaskedOutValuesAreNullOnlyInTheNullAwareView) {
  HyperBlockManager* frame = make_frame({make_block(
      {"b", "d", "f", "i", "s"},
      {with_mask(bool_column({1, 1, 1}), {0, 1}), with_mask(fixed_column<std::int64_t>(ColumnType::Date, {0, 1, 2}), {0, 1}),
       with_mask(float_column({0.5, 1.5, 2.5}), {0, 1}), with_mask(int_column({7, 8, 9}), {0, 1}),
       with_mask(text_column({"x", "y", "z"}), {0, 1})})});
  const char* nulls = tolmek_frame_to_json(frame, 0, 3);
  EXPECT_EQ(std::string(nulls ? nulls : "<null>"),
            R"([{"b":null,"d":null,"f":null,"i":null,"s":null},)"
            R"({"b":true,"d":"1970-01-02","f":1.5,"i":8,"s":"y"},)"
            R"({"b":true,"d":"1970-01-03","f":2.5,"i":9,"s":"z"}])");
  // The older export with limit 1 shows row 0's stored values: a date of day 0 renders as the
  // epoch date.
  EXPECT_EQ(json_of(frame, 1), R"([{"b":true,"d":"1970-01-01","f":0.5,"i":7,"s":"x"}])");
  tolmek_free_manager(frame);
}
