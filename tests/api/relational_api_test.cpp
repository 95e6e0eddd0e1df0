// Selecting, sorting and grouping as a host calls them.
#include <gtest/gtest.h>

#include <string>

#include "tolmek.h"

namespace {

HyperBlockManager* frame_of_json(const std::string& text) {
  return tolmek_read_json_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

TEST(RelationalApi, SelectRenamesAndRefuses) {
  HyperBlockManager* frame = frame_of_json("{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"b\":\"y\"}\n");
  ASSERT_NE(frame, nullptr);
  HyperBlockManager* out = tolmek_select(frame, R"(["b", {"column": "a", "as": "n"}])");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(tolmek_manager_to_json(out, 10)), R"([{"b":"x","n":1},{"b":"y","n":2}])");
  tolmek_free_manager(out);

  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_select(frame, R"(["a", "c"])"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Select failed: Column 'c' not found\n");
  tolmek_free_manager(frame);
}

TEST(RelationalApi, SortOrdersRowsAndRefuses) {
  HyperBlockManager* frame = frame_of_json(
      "{\"k\":2,\"s\":\"b\"}\n{\"k\":1,\"s\":\"z\"}\n{\"k\":2,\"s\":\"a\"}\n{\"k\":1,\"s\":\"y\"}\n");
  ASSERT_NE(frame, nullptr);
  HyperBlockManager* out =
      tolmek_sort(frame, R"({"by": [{"column": "k", "descending": true}, "s"], "limit": 3})");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(tolmek_manager_to_json(out, 10)),
            R"([{"k":2,"s":"a"},{"k":2,"s":"b"},{"k":1,"s":"y"}])");
  tolmek_free_manager(out);

  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_sort(frame, R"(["k", "c"])"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Sort failed: Column 'c' not found\n");
  tolmek_free_manager(frame);
}

TEST(RelationalApi, GroupByAggregatesAndRefuses) {
  HyperBlockManager* frame = frame_of_json(
      "{\"k\":\"a\",\"v\":1.5}\n{\"k\":\"b\",\"v\":2.0}\n{\"k\":\"a\",\"v\":-0.5}\n");
  ASSERT_NE(frame, nullptr);
  HyperBlockManager* out = tolmek_group_by(
      frame, R"(["k"])", R"([{"column": "v", "op": "sum"}, {"op": "len", "as": "rows"}])");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(tolmek_manager_to_json(out, 10)),
            R"([{"k":"a","rows":2,"v_sum":1.0},{"k":"b","rows":1,"v_sum":2.0}])");
  tolmek_free_manager(out);

  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_group_by(frame, R"(["k"])", R"([{"column": "k", "op": "mean"}])"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Group-by failed: Cannot compute mean of column 'k' of type Utf8\n");
  tolmek_free_manager(frame);
}
