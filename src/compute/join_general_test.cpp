// The general join: every how on duplicate and multi-column keys, null keys, the masks of the
// side without a match, full-join keys and order, names, key types, refusals, empty frames, and
// results that depend neither on the block layout nor on the partitioning of the index.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compute/join_general.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

using Rows = std::vector<std::string>;

// Renders one cell as the text the expected rows use, checking validity first so a masked slot
// reads "null" whatever bytes it holds. Boolean reads any nonzero byte as true, Utf8 and Json give
// their bytes, and every other type, Date and Timestamp included, prints as a signed 64-bit
// integer.
std::string cell(const ColumnData& column, std::uint64_t row) {
  if (!column.is_valid(row)) return "null";
  switch (column.dtype) {
    case ColumnType::Boolean: return column.data[row] != 0 ? "true" : "false";
    case ColumnType::Float64: return std::to_string(column.values<double>()[row]);
    case ColumnType::Utf8:
    case ColumnType::Json: return std::string(column.text(row));
    default: return std::to_string(column.values<std::int64_t>()[row]);
  }
}

// Every row of the frame as its cells joined by '|', nulls as "null".
Rows rows_of(const Frame& frame) {
  Rows out;
  // Rows of all blocks are concatenated in block order, so block boundaries vanish from the
  // result. This is what lets the layout tests compare joins of differently split frames against
  // one expected list.
  for (const Block& block : frame.blocks) {
    for (std::uint64_t r = 0; r < block.row_count; ++r) {
      std::string line;
      for (std::size_t c = 0; c < block.columns.size(); ++c) {
        if (c > 0) line += '|';
        line += cell(block.columns[c], r);
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

// Whether any block of the frame carries a validity mask for the column.
bool masked(const Frame& frame, std::size_t column) {
  // True as soon as any one block has a mask for the column, so a mask in only the last block
  // still counts.
  for (const Block& block : frame.blocks) {
    if (block.columns.at(column).nulls) return true;
  }
  return false;
}

// The frame's blocks are sound: every column holds the block's rows, names match the schema.
void expect_sound(const Frame& frame) {
  std::uint64_t rows = 0;
  for (const Block& block : frame.blocks) {
    // An output block may not be empty, so a join that yields no rows for some left block must
    // emit no block for it rather than a zero-row one.
    EXPECT_GT(block.row_count, 0u);
    EXPECT_EQ(block.names, frame.schema->column_names);
    for (const ColumnData& column : block.columns) {
      EXPECT_EQ(column.len, block.row_count);
      if (column.nulls) EXPECT_EQ(column.nulls->size(), block.row_count);
      // Variable-width columns need row_count + 1 offsets, one start per row plus the end of the
      // last row.
      if (is_variable(column.dtype)) {
        ASSERT_TRUE(column.offsets);
        EXPECT_EQ(column.offsets->size(), block.row_count + 1);
      }
    }
    rows += block.row_count;
  }
  EXPECT_EQ(rows, frame.row_count);
}

// Parse errors pass straight through, so join_error and joined_rows also see option errors. The
// soundness checks run only on a successful join.
Result<Frame> join(const Frame& left, const Frame& right, const std::string& options) {
  auto parsed = parse_join_options(options);
  if (!parsed) return fail(std::move(parsed.error()));
  auto out = join_frames(left, right, *parsed);
  if (out) expect_sound(*out);
  return out;
}

// On failure this records the test failure and returns no rows, so a following comparison fails
// too instead of crashing on the error.
Rows joined_rows(const Frame& left, const Frame& right, const std::string& options) {
  auto out = join(left, right, options);
  EXPECT_TRUE(out) << options << ": " << out.error();
  return out ? rows_of(*out) : Rows{};
}

// On an unexpected success this returns an empty string, which then fails the caller's message
// comparison.
std::string join_error(const Frame& left, const Frame& right, const std::string& options) {
  auto out = join(left, right, options);
  EXPECT_FALSE(out) << options;
  return out ? std::string() : out.error();
}

// The block cut into blocks of at most `size` rows (one empty block for an empty one).
OwnedFrame split(const Block& whole, std::uint64_t size) {
  std::vector<Block> blocks;
  // Cuts the block into slices of `size` rows, the last one possibly shorter. For example, 300
  // rows at size 64 give four blocks of 64 and one of 44.
  for (std::uint64_t start = 0; start < whole.row_count; start += size) {
    blocks.push_back(*whole.slice_range(start, size));
  }
  // A zero-row block runs no loop iteration. It is kept as the one block so the frame still
  // carries its columns and names.
  if (blocks.empty()) blocks.push_back(whole);
  return own(make_frame(std::move(blocks)));
}

OwnedFrame one_block(const Block& whole) {
  // The size is never 0, because a zero step would keep `start` at 0 and the loop would never end
  // for a non-empty block.
  return split(whole, std::max<std::uint64_t>(1, whole.row_count));
}

// Left: a text and an integer key (s, n), row number lv. Right: the same keys, label rv.
Block left_fixture() {
  // Two rows cannot match on (s, n): row 3 has a null s (its "" is masked) and row 5 has a null n.
  // The lv values equal row numbers, so output order can be read off the lv column.
  return make_block({"s", "n", "lv"},
                    {with_mask(text_column({"a", "b", "a", "", "c", "b"}), {1, 1, 1, 0, 1, 1}),
                     with_mask(int_column({1, 2, 1, 1, 3, 0}), {1, 1, 1, 1, 1, 0}),
                     int_column({0, 1, 2, 3, 4, 5})});
}
Block right_fixture() {
  // Right row 4 has a null s and never matches on s. Row 5 is (a, 2), which no left row has, and
  // row 3 is (d, 4).
  return make_block(
      {"s", "n", "rv"},
      {with_mask(text_column({"a", "b", "a", "d", "", "a"}), {1, 1, 1, 1, 0, 1}),
       int_column({1, 2, 1, 4, 1, 2}), text_column({"r0", "r1", "r2", "r3", "r4", "r5"})});
}

// This is a fragment without braces; options() wraps it into a whole JSON object.
const char* kMulti = R"("left_on": ["s", "n"], "right_on": ["s", "n"])";

std::string options(const char* keys, const char* how) {
  // Doubled braces are literal in fmt. For example, options(kMulti, "inner") gives {"left_on":
  // ["s", "n"], "right_on": ["s", "n"], "how": "inner"}.
  return fmt::format(R"({{{}, "how": "{}"}})", keys, how);
}

}  // namespace

TEST(Join, InnerPairsDuplicatesInRightOrderAndNullKeysMatchNothing) {
  auto left = one_block(left_fixture());
  auto right = one_block(right_fixture());
  auto out = join(*left, *right, options(kMulti, "inner"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->schema->column_names, (std::vector<std::string>{"s", "n", "lv", "rv"}));
  // Left rows 0 and 2, (a, 1), each meet right rows 0 and 2 in right order, and left row 1, (b,
  // 2), meets right row 1. Right keys are dropped, leaving only rv from the right.
  EXPECT_EQ(rows_of(*out), (Rows{"a|1|0|r0", "a|1|0|r2", "b|2|1|r1", "a|1|2|r0", "a|1|2|r2"}));
  // No row of the output is null: right columns without masks stay without.
  EXPECT_FALSE(masked(*out, 3));
  // The default how is inner.
  EXPECT_EQ(joined_rows(*left, *right, fmt::format("{{{}}}", kMulti)), rows_of(*out));
}

TEST(Join, LeftKeepsUnmatchedRowsWithNullRightColumns) {
  auto left = one_block(left_fixture());
  auto right = one_block(right_fixture());
  auto out = join(*left, *right, options(kMulti, "left"));
  ASSERT_TRUE(out) << out.error();
  // The unmatched left rows 3, 4 and 5 stay in left order among the matched ones, each once with a
  // null rv.
  EXPECT_EQ(rows_of(*out), (Rows{"a|1|0|r0", "a|1|0|r2", "b|2|1|r1", "a|1|2|r0", "a|1|2|r2",
                                 "null|1|3|null", "c|3|4|null", "b|null|5|null"}));
  EXPECT_TRUE(masked(*out, 3));
  // Column 2 is lv, which has no mask in the input and is never null in the output.
  EXPECT_FALSE(masked(*out, 2));  // left columns keep their masks, and only those
  EXPECT_TRUE(masked(*out, 0));
}

TEST(Join, FullAddsUnmatchedRightRowsLastWithCoalescedKeys) {
  auto left = one_block(left_fixture());
  auto right = one_block(right_fixture());
  auto out = join(*left, *right, options(kMulti, "full"));
  ASSERT_TRUE(out) << out.error();
  // The right rows 3, 4 and 5, which no left row matched, come last in right order. Their keys
  // fill s and n, so row 4 shows a null s because its own key is null, while lv is null.
  EXPECT_EQ(rows_of(*out),
            (Rows{"a|1|0|r0", "a|1|0|r2", "b|2|1|r1", "a|1|2|r0", "a|1|2|r2", "null|1|3|null",
                  "c|3|4|null", "b|null|5|null", "d|4|null|r3", "null|1|null|r4", "a|2|null|r5"}));
  // lv now holds nulls from the right-only rows, so it needs a mask.
  EXPECT_TRUE(masked(*out, 2));
}

TEST(Join, SemiAndAntiGiveLeftRowsOnce) {
  auto left = one_block(left_fixture());
  auto right = one_block(right_fixture());
  auto semi = join(*left, *right, options(kMulti, "semi"));
  ASSERT_TRUE(semi) << semi.error();
  EXPECT_EQ(semi->schema->column_names, (std::vector<std::string>{"s", "n", "lv"}));
  // Semi keeps left rows 0 to 2 once each, even though rows 0 and 2 have two partners. Anti keeps
  // exactly the other three.
  EXPECT_EQ(rows_of(*semi), (Rows{"a|1|0", "b|2|1", "a|1|2"}));
  EXPECT_EQ(joined_rows(*left, *right, options(kMulti, "anti")),
            (Rows{"null|1|3", "c|3|4", "b|null|5"}));
}

// On s alone, every left "a" meets right rows 0, 2 and 5. Right n clashes with left n and becomes
// n_right, the fourth cell. Left row 5 matches on s although its n is null.
TEST(Join, SingleKeysOfEitherKind) {
  auto left = one_block(left_fixture());
  auto right = one_block(right_fixture());
  // One text key: "" with a mask is null on both sides and matches nothing.
  EXPECT_EQ(
      joined_rows(*left, *right, R"({"left_on": ["s"], "right_on": ["s"], "how": "left"})"),
      (Rows{"a|1|0|1|r0", "a|1|0|1|r2", "a|1|0|2|r5", "b|2|1|2|r1", "a|1|2|1|r0", "a|1|2|1|r2",
            "a|1|2|2|r5", "null|1|3|null|null", "c|3|4|null|null", "b|null|5|2|r1"}));
  // One integer key; the right key s is kept and takes the suffix.
  EXPECT_EQ(joined_rows(*left, *right, R"({"left_on": ["n"], "right_on": ["n"], "how": "anti"})"),
            (Rows{"c|3|4", "b|null|5"}));
  // Left lv against right n pairs differently named keys. lv 1 meets right rows 0, 2 and 4, lv 2
  // meets rows 1 and 5, and lv 4 meets row 3. Every right row is matched, so no right-only rows
  // follow.
  auto out = join(*left, *right, R"({"left_on": ["lv"], "right_on": ["n"], "how": "full"})");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->schema->column_names, (std::vector<std::string>{"s", "n", "lv", "s_right", "rv"}));
  EXPECT_EQ(rows_of(*out),
            (Rows{"a|1|0|null|null", "b|2|1|a|r0", "b|2|1|a|r2", "b|2|1|null|r4", "a|1|2|b|r1",
                  "a|1|2|a|r5", "null|1|3|null|null", "c|3|4|d|r3", "b|null|5|null|null"}));
  // The unmatched right row of a full join on n: its key fills the left n.
  const Rows on_n =
      joined_rows(*left, *right, R"({"left_on": ["n"], "right_on": ["n"], "how": "full"})");
  ASSERT_FALSE(on_n.empty());
  // Counting the rows: left n 1 rows have three partners each (9 rows), n 2 has two, n 3 and the
  // null n keep one row each, giving 13. The unmatched right row (d, 4) adds one more, for 14.
  EXPECT_EQ(on_n.back(), "null|4|null|d|r3");
  EXPECT_EQ(on_n.size(), 14u);
}

TEST(Join, RightColumnsClashingWithOutputNamesTakeTheSuffix) {
  // The right frame has its key under another name, while its non-key k and v collide with left
  // names.
  auto left = one_block(
      make_block({"k", "v", "v_x"}, {int_column({1}), int_column({10}), int_column({11})}));
  auto right = one_block(make_block({"key", "v", "k", "w"}, {int_column({1}), int_column({20}),
                                                             int_column({21}), int_column({22})}));
  auto out = join(*left, *right, R"({"left_on": ["k"], "right_on": ["key"]})");
  ASSERT_TRUE(out) << out.error();
  // Right v becomes v_right and right k becomes k_right, because left k stays in the output even
  // though it is the key. w keeps its name.
  EXPECT_EQ(out->schema->column_names,
            (std::vector<std::string>{"k", "v", "v_x", "v_right", "k_right", "w"}));
  EXPECT_EQ(rows_of(*out), (Rows{"1|10|11|20|21|22"}));
  auto suffixed = join(*left, *right, R"({"left_on": ["k"], "right_on": ["key"], "suffix": "_r"})");
  ASSERT_TRUE(suffixed);
  EXPECT_EQ(suffixed->schema->column_names,
            (std::vector<std::string>{"k", "v", "v_x", "v_r", "k_r", "w"}));
  // With suffix "_x", right v would become v_x, which the left frame already has, so the join is
  // refused.
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["k"], "right_on": ["key"], "suffix": "_x"})"),
            "Output column 'v_x' would appear twice: the right column 'v' clashes with suffix '_x' "
            "too");
  // Semi and anti keep the left columns only, so nothing clashes.
  EXPECT_EQ(
      joined_rows(*left, *right,
                  R"({"left_on": ["k"], "right_on": ["key"], "suffix": "_x", "how": "semi"})"),
      (Rows{"1|10|11"}));
}

