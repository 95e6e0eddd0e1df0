// Column access for compute: flattening, borrowing in place, wrapping results.
#include <gtest/gtest.h>

#include <memory>

#include "compute/column_access.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

// Three blocks of 2, 0 and 3 rows: flattening yields 5 Int64 values, or 5 × 8 = 40 bytes, in block
// order.
TEST(ColumnAccess, FlattensBlocksInOrderSkippingEmptyOnes) {
  OwnedFrame frame = own(make_frame({make_block({"v"}, {int_column({1, 2})}),
                          make_block({"v"}, {int_column({})}),
                          make_block({"v"}, {int_column({3, 4, 5})})}));
  auto flat = extract_flattened_column(*frame, "v");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->data.size(), 40u);
  EXPECT_EQ(flat->len, 5u);
  EXPECT_EQ(flat->dtype, ColumnType::Int64);
  // Int64 is fixed width, so the flattened column has no offsets, and no null mask since no source
  // block has one.
  EXPECT_FALSE(flat->offsets);
  EXPECT_FALSE(flat->nulls);
  EXPECT_EQ(values_of<std::int64_t>(*flat), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // Borrowing views the block buffers where they lie; the empty middle block adds no piece, so
  // three blocks give two pieces covering the same 40 bytes.
  auto borrowed = borrow_column(*frame, "v");
  ASSERT_TRUE(borrowed);
  EXPECT_EQ(borrowed->pieces.size(), 2u);  // read in place, no copy
  EXPECT_EQ(borrowed->byte_count(), 40u);
}

// With no blocks the schema alone sets the result's type: an empty Float64 column, not a failure.
TEST(ColumnAccess, FrameWithoutBlocksGivesEmptyTypedColumn) {
  Frame frame;
  frame.schema = make_schema(Schema::from_pairs({{"x", ColumnType::Float64}}));
  auto flat = extract_flattened_column(frame, "x");
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->data.empty());
  EXPECT_EQ(flat->len, 0u);
  EXPECT_EQ(flat->dtype, ColumnType::Float64);
}

TEST(ColumnAccess, NamesMatchExactlyAndTheFirstDuplicateWins) {
  // Both columns are named "a"; lookup stops at the first, the Int64 one, never reaching the
  // Float64.
  OwnedFrame frame = own(make_frame({make_block({"a", "a"}, {int_column({1}), float_column({2.5})})}));
  auto first = extract_flattened_column(*frame, "a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dtype, ColumnType::Int64);
  // Matching is exact: case, a leading or trailing space, or an empty name finds nothing, and the
  // error quotes the name as given.
  for (const char* name : {"A", " a", "a ", ""}) {
    auto missing = extract_flattened_column(*frame, name);
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error(), std::string("Column '") + name + "' not found");
  }
}

// The schema declares "b" but block 0 holds only "a", so the lookup fails and the error names the
// block's index.
TEST(ColumnAccess, BlockWithFewerColumnsThanSchemaIsAnError) {
  Frame frame;
  frame.schema = make_schema(
      Schema::from_pairs({{"a", ColumnType::Int64}, {"b", ColumnType::Int64}}));
  frame.blocks.push_back(make_block({"a"}, {int_column({1, 2})}));
  frame.row_count = 2;
  auto flat = extract_flattened_column(frame, "b");
  ASSERT_FALSE(flat);
  EXPECT_NE(flat.error().find("missing from block 0"), std::string::npos) << flat.error();
}

TEST(ColumnAccess, WrapsAnEmptyMaskAsOneEmptyBlock) {
  // An empty mask still becomes one block of zero rows, with one Boolean column named filter_mask.
  OwnedFrame frame = own(new_frame_handle(frame_of_mask({})));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->row_count, 0u);
  ASSERT_EQ(frame->blocks.size(), 1u);
  EXPECT_EQ(frame->blocks[0].row_count, 0u);
  EXPECT_EQ(frame->schema->column_names, std::vector<std::string>{"filter_mask"});
  EXPECT_EQ(frame->schema->column_types, std::vector<ColumnType>{ColumnType::Boolean});
}

TEST(ColumnAccess, WrapsAComputedColumn) {
  // The computed column takes the given name, and the frame's row count comes from the column's
  // length, 2 here.
  OwnedFrame frame = own(new_frame_handle(frame_of_column(float_column({1.5, 2.5}), "out")));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->row_count, 2u);
  EXPECT_EQ(frame->blocks.at(0).names, std::vector<std::string>{"out"});
  EXPECT_EQ(values_of<double>(frame->blocks[0].columns.at(0)), (std::vector<double>{1.5, 2.5}));
}
