// Frames and schemas, driven through the exports on frames built in memory.
#include <gtest/gtest.h>

#include <limits>

#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Three blocks of ids 0..2, 3..6, 7..9 with a text column beside them.
HyperBlockManager* three_block_frame() {
  // Each row's text is "n" followed by its id, so slices of the text column can be checked against
  // the ids.
  auto block = [](std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> ids;
    std::vector<std::string> names;
    for (std::int64_t v = from; v < to; ++v) {
      ids.push_back(v);
      names.push_back("n" + std::to_string(v));
    }
    return make_block({"id", "name"}, {int_column(ids), text_column(names)});
  };
  // Blocks of 3, 4 and 3 rows put block boundaries at rows 3 and 7, which the slice and tail cases
  // cross.
  return make_frame({block(0, 3), block(3, 7), block(7, 10)});
}

// Half-open range: from up to but not including to.
std::vector<std::int64_t> range_of(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t v = from; v < to; ++v) out.push_back(v);
  return out;
}

}  // namespace

TEST(Frames, AppendBlockDefinesThenChecksTheSchema) {
  Frame frame;
  // The first block into an empty frame defines the schema a, b.
  ASSERT_TRUE(frame.append_block(make_block({"a", "b"}, {int_column({1}), text_column({"x"})})));
  EXPECT_EQ(frame.schema->column_names, (std::vector<std::string>{"a", "b"}));
  // The second block matches, and row_count sums 1 + 2 = 3.
  ASSERT_TRUE(frame.append_block(make_block({"a", "b"}, {int_column({2, 3}), text_column({"y", "z"})})));
  EXPECT_EQ(frame.row_count, 3u);

  struct Case {
    Block block;
    std::string message;
  };
  std::vector<Case> refused;
  // A name mismatch is reported with its zero-based position, here 1.
  refused.push_back({make_block({"a", "c"}, {int_column({1}), text_column({"x"})}),
                     "Schema mismatch at column 1: expected 'b', got 'c'"});
  // Names match here, so the block fails on the type of b.
  refused.push_back({make_block({"a", "b"}, {int_column({1}), float_column({1.0})}),
                     "Type mismatch for column b: expected Utf8, got Float64"});
  // The count check comes before any per-column check.
  refused.push_back({make_block({"a"}, {int_column({1})}), "Schema mismatch: expected 2 columns, got 1"});
  Block lopsided = make_block({"a", "b"}, {int_column({1})});
  // Names and columns differ in count, so append_block refuses the block before the schema is
  // consulted.
  refused.push_back({std::move(lopsided), "Block has 2 names for 1 columns"});
  for (Case& c : refused) {
    auto result = frame.append_block(std::move(c.block));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
  // After the four refusals the counts are those of the two accepted blocks.
  EXPECT_EQ(frame.row_count, 3u);
  EXPECT_EQ(frame.blocks.size(), 2u);
  // A block of 0 rows is appended like any other.
  ASSERT_TRUE(frame.append_block(make_block({"a", "b"}, {int_column({}), text_column({})})));
  // The zero-row block adds one entry to blocks while row_count stays 3.
  EXPECT_EQ(frame.blocks.size(), 3u);
}

TEST(Frames, SliceAcrossBlocks) {
  HyperBlockManager* frame = three_block_frame();
  ASSERT_NE(frame, nullptr);
  struct Case {
    std::uint64_t start, length;
    std::vector<std::int64_t> ids;
    std::size_t blocks;
  };
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The first case crosses both boundaries: row 2 of the first block, all of the second, row 7 of
  // the third, so 3 blocks. A zero length breaks out at once with no blocks; start 4 with an
  // unbounded length clamps to rows 4..9 in 2 blocks; 3 and 4 is exactly the middle block; start
  // 10 is the end.
  for (const Case& c : std::vector<Case>{{2, 6, {2, 3, 4, 5, 6, 7}, 3},
                                         {0, 0, {}, 0},
                                         {4, kMax, range_of(4, 10), 2},
                                         {3, 4, range_of(3, 7), 1},
                                         {9, 5, {9}, 1},
                                         {10, 1, {}, 0},
                                         {kMax, kMax, {}, 0}}) {
    // Start and length of UINT64_MAX must not overflow: a start at or past the end is answered
    // before any sum is formed.
    HyperBlockManager* slice = tolmek_slice_manager(frame, c.start, c.length);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(frame_ints(*slice, 0), c.ids) << c.start << "+" << c.length;
    // The reported row count must equal the number of ids collected.
    EXPECT_EQ(tolmek_get_row_count(slice), static_cast<std::int64_t>(c.ids.size()));
    EXPECT_EQ(slice->blocks.size(), c.blocks);
    // Equal SchemaRef pointers show the slice shares the schema object.
    EXPECT_EQ(slice->schema, frame->schema);  // shared, not copied
    tolmek_free_manager(slice);
  }
  tolmek_free_manager(frame);
}

TEST(Frames, TailCases) {
  HyperBlockManager* frame = three_block_frame();
  // n 0 gives nothing, 2 the last two rows, 7 the rows from 3 on, and any n at or above the 10
  // rows the whole frame.
  for (auto [n, ids] : std::vector<std::pair<std::uint64_t, std::vector<std::int64_t>>>{
           {0, {}}, {2, {8, 9}}, {7, range_of(3, 10)}, {10, range_of(0, 10)}, {99, range_of(0, 10)}}) {
    HyperBlockManager* tail = tolmek_tail_manager(frame, n);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(frame_ints(*tail, 0), ids) << n;
    tolmek_free_manager(tail);
  }
  // A null frame gives a null tail.
  EXPECT_EQ(tolmek_tail_manager(nullptr, 1), nullptr);
  tolmek_free_manager(frame);
}

TEST(Frames, SliceAndSourceMayBeFreedInEitherOrder) {
  HyperBlockManager* source = three_block_frame();
  HyperBlockManager* slice = tolmek_slice_manager(source, 1, 4);
  tolmek_free_manager(source);
  // The slice's rows stay readable after the source is freed, so a slice does not depend on its
  // source frame staying alive.
  EXPECT_EQ(frame_ints(*slice, 0), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // Rows 1..4 put ids 3 and 4 in the slice's second block, so the text column must have been
  // sliced at a block start other than zero.
  EXPECT_EQ(texts_of(slice->blocks[1].columns[1]), (std::vector<std::string>{"n3", "n4"}));
  HyperBlockManager* slice_of_slice = tolmek_slice_manager(slice, 1, 1);
  tolmek_free_manager(slice);
  // Row 1 of a slice holding ids 1..4 is id 2.
  EXPECT_EQ(frame_ints(*slice_of_slice, 0), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(slice_of_slice->schema->column_names, (std::vector<std::string>{"id", "name"}));
  tolmek_free_manager(slice_of_slice);
  HyperBlockManager empty;
  // A default-constructed manager has no blocks and reports 0 rows.
  EXPECT_EQ(tolmek_get_row_count(&empty), 0);
}

TEST(Frames, AddColumnMovesWhenBlocksPair) {
  // Target blocks of 2 and 1 rows pair with source blocks of 2 and 1 rows, so the column is moved.
  HyperBlockManager* target = make_frame({make_block({"id"}, {int_column({1, 2})}),
                                          make_block({"id"}, {int_column({3})})});
  HyperBlockManager* source = make_frame({make_block({"v"}, {text_column({"a", "b"})}),
                                          make_block({"v"}, {text_column({"c"})})});
  // 1 signals success.
  EXPECT_EQ(tolmek_add_column(target, source, "label"), 1);
  EXPECT_EQ(target->schema->column_names, (std::vector<std::string>{"id", "label"}));
  EXPECT_EQ(target->schema->column_types.back(), ColumnType::Utf8);
  EXPECT_EQ(texts_of(target->blocks[1].columns[1]), (std::vector<std::string>{"c"}));
  EXPECT_EQ(target->blocks[0].names, (std::vector<std::string>{"id", "label"}));
  EXPECT_TRUE(source->blocks[0].columns.empty());  // moved, not copied
  // A second add from the emptied source is refused and changes nothing.
  testing::internal::CaptureStderr();
  // The source still passes the row count, single-column, name and block count checks, so the
  // empty-block check refuses it with code -3 and a line on stderr.
  EXPECT_EQ(tolmek_add_column(target, source, "again"), -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] Failed to add column 'again': Source block unexpectedly empty.\n");
  // The refused call leaves the target's two columns as they were.
  EXPECT_EQ(target->schema->column_count(), 2u);
  tolmek_free_manager(source);
  tolmek_free_manager(target);
}

TEST(Frames, AddColumnCopiesSlicesOfOneSourceBlock) {
  HyperBlockManager* target = three_block_frame();
  // One source block of 10 rows is spread by slicing over target blocks of 3, 4 and 3 rows.
  HyperBlockManager* source = make_frame({make_block({"x"}, {float_column({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})})});
  EXPECT_EQ(tolmek_add_column(target, source, "x"), 1);
  ASSERT_EQ(target->blocks.size(), 3u);
  // The second target block takes source rows 3..6 and the third rows 7..9.
  EXPECT_EQ(values_of<double>(target->blocks[1].columns[2]), (std::vector<double>{3, 4, 5, 6}));
  EXPECT_EQ(values_of<double>(target->blocks[2].columns[2]), (std::vector<double>{7, 8, 9}));
  // Slicing copies, so the source keeps its column.
  EXPECT_EQ(source->blocks[0].columns.size(), 1u);  // the source is unchanged
  tolmek_free_manager(source);
  tolmek_free_manager(target);
}

TEST(Frames, AddColumnFromTheSameFrameCopiesItsColumn) {
  HyperBlockManager* frame = make_frame({make_block({"v"}, {text_column({"a", "b"})}),
                                         make_block({"v"}, {text_column({"c"})})});
  // The frame is both target and source; with one column and equal block counts it takes the copy
  // path.
  EXPECT_EQ(tolmek_add_column(frame, frame, "x"), 1);
  EXPECT_EQ(frame->schema->column_names, (std::vector<std::string>{"v", "x"}));
  for (const Block& block : frame->blocks) {
    ASSERT_EQ(block.columns.size(), 2u);
    EXPECT_EQ(texts_of(block.columns[0]), texts_of(block.columns[1]));
    // The copied column has no validity mask.
    EXPECT_FALSE(block.columns[1].nulls);
  }
  // The original column keeps its values: it was copied, not moved out.
  EXPECT_EQ(texts_of(frame->blocks[0].columns[0]), (std::vector<std::string>{"a", "b"}));
  // Now with two columns, the frame is refused as a source and stays as it is.
  testing::internal::CaptureStderr();
  // The frame now has two columns, so the single-column check refuses it.
  EXPECT_EQ(tolmek_add_column(frame, frame, "y"), -3);
  // The captured refusal text is discarded here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(frame->schema->column_count(), 2u);
  tolmek_free_manager(frame);
}

TEST(Frames, AddColumnRefusalsLeaveBothFramesUnchanged) {
  auto ints = [](std::vector<std::int64_t> v) { return make_block({"v"}, {int_column(v)}); };
  struct Case {
    std::vector<Block> source;
    const char* name;
    std::string message;
  };
  std::vector<Case> cases;
  // Each target below has 3 rows in blocks of 2 and 1, and each case trips one check in turn: row
  // count, column count, duplicate name, block count, block alignment.
  cases.push_back({{ints({1, 2})}, "x", "Row count mismatch: Target has 3, Source has 2"});
  {
    std::vector<Block> two_columns;
    two_columns.push_back(make_block({"p", "q"}, {int_column({1, 2, 3}), int_column({1, 2, 3})}));
    cases.push_back({std::move(two_columns), "x", "Source manager must have exactly 1 column to append."});
  }
  // id is already a column of the target.
  cases.push_back({{ints({1, 2, 3})}, "id", "Column 'id' already exists."});
  {
    std::vector<Block> three;
    three.push_back(ints({1}));
    three.push_back(ints({2}));
    three.push_back(ints({3}));
    // Three source blocks against two target blocks, and the source has more than one block, so it
    // can be neither paired nor sliced.
    cases.push_back({std::move(three), "x",
                     "Block count mismatch (Fragmentation): Target 2, Source 3. Need re-chunking "
                     "logic for N:M cases."});
  }
  {
    std::vector<Block> uneven;
    uneven.push_back(ints({1}));
    uneven.push_back(ints({2, 3}));
    // Two blocks each, but 1 and 2 rows against the target's 2 and 1.
    cases.push_back({std::move(uneven), "x", "Block alignment error: Rows in matching blocks differ."});
  }
  for (Case& c : cases) {
    HyperBlockManager* target = make_frame({make_block({"id"}, {int_column({1, 2})}),
                                            make_block({"id"}, {int_column({3})})});
    HyperBlockManager* source = make_frame(std::move(c.source));
    ASSERT_NE(source, nullptr);
    // The schema pointer is kept to show the refused call did not replace it.
    const auto target_schema = target->schema;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_add_column(target, source, c.name), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TolmeK Core] Failed to add column '" + std::string(c.name) + "': " + c.message + "\n");
    EXPECT_EQ(target->schema, target_schema);
    EXPECT_EQ(target->blocks[0].columns.size(), 1u);
    // The source keeps as many columns as its schema lists, so nothing was moved out.
    EXPECT_EQ(source->blocks[0].columns.size(), source->schema->column_count());
    tolmek_free_manager(source);
    tolmek_free_manager(target);
  }
  HyperBlockManager empty;
  // A null frame gives -1 and a null name -2.
  EXPECT_EQ(tolmek_add_column(nullptr, &empty, "x"), -1);
  EXPECT_EQ(tolmek_add_column(&empty, nullptr, "x"), -1);
  EXPECT_EQ(tolmek_add_column(&empty, &empty, nullptr), -2);
}

TEST(Frames, AddColumnToEmptyFramesChangesOnlyTheSchema) {
  HyperBlockManager target;
  HyperBlockManager source;
  source.schema = make_schema(Schema::from_pairs({{"v", ColumnType::Date}}));
  // Both frames have no blocks and 0 rows, so the row counts match, the empty block lists pair,
  // and only the schema gains the Date column v.
  EXPECT_EQ(tolmek_add_column(&target, &source, "v"), 1);
  EXPECT_EQ(target.schema->column_names, (std::vector<std::string>{"v"}));
  EXPECT_EQ(target.schema->column_types, (std::vector<ColumnType>{ColumnType::Date}));
}

TEST(Frames, CreateBlockCases) {
  struct Case {
    const char* names;
    const char* types;
    int columns;  // -1: refused
  };
  // Type names must match exactly, so "Integer" and "int64" are refused, as are a count mismatch,
  // text that is not JSON and names that are not strings; an object in place of the name array
  // with no types is accepted with 0 columns.
  for (const Case& c : std::vector<Case>{{R"(["a","b"])", R"(["Int64","Utf8"])", 2},
                                         {R"([])", R"([])", 0},
                                         {R"(["a"])", R"(["Integer"])", -1},
                                         {R"(["a"])", R"(["int64"])", -1},
                                         {R"(["a","b"])", R"(["Int64"])", -1},
                                         {R"(["a"])", R"(not json)", -1},
                                         {R"({"a":1})", R"([])", 0},
                                         {R"([1, 2])", R"(["Int64","Json"])", -1}}) {
    HyperBlock* block = tolmek_create_block(c.names, c.types);
    if (c.columns < 0) {
      EXPECT_EQ(block, nullptr) << c.names << " " << c.types;
      continue;
    }
    ASSERT_NE(block, nullptr) << c.names << " " << c.types;
    // An accepted block has one column per type, with no rows, offsets or masks.
    EXPECT_EQ(block->columns.size(), static_cast<std::size_t>(c.columns));
    EXPECT_EQ(block->row_count, 0u);
    for (const ColumnData& column : block->columns) {
      EXPECT_EQ(column.len, 0u);
      EXPECT_FALSE(column.offsets || column.nulls);
    }
    // The block is released with delete.
    delete block;
  }
}