TEST(Join, EveryKeyType) {
  struct Case {
    ColumnData left;
    ColumnData right;
  };
  // In each case, left rows 0 and 2 hold equal keys and the right frame has one key no left row
  // has. Text "" here has no mask, so it is a real key equal to "".
  const std::vector<Case> cases = {
      {int_column({5, -7, 5}), int_column({-7, 9, 5})},
      {text_column({"x", "", "x"}), text_column({"", "y", "x"})},
      {fixed_column<std::int64_t>(ColumnType::Date, {19000, -3, 19000}),
       fixed_column<std::int64_t>(ColumnType::Date, {-3, 1, 19000})},
      {fixed_column<std::int64_t>(ColumnType::Timestamp, {1700000000000000, 0, 1700000000000000}),
       fixed_column<std::int64_t>(ColumnType::Timestamp, {0, 1, 1700000000000000})},
      // Any nonzero byte is true.
      {bool_column({2, 0, 1}), bool_column({0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(type_name(c.left.dtype)));
    auto left = one_block(make_block({"k", "lv"}, {c.left, int_column({0, 1, 2})}));
    auto right = one_block(make_block({"k", "rv"}, {c.right, int_column({10, 11, 12})}));
    // A full join shows both the matches and the right-only row (right row 1, whose lv is null).
    auto out = join(*left, *right, R"({"left_on": ["k"], "right_on": ["k"], "how": "full"})");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->schema->column_types[0], c.left.dtype);
    const Rows rows = rows_of(*out);
    ASSERT_EQ(rows.size(), 4u);
    // Left rows 0 and 2 match right row 2, row 1 matches right rows 0 (and 1 for Boolean).
    std::vector<std::string> tails;
    // The key cell is cut off because its text differs by type. What is left is lv and rv.
    for (const std::string& row : rows) tails.push_back(row.substr(row.find('|') + 1));
    if (c.left.dtype == ColumnType::Boolean) {
      // As Booleans, left is (true, false, true) and right is (false, false, true), so left row 1
      // meets right rows 0 and 1 and every right row is matched.
      EXPECT_EQ(tails, (Rows{"0|12", "1|10", "1|11", "2|12"}));
    } else {
      EXPECT_EQ(tails, (Rows{"0|12", "1|10", "2|12", "null|11"}));
    }
    // Multi-column keys of this type with an Int64 beside it.
    auto left2 = one_block(make_block({"k", "j"}, {c.left, int_column({0, 0, 1})}));
    auto right2 = one_block(make_block({"k", "j"}, {c.right, int_column({0, 0, 1})}));
    EXPECT_EQ(joined_rows(*left2, *right2,
                          R"({"left_on": ["k", "j"], "right_on": ["k", "j"], "how": "semi"})")
                  .size(),
              2u);
  }
}

TEST(Join, RefusesKeysOfOtherTypesAndMismatches) {
  auto left = one_block(make_block(
      {"i", "f", "s", "j", "d"},
      {int_column({1}), float_column({1.0}), text_column({"1"}),
       text_column({"{}"}, ColumnType::Json), fixed_column<std::int64_t>(ColumnType::Date, {1})}));
  auto right = one_block(
      make_block({"ri", "rf", "rs"}, {int_column({1}), float_column({1.0}), text_column({"1"})}));
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["f"], "right_on": ["rf"]})"),
            "Join key 'f' of the left frame is Float64; keys must be Int64, Utf8, Date, Timestamp "
            "or Boolean");
  // The type of each key is checked on its own side before the pair is compared, so the right
  // key's Float64 is named even though the left key is valid.
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["i"], "right_on": ["rf"]})"),
            "Join key 'rf' of the right frame is Float64; keys must be Int64, Utf8, Date, "
            "Timestamp or Boolean");
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["j"], "right_on": ["rs"]})"),
            "Join key 'j' of the left frame is Json; keys must be Int64, Utf8, Date, Timestamp or "
            "Boolean");
  // Keys pair by position: i with ri passes, and the second pair, s with ri, fails. Naming ri
  // twice is not what gets refused here.
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["i", "s"], "right_on": ["ri", "ri"]})"),
            "Join keys 's' (Utf8) and 'ri' (Int64) differ in type");
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["d"], "right_on": ["ri"]})"),
            "Join keys 'd' (Date) and 'ri' (Int64) differ in type");
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["x"], "right_on": ["ri"]})"),
            "Column 'x' not found in the left frame");
  // i exists in the left frame but not the right one, and each name is looked up only in its own
  // frame.
  EXPECT_EQ(join_error(*left, *right, R"({"left_on": ["i"], "right_on": ["i"]})"),
            "Column 'i' not found in the right frame");
}

