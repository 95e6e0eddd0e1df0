// Column selection: order, renaming, masks kept block by block, refusals.
#include <gtest/gtest.h>

#include "compute/select.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Two blocks of 2 and 1 rows. Column b has a validity mask, {1, 0} in the first block, so the test
// can check that masks travel with their block.
OwnedFrame two_block_frame() {
  return own(make_frame(
      {make_block({"a", "b", "s"}, {int_column({1, 2}), with_mask(float_column({0.5, 9}), {1, 0}),
                                    text_column({"x", "yy"})}),
       make_block({"a", "b", "s"},
                  {int_column({3}), with_mask(float_column({7}), {1}), text_column({"zzz"})})}));
}

}  // namespace

TEST(Select, ColumnsInGivenOrderBlockByBlock) {
  auto frame = two_block_frame();
  // b is selected twice, once renamed to b2 and once unchanged. This is allowed because the output
  // names differ.
  auto items = parse_select_items(R"(["s", {"column": "b", "as": "b2"}, {"column": "b"}, "a"])");
  ASSERT_TRUE(items);
  auto out = select_columns(*frame, *items);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->schema->column_names, (std::vector<std::string>{"s", "b2", "b", "a"}));
  // 3 is the sum of the blocks' rows, 2 + 1.
  EXPECT_EQ(out->row_count, 3u);
  ASSERT_EQ(out->blocks.size(), 2u);
  EXPECT_EQ(out->blocks[0].names, out->schema->column_names);
  // Column 0 is s, and the second block holds only "zzz".
  EXPECT_EQ(texts_of(out->blocks[1].columns[0]), (std::vector<std::string>{"zzz"}));
  // Column 1 is b2, taken from b, so it must keep b's first-block mask {1, 0}.
  ASSERT_TRUE(out->blocks[0].columns[1].nulls);
  EXPECT_EQ(std::vector<std::uint8_t>(out->blocks[0].columns[1].nulls->begin(),
                                      out->blocks[0].columns[1].nulls->end()),
            (std::vector<std::uint8_t>{1, 0}));
  // Column 3 is a, whose values run 1, 2 in the first block and 3 in the second.
  EXPECT_EQ(frame_ints(*out, 3), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(Select, RefusesWithAMessage) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  // Each case must fail with a message containing the given part, whether it fails in parsing or
  // in selection.
  const Case cases[] = {
      {R"(["a", "nope"])", "Column 'nope' not found"},
      {R"(["a", "a"])", "Duplicate output column 'a'"},
      {R"(["b", {"column": "a", "as": "b"}])", "Duplicate output column 'b'"},
      {R"(["a",)", "invalid column list"},
      {R"({"column": "a"})", "expected a sequence"},
      {R"([{"as": "x"}])", "missing field `column`"},
      {R"([{"column": "a", "to": "x"}])", "unknown field `to`"},
      {R"([7])", "expected a column name"},
  };
  auto frame = two_block_frame();
  for (const Case& c : cases) {
    auto items = parse_select_items(c.json);
    // A parse failure is rewrapped with fail, so one check covers both stages.
    auto out = items ? select_columns(*frame, *items) : fail(items.error());
    ASSERT_FALSE(out) << c.json;
    EXPECT_NE(out.error().find(c.message_part), std::string::npos) << c.json << ": " << out.error();
  }
}
