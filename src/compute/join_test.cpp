// The inner hash join: key rules, output layout and order, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "compute/join.hpp"
#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// The NaN used as a key in the numeric cases below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A frame with a schema and no blocks, for the empty-side cases.
Frame schema_only(std::vector<std::pair<std::string, ColumnType>> pairs) {
  Frame frame;
  frame.schema = make_schema(Schema::from_pairs(std::move(pairs)));
  return frame;
}

// Concatenates one float column across all blocks in block order. values_of<double> is applied to
// every block, so the column must be float-typed throughout.
std::vector<double> frame_floats(const Frame& frame, std::size_t column) {
  std::vector<double> out;
  for (const Block& block : frame.blocks) {
    auto part = values_of<double>(block.columns.at(column));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The text counterpart of frame_floats, concatenating across blocks in block order.
std::vector<std::string> frame_texts(const Frame& frame, std::size_t column) {
  std::vector<std::string> out;
  for (const Block& block : frame.blocks) {
    auto part = texts_of(block.columns.at(column));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

// Left keys 1,2,2,3 against right keys 2 (right row 0), 2 (right row 1) and 4. Left rows 1 and 2
// each pair with right rows 0 then 1, giving four rows ordered by left row and then right row.
// Hence tag b,b,c,c and w 0.5,1.5,0.5,1.5. Keys 1, 3 and 4 drop out.
TEST(HashJoin, DuplicateKeysPairInRightRowOrder) {
  auto left = own(make_frame({make_block({"k", "tag"}, {int_column({1, 2, 2, 3}),
                                                        text_column({"a", "b", "c", "d"})})}));
  // The right frame in two blocks: right row numbers run across them.
  auto right = own(make_frame({make_block({"k", "w"}, {int_column({2}), float_column({0.5})}),
                               make_block({"k", "w"}, {int_column({2, 4}), float_column({1.5, 9})})}));
  auto out = own(tolmek_hash_join(left.get(), right.get(), "k", "k"));
  ASSERT_TRUE(out);
  // The output schema is all left columns and then all right columns, and the repeated name k is
  // kept twice.
  EXPECT_EQ(out->schema->column_names, (std::vector<std::string>{"k", "tag", "k", "w"}));
  EXPECT_EQ(out->row_count, 4u);
  // A single left block gives a single output block, even though the right side has two blocks.
  ASSERT_EQ(out->blocks.size(), 1u);
  EXPECT_EQ(frame_ints(*out, 0), (std::vector<std::int64_t>{2, 2, 2, 2}));
  EXPECT_EQ(frame_texts(*out, 1), (std::vector<std::string>{"b", "b", "c", "c"}));
  EXPECT_EQ(frame_ints(*out, 2), (std::vector<std::int64_t>{2, 2, 2, 2}));
  EXPECT_EQ(frame_floats(*out, 3), (std::vector<double>{0.5, 1.5, 0.5, 1.5}));
}

// Left keys are 10,11 | 12 | 10,99,11 in three blocks, and right keys 11, 10, 12 map to eleven,
// ten and "". Key 99 has no partner, so five rows come out, still in three blocks. The third block
// keeps only its rows with keys 10 and 11, which carry dates 8 and 10.
TEST(HashJoin, EveryColumnTypeIsCarriedAndOneOutputBlockPerLeftBlock) {
  const auto date = [](std::vector<std::int64_t> v) { return fixed_column(ColumnType::Date, v); };
  auto left = own(make_frame(
      {make_block({"id", "ok", "d"}, {int_column({10, 11}), bool_column({1, 0}), date({5, 6})}),
       make_block({"id", "ok", "d"}, {int_column({12}), bool_column({1}), date({7})}),
       make_block({"id", "ok", "d"}, {int_column({10, 99, 11}), bool_column({0, 1, 1}), date({8, 9, 10})})}));
  auto right = own(make_frame({make_block(
      {"key", "label", "js"},
      {int_column({11, 10, 12}), text_column({"eleven", "ten", ""}),
       with_mask(text_column({"{}", "[1]", "null"}, ColumnType::Json), {1, 1, 0})})}));
  auto out = own(tolmek_hash_join(left.get(), right.get(), "id", "key"));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->blocks.size(), 3u);
  EXPECT_EQ(out->row_count, 5u);
  EXPECT_EQ(frame_ints(*out, 0), (std::vector<std::int64_t>{10, 11, 12, 10, 11}));
  EXPECT_EQ(frame_ints(*out, 2), (std::vector<std::int64_t>{5, 6, 7, 8, 10}));
  // Column 4 is label: three left columns come first, then the right key at index 3.
  EXPECT_EQ(frame_texts(*out, 4), (std::vector<std::string>{"ten", "eleven", "", "ten", "eleven"}));
  // with_mask gives the third JSON entry, the one for key 12, a mask value of 0, unlike the other
  // two.
  EXPECT_EQ(frame_texts(*out, 5), (std::vector<std::string>{"[1]", "{}", "null", "[1]", "{}"}));
  const Block& last = out->blocks[2];
  // The last block's ok values come from left rows keyed 10 (ok 0) and 11 (ok 1).
  EXPECT_EQ(values_of<std::uint8_t>(last.columns[1]), (std::vector<std::uint8_t>{0, 1}));
  // The last block draws only right rows whose mask value is 1, and none of its columns is
  // expected to carry a null mask.
  for (const ColumnData& column : last.columns) EXPECT_FALSE(column.nulls);
  // The types follow the same left-then-right layout as the names: Int64, Boolean, Date, then
  // Int64, Utf8, Json.
  EXPECT_EQ(out->schema->column_types,
            (std::vector<ColumnType>{ColumnType::Int64, ColumnType::Boolean, ColumnType::Date,
                                    ColumnType::Int64, ColumnType::Utf8, ColumnType::Json}));
}

// Numeric keys match when they are equal numbers, whatever the two column types: no
// truncation, NaN equal to nothing, -0.0 equal to 0.0, no rounding of large integers.
TEST(HashJoin, NumericKeysMatchEqualValues) {
  // kTwo63 is 2^63, one above INT64_MAX. kTwo53 and kInt53 are both 2^53, the first integer past
  // which a double no longer represents every integer.
  const double kTwo63 = 9223372036854775808.0;
  const double kTwo53 = 9007199254740992.0;
  const std::int64_t kInt53 = 9007199254740992;
  struct Case {
    const char* what;
    ColumnData left, right;
    // The expected pairs, listed in output order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // (left row, right row)
  };
  const auto f = [](std::vector<double> v) { return float_column(v); };
  const auto i = [](std::vector<std::int64_t> v) { return int_column(v); };
  // Traces: in "int left, float right", 2 pairs with 2.0 (right 6), 3 with 3.0 (right 0), and 0
  // with -0.0 (right 7), while 3.9, 2.99 and -2.7 match nothing. In "beyond int64", INT64_MAX
  // would round to 2^63 as a double yet must not match it; only -2^63 equals INT64_MIN exactly. In
  // "not a double", 2^53+1 would round to 2^53 but must not match; only kInt53 does.
  const Case cases[] = {
      {"float fractions", f({1.5, 1.0, 1.9, 2.7}), f({1.0, 1.9, 1.5}), {{0, 2}, {1, 0}, {2, 1}}},
      {"float nan", f({kNaN, 0.0, kNaN}), f({0.0, kNaN}), {{1, 0}}},
      {"float signed zero", f({-0.0, 0.0}), f({0.0, -0.0}), {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {"int left, float right", i({2, 3, 0, -2, 7}), f({3.0, 3.9, kNaN, -2.7, 2.99, 1e300, 2.0, -0.0}),
       {{0, 6}, {1, 0}, {2, 7}}},
      {"float left, int right", f({2.7, -0.5, 2.0, kNaN, -0.0, 1e300}), i({0, 2}), {{2, 1}, {4, 0}}},
      {"beyond int64", f({kTwo63, -kTwo63, 1e19}), i({INT64_MAX, INT64_MIN}), {{1, 1}}},
      {"int64 max vs 2^63", i({INT64_MAX, INT64_MIN}), f({kTwo63, -kTwo63}), {{1, 1}}},
      {"not a double", i({kInt53 + 1, kInt53}), f({kTwo53}), {{1, 0}}},
      {"ints", i({kInt53 + 1, kInt53}), i({kInt53, kInt53 + 1}), {{0, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    // Each side gets a column holding its row indices, so output columns 1 (lr) and 3 (rr) show
    // which rows were paired.
    std::vector<std::int64_t> left_rows(c.left.len), right_rows(c.right.len);
    for (std::size_t r = 0; r < left_rows.size(); ++r) left_rows[r] = static_cast<std::int64_t>(r);
    for (std::size_t r = 0; r < right_rows.size(); ++r) right_rows[r] = static_cast<std::int64_t>(r);
    auto left = own(make_frame({make_block({"k", "lr"}, {c.left, int_column(left_rows)})}));
    auto right = own(make_frame({make_block({"k", "rr"}, {c.right, int_column(right_rows)})}));
    auto out = own(tolmek_hash_join(left.get(), right.get(), "k", "k"));
    ASSERT_TRUE(out) << c.what;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    const auto l = frame_ints(*out, 1), r = frame_ints(*out, 3);
    for (std::size_t k = 0; k < l.size(); ++k) got.emplace_back(l[k], r[k]);
    EXPECT_EQ(got, c.pairs) << c.what;
  }
}

// Matching is exact on bytes: "Ann" differs in case and "bob" lacks the trailing space of "bob ".
// Only left rows 1 and 3 pair, both with right row 0 (n = 1).
TEST(HashJoin, TextKeysMatchExactBytes) {
  auto left = own(make_frame({make_block({"name"}, {text_column({"Ann", "ann", "bob", "ann"})})}));
  auto right = own(make_frame({make_block({"name", "n"}, {text_column({"ann", "bob "}),
                                                          int_column({1, 2})})}));
  auto out = own(tolmek_hash_join(left.get(), right.get(), "name", "name"));
  ASSERT_TRUE(out);
  EXPECT_EQ(frame_texts(*out, 0), (std::vector<std::string>{"ann", "ann"}));
  EXPECT_EQ(frame_ints(*out, 2), (std::vector<std::int64_t>{1, 1}));
}

// Every case succeeds with zero rows and no blocks. A side without blocks still contributes its
// columns to the output schema. With a side lacking a schema, the result has an empty schema, even
// though the key names "k" and "zzz" exist on neither side.
TEST(HashJoin, EmptySidesAndNoMatches) {
  auto some = own(make_frame({make_block({"k", "v"}, {int_column({1, 2}), float_column({1, 2})})}));
  auto other = own(make_frame({make_block({"key"}, {int_column({5, 6})})}));
  HyperBlockManager no_left_blocks{schema_only({{"k", ColumnType::Int64}})};
  HyperBlockManager no_right_blocks{schema_only({{"key", ColumnType::Int64}, {"x", ColumnType::Utf8}})};
  // Default-constructed: no schema and no blocks.
  HyperBlockManager no_schema;
  struct Case {
    const char* what;
    const HyperBlockManager* left;
    const HyperBlockManager* right;
    const char* right_key;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"no matches", some.get(), other.get(), "key", {"k", "v", "key"}},
      {"left without blocks", &no_left_blocks, other.get(), "key", {"k", "key"}},
      {"right without blocks", some.get(), &no_right_blocks, "key", {"k", "v", "key", "x"}},
      {"left without schema", &no_schema, other.get(), "zzz", {}},
      {"right without schema", some.get(), &no_schema, "zzz", {}},
  };
  for (const Case& c : cases) {
    auto out = own(tolmek_hash_join(c.left, c.right, "k", c.right_key));
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->row_count, 0u) << c.what;
    EXPECT_TRUE(out->blocks.empty()) << c.what;
    EXPECT_EQ(out->schema->column_names, c.names) << c.what;
  }
}

// Each refusal returns nullptr and prints exactly one line, "[VELD ERROR] Join failed: " followed
// by the message.
TEST(HashJoin, RefusalsAndTheirLines) {
  const auto typed = [](const char* name, ColumnData column) {
    return own(make_frame({make_block({name}, {std::move(column)})}));
  };
  auto ints = typed("i", int_column({1}));
  auto texts = typed("t", text_column({"1"}));
  auto jsons = typed("j", text_column({"1"}, ColumnType::Json));
  auto dates = typed("d", fixed_column<std::int64_t>(ColumnType::Date, {1}));
  auto bools = typed("b", bool_column({1}));
  // The second text is not valid UTF-8, and rows are counted from 0, so the expected message names
  // row 1.
  auto bad_right = typed("t", text_column({"ok", std::string("\xc3\x28", 2)}));
  // Here the third text is the invalid one, so the message names left row 2.
  auto bad_left = typed("t", text_column({"ok", "fine", std::string("\xff")}));
  struct Case {
    const HyperBlockManager* left;
    const char* left_key;
    const HyperBlockManager* right;
    const char* right_key;
    std::string message;
  };
  // Key names are matched case-sensitively ("I" is not "i"). Date and Boolean keys are refused
  // even when both sides agree. Int64 left against Utf8 right reports a type mismatch, while Utf8
  // or Date left against Int64 right reports a schema inconsistency.
  const Case cases[] = {
      {ints.get(), "x", ints.get(), "i", "Left join key 'x' not found"},
      {ints.get(), "i", ints.get(), "I", "Right join key 'I' not found"},
      {texts.get(), "t", jsons.get(), "j", "Join key mismatch: Utf8 vs Json"},
      {ints.get(), "i", texts.get(), "t", "Join key mismatch: Int64 vs Utf8"},
      {dates.get(), "d", dates.get(), "d", "Join key type Date not supported"},
      {bools.get(), "b", bools.get(), "b", "Join key type Boolean not supported"},
      {texts.get(), "t", ints.get(), "i", "Schema inconsistency: Non-numeric block in numeric join"},
      {dates.get(), "d", ints.get(), "i", "Schema inconsistency: Non-numeric block in numeric join"},
      {texts.get(), "t", bad_right.get(), "t", "Right join key at row 1 is not valid UTF-8"},
      {bad_left.get(), "t", texts.get(), "t", "Left join key at row 2 is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_hash_join(c.left, c.right, c.left_key, c.right_key), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[VELD ERROR] Join failed: " + c.message + "\n");
  }
  // A null frame or a null key name also returns nullptr, but prints nothing at all.
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_hash_join(nullptr, ints.get(), "i", "i"), nullptr);
  EXPECT_EQ(tolmek_hash_join(ints.get(), ints.get(), nullptr, "i"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The right frame holds key 2 and then key 1 in separate blocks. The output follows left order (1,
// 2), and afterwards the right frame must still have both blocks in their original order.
TEST(HashJoin, InputFramesAreUnchanged) {
  auto left = own(make_frame({make_block({"k"}, {int_column({1, 2})})}));
  auto right = own(make_frame({make_block({"k"}, {int_column({2})}), make_block({"k"}, {int_column({1})})}));
  auto out = own(tolmek_hash_join(left.get(), right.get(), "k", "k"));
  ASSERT_TRUE(out);
  EXPECT_EQ(frame_ints(*out, 1), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(right->blocks.size(), 2u);
  EXPECT_EQ(frame_ints(*right, 0), (std::vector<std::int64_t>{2, 1}));
}