TEST(Join, RefusesBadOptions) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["i"])", "invalid join options: sequence, expected a map"},
      {R"({"left_on": ["i"]})", "missing field `right_on`"},
      {R"({"right_on": ["i"]})", "missing field `left_on`"},
      {R"({"left_on": [], "right_on": []})", "`left_on` names no column"},
      {R"({"left_on": "i", "right_on": ["i"]})",
       "invalid type for `left_on`: string \"i\", expected a sequence of column names"},
      {R"({"left_on": ["i"], "right_on": [1]})",
       "invalid `right_on`: invalid type: integer `1`, expected a string"},
      {R"({"left_on": ["i", "j"], "right_on": ["i"]})",
       "`left_on` names 2 columns but `right_on` names 1"},
      {R"({"left_on": ["i"], "right_on": ["i"], "how": "outer"})",
       "invalid `how`: string \"outer\", expected one of inner, left, full, semi, anti"},
      {R"({"left_on": ["i"], "right_on": ["i"], "how": 1})",
       "invalid `how`: integer `1`, expected one of inner, left, full, semi, anti"},
      {R"({"left_on": ["i"], "right_on": ["i"], "suffix": null})",
       "invalid type for `suffix`: null, expected a string"},
      {R"({"left_on": ["i"], "right_on": ["i"], "on": ["i"]})", "unknown field `on`"},
      {R"({"left_on": ["i"], "right_on": ["i"], "how": "left", "how": "inner"})",
       "invalid join options: duplicate field `how`"},
  };
  // Each bad option must fail with exactly this message.
  for (const auto& [text, message] : cases) {
    auto parsed = parse_join_options(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
  auto broken = parse_join_options("{\"left_on\": [");
  ASSERT_FALSE(broken);
  // Only the prefix is checked, since the rest of the message comes from the JSON parser's own
  // description of the broken text.
  EXPECT_EQ(broken.error().rfind("invalid join options: ", 0), 0u) << broken.error();
  // An empty suffix is accepted, unlike a null one.
  auto good = parse_join_options(
      R"({"left_on": ["a", "b"], "right_on": ["c", "d"], "how": "anti", "suffix": ""})");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->how, JoinHow::Anti);
  EXPECT_EQ(good->suffix, "");
  EXPECT_EQ(good->right_on, (std::vector<std::string>{"c", "d"}));
}

