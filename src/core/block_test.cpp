/*
 * Unit tests for column type names, column layout and the Block operations, built with the
 * frame_builder fixtures. Most tests slice or append a five-row sample with Int64, Float64,
 * Boolean and Utf8 columns. They compare values, offsets and masks, and they also check the exact
 * error texts.
 */
#include <gtest/gtest.h>

#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

Block sample_block() {
  // The flag column holds byte 2 at row 2 and the name column has an empty text at row 1, so
  // slices meet a boolean byte other than 0 or 1 and a zero-length text.
  return make_block({"id", "price", "flag", "name"},
                    {int_column({10, 11, 12, 13, 14}), float_column({0.5, 1.5, 2.5, 3.5, 4.5}),
                     bool_column({1, 0, 2, 0, 1}), text_column({"a", "", "bc", "def", "g"})});
}

}  // namespace

TEST(ColumnData, TypeNamesAreExactAndCaseSensitive) {
  for (int code = 0; code < kColumnTypeCount; ++code) {
    const auto type = static_cast<ColumnType>(code);
    // Every type code must round-trip through its name.
    EXPECT_EQ(parse_type_name(type_name(type)), type);
  }
  // Wrong case, trailing spaces and empty input are all rejected.
  for (const char* wrong : {"int64", "INT64", "utf8", "Integer", "", "Timestamp "}) {
    EXPECT_FALSE(parse_type_name(wrong).has_value()) << wrong;
  }
}

TEST(ColumnData, TextLayoutMatchesTheContract) {
  ColumnData column = text_column({"a", "", "bc"});
  EXPECT_EQ(std::string(column.data.begin(), column.data.end()), "abc");
  // Three texts need four offsets, and the empty text repeats offset 1.
  EXPECT_EQ(offsets_of(column), (std::vector<std::uint32_t>{0, 1, 1, 3}));
  ColumnData masked = with_mask(int_column({1, 2, 3}), {1, 0, 1});
  EXPECT_FALSE(masked.is_valid(1));
  // A masked-out row still takes its 8 bytes, so three rows take 24 bytes.
  EXPECT_EQ(masked.data.size(), 24u);
}

