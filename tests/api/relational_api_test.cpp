// Selecting, sorting, grouping and joining as a host calls them.
#include <gtest/gtest.h>

#include <string>

#include "tolmek.h"

namespace {

// Each line of the text is one JSON object and becomes one row; the bytes are passed as they are,
// with their length, and nothing after them is read.
HyperBlockManager* frame_of_json(const std::string& text) {
  return tolmek_read_json_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

TEST(RelationalApi, SelectRenamesAndRefuses) {
  HyperBlockManager* frame = frame_of_json("{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"b\":\"y\"}\n");
  ASSERT_NE(frame, nullptr);
  // A plain name keeps a column as it is; an object takes the column named by "column" and gives
  // it the name in "as", so "a" comes out as "n".
  HyperBlockManager* out = tolmek_select(frame, R"(["b", {"column": "a", "as": "n"}])");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(tolmek_manager_to_json(out, 10)), R"([{"b":"x","n":1},{"b":"y","n":2}])");
  tolmek_free_manager(out);

  testing::internal::CaptureStderr();
  // A missing column gives a null frame and exactly one line on standard error; the input frame is
  // untouched and is still freed below.
  EXPECT_EQ(tolmek_select(frame, R"(["a", "c"])"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Select failed: Column 'c' not found\n");
  tolmek_free_manager(frame);
}

TEST(RelationalApi, SortOrdersRowsAndRefuses) {
  HyperBlockManager* frame = frame_of_json(
      "{\"k\":2,\"s\":\"b\"}\n{\"k\":1,\"s\":\"z\"}\n{\"k\":2,\"s\":\"a\"}\n{\"k\":1,\"s\":\"y\"}\n");
  ASSERT_NE(frame, nullptr);
  // Keys apply in order: k descending, then s ascending within equal k. The four rows order as
  // (2,a), (2,b), (1,y), (1,z), and the limit of 3 drops (1,z).
  HyperBlockManager* out =
      tolmek_sort(frame, R"({"by": [{"column": "k", "descending": true}, "s"], "limit": 3})");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(tolmek_manager_to_json(out, 10)),
            R"([{"k":2,"s":"a"},{"k":2,"s":"b"},{"k":1,"s":"y"}])");
  tolmek_free_manager(out);

  testing::internal::CaptureStderr();
  // A bare list of names is also read as the keys, so the failure reported is the missing column
  // 'c'.
  EXPECT_EQ(tolmek_sort(frame, R"(["k", "c"])"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Sort failed: Column 'c' not found\n");
  tolmek_free_manager(frame);
}

TEST(RelationalApi, GroupByAggregatesAndRefuses) {
  HyperBlockManager* frame = frame_of_json(
      "{\"k\":\"a\",\"v\":1.5}\n{\"k\":\"b\",\"v\":2.0}\n{\"k\":\"a\",\"v\":-0.5}\n");
  ASSERT_NE(frame, nullptr);
  // Without "as", the sum is named after its column and operation ("v_sum"); "len" needs no column
  // and counts rows. Key a gives 1.5 + -0.5 = 1.0 over 2 rows, and key b gives 2.0 over 1 row.
  HyperBlockManager* out = tolmek_group_by(
      frame, R"(["k"])", R"([{"column": "v", "op": "sum"}, {"op": "len", "as": "rows"}])");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(tolmek_manager_to_json(out, 10)),
            R"([{"k":"a","rows":2,"v_sum":1.0},{"k":"b","rows":1,"v_sum":2.0}])");
  tolmek_free_manager(out);

  testing::internal::CaptureStderr();
  // Mean needs a numeric column, so a Utf8 column is refused.
  EXPECT_EQ(tolmek_group_by(frame, R"(["k"])", R"([{"column": "k", "op": "mean"}])"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Group-by failed: Cannot compute mean of column 'k' of type Utf8\n");
  tolmek_free_manager(frame);
}

TEST(RelationalApi, JoinKeepsUnmatchedRowsAsNullsAndRefuses) {
  HyperBlockManager* left = frame_of_json(
      "{\"k\":1,\"v\":\"a\"}\n{\"k\":2,\"v\":\"b\"}\n{\"k\":null,\"v\":\"c\"}\n{\"k\":1,\"v\":\"d\"}\n");
  HyperBlockManager* right =
      frame_of_json("{\"id\":1,\"v\":10}\n{\"id\":3,\"v\":30}\n{\"id\":1,\"v\":11}\n");
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  // Left key 1 matches both right rows with id 1, so rows a and d appear twice each. The right "v"
  // clashes with the left one and gets the "_right" suffix. The unmatched right row carries its id
  // in k.
  HyperBlockManager* out =
      tolmek_join(left, right, R"({"left_on": ["k"], "right_on": ["id"], "how": "full"})");
  ASSERT_NE(out, nullptr);
  // The JSON view shows a null row's stored value: zero, or the empty text.
  EXPECT_EQ(std::string(tolmek_manager_to_json(out, 10)),
            R"([{"k":1,"v":"a","v_right":10},{"k":1,"v":"a","v_right":11},)"
            R"({"k":2,"v":"b","v_right":0},{"k":0,"v":"c","v_right":0},)"
            R"({"k":1,"v":"d","v_right":10},{"k":1,"v":"d","v_right":11},)"
            R"({"k":3,"v":"","v_right":30}])");
  // The nulls are nulls: they sort first, before the largest value, and a zero would sort last.
  HyperBlockManager* sorted = tolmek_sort(
      out, R"({"by": [{"column": "v_right", "descending": true, "nulls_first": true}, "v"]})");
  ASSERT_NE(sorted, nullptr);
  // The second argument caps the rows shown: the two null rows, ordered by v (b before c), then
  // 30.
  EXPECT_EQ(std::string(tolmek_manager_to_json(sorted, 3)),
            R"([{"k":2,"v":"b","v_right":0},{"k":0,"v":"c","v_right":0},)"
            R"({"k":3,"v":"","v_right":30}])");
  tolmek_free_manager(sorted);
  tolmek_free_manager(out);

  // The null key matches nothing, so anti keeps its row.
  out = tolmek_join(left, right, R"({"left_on": ["k"], "right_on": ["id"], "how": "anti"})");
  ASSERT_NE(out, nullptr);
  sorted = tolmek_sort(out, R"([{"column": "k", "nulls_first": true}])");
  ASSERT_NE(sorted, nullptr);
  EXPECT_EQ(std::string(tolmek_manager_to_json(sorted, 10)), R"([{"k":0,"v":"c"},{"k":2,"v":"b"}])");
  tolmek_free_manager(sorted);
  tolmek_free_manager(out);

  testing::internal::CaptureStderr();
  // Both refusals go to one capture, so the two lines must come in this order: keys of different
  // types first, then an unknown "how" value.
  EXPECT_EQ(tolmek_join(left, right, R"({"left_on": ["v"], "right_on": ["v"]})"), nullptr);
  EXPECT_EQ(tolmek_join(left, right, R"({"left_on": ["k"], "right_on": ["id"], "how": "outer"})"),
            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Join failed: Join keys 'v' (Utf8) and 'v' (Int64) differ in type\n"
            "[TolmeK Core] Join failed: invalid `how`: string \"outer\", expected one of inner, "
            "left, full, semi, anti\n");
  tolmek_free_manager(right);
  tolmek_free_manager(left);
}