TEST(Join, EmptyFramesOnEitherSide) {
  const Block full_left = left_fixture();
  const Block full_right = right_fixture();
  auto left = one_block(full_left);
  auto right = one_block(full_right);
  // Each zero-row slice keeps one empty block, because split keeps it.
  auto no_left = one_block(*full_left.slice_range(0, 0));
  auto no_right = one_block(*full_right.slice_range(0, 0));
  // A frame with its schema and no block at all.
  HyperBlockManager bare_right;
  // Copying the schema gives a frame with the right columns and no blocks at all. The pointer
  // casts below show that it is used as a Frame.
  bare_right.schema = right->schema;

  for (const char* how : {"inner", "left", "full", "semi", "anti"}) {
    SCOPED_TRACE(how);
    auto out = join(*no_left, *right, options(kMulti, how));
    ASSERT_TRUE(out) << out.error();
    const bool semi_or_anti = std::string(how) == "semi" || std::string(how) == "anti";
    EXPECT_EQ(out->schema->column_count(), semi_or_anti ? 3u : 4u);
    // With no left rows, a full join still gives every right row. Right keys fill s and n, and lv
    // is null.
    if (std::string(how) == "full") {
      EXPECT_EQ(rows_of(*out), (Rows{"a|1|null|r0", "b|2|null|r1", "a|1|null|r2", "d|4|null|r3",
                                     "null|1|null|r4", "a|2|null|r5"}));
    } else {
      EXPECT_EQ(out->row_count, 0u);
    }
    for (const Frame* empty_right :
         {static_cast<const Frame*>(no_right.get()), static_cast<const Frame*>(&bare_right)}) {
      auto kept = join(*left, *empty_right, options(kMulti, how));
      ASSERT_TRUE(kept) << kept.error();
      const std::string h = how;
      // With an empty right side, inner and semi give nothing, anti gives every left row, and left
      // and full keep each left row with a null rv.
      if (h == "inner" || h == "semi") {
        EXPECT_EQ(kept->row_count, 0u);
      } else if (h == "anti") {
        EXPECT_EQ(rows_of(*kept), rows_of(*left));
      } else {
        EXPECT_EQ(rows_of(*kept), (Rows{"a|1|0|null", "b|2|1|null", "a|1|2|null", "null|1|3|null",
                                        "c|3|4|null", "b|null|5|null"}));
      }
    }
  }
}