TEST(Block, SliceRowsKeepsMaskedRowsOfEveryType) {
  const Block block = sample_block();
  // Byte 7 keeps row 3 just as 1 does, so rows 1, 3 and 4 remain.
  const std::vector<std::uint8_t> mask = {0, 1, 0, 7, 1};
  auto sliced = block.slice_rows(mask);
  ASSERT_TRUE(sliced);
  EXPECT_EQ(sliced->row_count, 3u);
  EXPECT_EQ(sliced->names, block.names);
  EXPECT_EQ(values_of<std::int64_t>(sliced->columns[0]), (std::vector<std::int64_t>{11, 13, 14}));
  EXPECT_EQ(values_of<double>(sliced->columns[1]), (std::vector<double>{1.5, 3.5, 4.5}));
  EXPECT_EQ(values_of<std::uint8_t>(sliced->columns[2]), (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(texts_of(sliced->columns[3]), (std::vector<std::string>{"", "def", "g"}));
  // Kept text sizes 0, 3 and 1 give offsets 0, 0, 3, 4.
  EXPECT_EQ(offsets_of(sliced->columns[3]), (std::vector<std::uint32_t>{0, 0, 3, 4}));
}

TEST(Block, SliceRowsEdgeMasks) {
  const Block block = sample_block();
  auto none = block.slice_rows(std::vector<std::uint8_t>(5, 0));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->row_count, 0u);
  // Keeping no rows still leaves the single leading offset.
  EXPECT_EQ(offsets_of(none->columns[3]), (std::vector<std::uint32_t>{0}));

  auto all = block.slice_rows(std::vector<std::uint8_t>(5, 1));
  ASSERT_TRUE(all);
  EXPECT_EQ(texts_of(all->columns[3]), texts_of(block.columns[3]));
  EXPECT_EQ(values_of<double>(all->columns[1]), values_of<double>(block.columns[1]));

  auto wrong = block.slice_rows(std::vector<std::uint8_t>(4, 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Mask length mismatch in slice_rows");

  Block broken = make_block({"t"}, {text_column({"x"})});
  broken.columns[0].offsets.reset();
  // The two methods report missing offsets with different texts, so each text is checked.
  EXPECT_EQ(broken.slice_rows(std::vector<std::uint8_t>{1}).error(), "Utf8/Json requires offsets");
  EXPECT_EQ(broken.slice_range(0, 1).error(), "Offsets missing for variable type");
}

TEST(Block, SliceRowsCarriesTheMask) {
  Block block = make_block({"v"}, {with_mask(int_column({1, 2, 3}), {1, 0, 1})});
  auto sliced = block.slice_rows(std::vector<std::uint8_t>{0, 1, 1});
  ASSERT_TRUE(sliced);
  ASSERT_TRUE(sliced->columns[0].nulls);
  // Rows 1 and 2 of the mask {1,0,1} give {0,1}.
  EXPECT_EQ(std::vector<std::uint8_t>(sliced->columns[0].nulls->begin(), sliced->columns[0].nulls->end()),
            (std::vector<std::uint8_t>{0, 1}));
}

TEST(Block, SliceRangeCases) {
  const Block block = sample_block();
  struct Case {
    std::uint64_t start, length;
    std::vector<std::int64_t> ids;
  };
  // {5,3} starts at row_count and {9,1} starts past it, so both are empty. {1,UINT64_MAX} clamps
  // to the four rows that are left.
  for (const Case& c : std::vector<Case>{{2, 10, {12, 13, 14}},
                                         {0, 0, {}},
                                         {5, 3, {}},
                                         {9, 1, {}},
                                         {1, UINT64_MAX, {11, 12, 13, 14}},
                                         {4, 1, {14}}}) {
    auto sliced = block.slice_range(c.start, c.length);
    ASSERT_TRUE(sliced);
    EXPECT_EQ(values_of<std::int64_t>(sliced->columns[0]), c.ids) << c.start << "+" << c.length;
    EXPECT_EQ(sliced->row_count, c.ids.size());
    ASSERT_EQ(sliced->columns.size(), 4u);
    EXPECT_EQ(sliced->columns[3].dtype, ColumnType::Utf8);
  }
  Block text = make_block({"t"}, {text_column({"ab", "cde", "fghi"})});  // offsets 0,2,5,9
  auto middle = text.slice_range(1, 2);
  ASSERT_TRUE(middle);
  // Slicing rows 1 and 2 keeps source bytes 2 to 9 and rebases the offsets by 2.
  EXPECT_EQ(std::string(middle->columns[0].data.begin(), middle->columns[0].data.end()), "cdefghi");
  EXPECT_EQ(offsets_of(middle->columns[0]), (std::vector<std::uint32_t>{0, 3, 7}));
}

TEST(Block, AppendBlockRebasesOffsets) {
  Block target = make_block({"t"}, {text_column({"ab", "", "cd"})});  // 0,2,2,4
  Block other = make_block({"t"}, {text_column({"e", "fg"})});        // 0,1,3
  ASSERT_TRUE(target.append_block(other));
  // The offsets 1 and 3 from other are shifted by target's last offset, 4.
  EXPECT_EQ(offsets_of(target.columns[0]), (std::vector<std::uint32_t>{0, 2, 2, 4, 5, 7}));
  EXPECT_EQ(target.row_count, 5u);
  EXPECT_EQ(target.columns[0].len, 5u);
  // append_block leaves other unchanged.
  EXPECT_EQ(texts_of(other.columns[0]), (std::vector<std::string>{"e", "fg"}));

  Block empty = make_block({"t"}, {ColumnData::empty(ColumnType::Utf8)});
  ASSERT_TRUE(empty.append_block(other));
  // An empty Utf8 column ends with other's offsets, starting from 0.
  EXPECT_EQ(offsets_of(empty.columns[0]), (std::vector<std::uint32_t>{0, 1, 3}));

  Block two = make_block({"a", "b"}, {int_column({1}), int_column({2})});
  EXPECT_EQ(two.append_block(other).error(), "Schema mismatch in append_block");
  // A rejected append leaves row_count as it was.
  EXPECT_EQ(two.row_count, 1u);
}

TEST(Block, AppendWithOneSidedMaskKeepsOneByteARow) {
  Block plain = make_block({"v"}, {int_column({1, 2})});
  Block masked = make_block({"v"}, {with_mask(int_column({3, 4, 5}), {0, 1, 0})});
  ASSERT_TRUE(plain.append_block(masked));
  ASSERT_TRUE(plain.columns[0].nulls);
  EXPECT_EQ(std::vector<std::uint8_t>(plain.columns[0].nulls->begin(), plain.columns[0].nulls->end()),
            (std::vector<std::uint8_t>{1, 1, 0, 1, 0}));
  ASSERT_TRUE(masked.append_block(make_block({"v"}, {int_column({6})})));
  // Appending a row without a mask to a masked column adds one byte, which is 1.
  EXPECT_EQ(masked.columns[0].nulls->size(), 4u);
  EXPECT_EQ(masked.columns[0].nulls->back(), 1);
}