namespace {

// Random frames: keys from a few values (many duplicates) with some nulls.
struct Sides {
  Block left;
  Block right;
};

// s comes from three letters and n from [0, key_values), so keys repeat often. Roughly 1 in 20 s,
// 1 in 25 n and 1 in 10 p values are null. id is the row number, so rows can be traced back.
Block random_block(std::mt19937_64& rng, std::uint64_t rows, const std::string& tag,
                   int key_values) {
  std::vector<std::string> s;
  std::vector<std::int64_t> n;
  std::vector<std::int64_t> id;
  std::vector<std::string> payload;
  std::vector<std::uint8_t> s_valid, n_valid, payload_valid;
  for (std::uint64_t r = 0; r < rows; ++r) {
    // A fixed seed and this exact order of rng calls make the frames the same on every run.
    s.push_back(std::string(1, static_cast<char>('a' + rng() % 3)));
    n.push_back(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(key_values)));
    id.push_back(static_cast<std::int64_t>(r));
    payload.push_back(tag + std::to_string(rng() % 1000));
    s_valid.push_back(rng() % 20 != 0);
    n_valid.push_back(rng() % 25 != 0);
    payload_valid.push_back(rng() % 10 != 0);
  }
  return make_block({"s", "n", "id", "p"},
                    {with_mask(text_column(s), s_valid), with_mask(int_column(n), n_valid),
                     int_column(id), with_mask(text_column(payload), payload_valid)});
}

// The join as the rules state it, row by row, from whole blocks; keys (s, n) or n alone.
Rows reference_join(const Block& left, const Block& right, bool both_keys, const std::string& how) {
  const std::vector<std::size_t> keys =
      both_keys ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{1};
  // A key is the cells of its key columns, each followed by '\x1f'. A null in any of them yields
  // no key, which makes null keys match nothing.
  auto key_of = [&](const Block& block, std::uint64_t r) -> std::optional<std::string> {
    std::string key;
    for (std::size_t c : keys) {
      if (!block.columns[c].is_valid(r)) return std::nullopt;
      key += cell(block.columns[c], r) + '\x1f';
    }
    return key;
  };
  auto cells = [&](const Block& block, std::uint64_t r, std::size_t c) {
    return cell(block.columns[c], r);
  };
  // The map keeps the right row numbers of each key in ascending order, which gives partners in
  // right order.
  std::map<std::string, std::vector<std::uint64_t>> index;
  for (std::uint64_t r = 0; r < right.row_count; ++r) {
    if (auto key = key_of(right, r)) index[*key].push_back(r);
  }
  // These are the right columns that are not keys, each preceded by '|'. That is id and p on (s,
  // n), or s, id and p on n alone, which is why the null fillers below have two or three cells.
  auto right_part = [&](std::uint64_t r) {
    std::string part;
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::ranges::find(keys, c) == keys.end()) part += "|" + cells(right, r, c);
    }
    return part;
  };
  std::vector<bool> matched(right.row_count, false);
  Rows out;
  for (std::uint64_t l = 0; l < left.row_count; ++l) {
    const auto key = key_of(left, l);
    const std::vector<std::uint64_t>* partners = nullptr;
    if (key) {
      auto it = index.find(*key);
      if (it != index.end()) partners = &it->second;
    }
    std::string left_part;
    for (std::size_t c = 0; c < 4; ++c) left_part += (c ? "|" : "") + cells(left, l, c);
    if (how == "semi" || how == "anti") {
      // A row is kept when having partners agrees with the how: semi takes rows with partners,
      // anti rows without.
      if ((partners != nullptr) == (how == "semi")) out.push_back(left_part);
      continue;
    }
    if (partners == nullptr) {
      if (how != "inner") out.push_back(left_part + (both_keys ? "|null|null" : "|null|null|null"));
      continue;
    }
    for (std::uint64_t r : *partners) {
      // A matched right row is marked here so the full join below skips it.
      matched[r] = true;
      out.push_back(left_part + right_part(r));
    }
  }
  if (how == "full") {
    for (std::uint64_t r = 0; r < right.row_count; ++r) {
      if (matched[r]) continue;
      std::string part;
      for (std::size_t c = 0; c < 4; ++c) {
        const bool key = std::ranges::find(keys, c) != keys.end();
        // The left key positions take the right row's cells. This holds because both blocks come
        // from random_block and share one column layout, so key indexes agree.
        part += (c ? "|" : "") + (key ? cells(right, r, c) : std::string("null"));
      }
      out.push_back(part + right_part(r));
    }
  }
  return out;
}

}  // namespace

TEST(Join, ResultsDoNotDependOnTheBlockLayout) {
  std::mt19937_64 rng(7);
  const Block left = random_block(rng, 300, "l", 12);
  const Block right = random_block(rng, 120, "r", 12);
  for (bool both_keys : {true, false}) {
    const std::string keys = both_keys ? R"("left_on": ["s", "n"], "right_on": ["s", "n"])"
                                       : R"("left_on": ["n"], "right_on": ["n"])";
    for (const char* how : {"inner", "left", "full", "semi", "anti"}) {
      SCOPED_TRACE(std::string(how) + (both_keys ? " on s, n" : " on n"));
      const Rows expected = reference_join(left, right, both_keys, how);
      // Block sizes run from single rows to whole frames. Sizes 7 and 13 leave short last blocks
      // (300 = 42·7 + 6, 120 = 9·13 + 3), and every split must equal the reference from whole
      // blocks.
      for (std::uint64_t left_size : {1u, 7u, 64u, 300u}) {
        for (std::uint64_t right_size : {1u, 13u, 120u}) {
          auto l = split(left, left_size);
          auto r = split(right, right_size);
          EXPECT_EQ(joined_rows(*l, *r, options(keys.c_str(), how)), expected)
              << left_size << " / " << right_size;
        }
      }
    }
  }
}

// Enough rows for a left block probed in several pieces and a right index of several
// partitions.
TEST(Join, LargeFramesMatchTheReference) {
  std::mt19937_64 rng(11);
  // With 40000 possible n values and 100000 rows, most keys have few partners. Many left rows go
  // unmatched, which tests both full and anti.
  const Block left = random_block(rng, 100000, "l", 40000);
  const Block right = random_block(rng, 70000, "r", 40000);
  for (bool both_keys : {true, false}) {
    const std::string keys = both_keys ? R"("left_on": ["s", "n"], "right_on": ["s", "n"])"
                                       : R"("left_on": ["n"], "right_on": ["n"])";
    for (const char* how : {"full", "anti"}) {
      SCOPED_TRACE(std::string(how) + (both_keys ? " on s, n" : " on n"));
      // The left frame splits into blocks of 80000 and 20000 rows, and the right frame stays one
      // block of 70000.
      auto l = split(left, 80000);
      auto r = split(right, 70000);
      EXPECT_EQ(joined_rows(*l, *r, options(keys.c_str(), how)),
                reference_join(left, right, both_keys, how));
    }
  }
}

TEST(Join, MasksOnlyWhereNeeded) {
  // The left frame in two blocks: the first finds every key, the second does not.
  auto left = own(make_frame({make_block({"k", "v"}, {int_column({1, 2}), int_column({5, 6})}),
                              make_block({"k", "v"}, {int_column({3}), int_column({7})})}));
  // Right t has a mask, and its row 1 is null.
  auto right = one_block(make_block({"k", "w", "t"}, {int_column({1, 2}), int_column({8, 9}),
                                                      with_mask(text_column({"x", ""}), {1, 0})}));
  auto out = join(*left, *right, R"({"left_on": ["k"], "right_on": ["k"], "how": "left"})");
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->blocks.size(), 2u);
  // Left k 3 has no partner, so its block gets nulls for w and t.
  EXPECT_EQ(rows_of(*out), (Rows{"1|5|8|x", "2|6|9|null", "3|7|null|null"}));
  const Block& first = out->blocks[0];
  const Block& second = out->blocks[1];
  EXPECT_FALSE(first.columns[0].nulls);
  // The first output block comes from the first left block, where both keys matched.
  EXPECT_FALSE(first.columns[2].nulls);  // every row matched, and w had no mask
  EXPECT_TRUE(first.columns[3].nulls);   // t had one
  EXPECT_TRUE(second.columns[2].nulls);
  // Left v never holds a null and had no mask, so the unmatched row does not give it one.
  EXPECT_FALSE(second.columns[1].nulls);
  // The missing side's values are zero and empty texts.
  EXPECT_EQ(values_of<std::int64_t>(second.columns[2]), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(texts_of(second.columns[3]), (std::vector<std::string>{""}));
}
