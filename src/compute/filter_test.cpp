// Comparisons into masks and frames filtered by masks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <oneapi/tbb/task_arena.h>

#include "compute/filter.hpp"
#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Joins the first column of every block in order, so a mask compares the same however the result
// was cut into blocks.
std::vector<std::uint8_t> mask_of(const HyperBlockManager* frame) {
  std::vector<std::uint8_t> out;
  for (const Block& block : frame->blocks) {
    auto part = values_of<std::uint8_t>(block.columns.at(0));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

// Every operator over values that exercise NaN and signed zero, against the constant 0.0 and
// as two columns.
TEST(Filter, OperatorTableWithNaNAndSignedZero) {
  const std::vector<double> left = {1.0, kNaN, -0.0, 0.0, -1.0, kInf};
  const std::vector<double> right = {1.0, kNaN, 0.0, -0.0, 0.0, kInf};
  struct Case {
    int op;
    std::vector<std::uint8_t> vs_zero;  // left[i] op 0.0
    std::vector<std::uint8_t> vs_right;
  };
  const Case cases[] = {
      {0, {0, 0, 1, 1, 0, 0}, {1, 0, 1, 1, 0, 1}},
      {1, {1, 1, 0, 0, 1, 1}, {0, 1, 0, 0, 1, 0}},
      {2, {1, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0}},
      {3, {1, 0, 1, 1, 0, 1}, {1, 0, 1, 1, 0, 1}},
      {4, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0}},
      {5, {0, 0, 1, 1, 1, 0}, {1, 0, 1, 1, 1, 1}},
  };
  auto a = own(make_frame({make_block({"x"}, {float_column(left)})}));
  auto b = own(make_frame({make_block({"y"}, {float_column(right)})}));
  for (const Case& c : cases) {
    // Integer 0, kind 1 and double 0.0: kind 1 selects the double, so each row is compared with
    // 0.0.
    auto scalar = own(tolmek_filter_compare_scalar(a.get(), "x", 0, 1, c.op, 0.0));
    ASSERT_TRUE(scalar);
    EXPECT_EQ(mask_of(scalar.get()), c.vs_zero) << "op " << c.op;
    auto columns = own(tolmek_filter_compare(a.get(), "x", b.get(), "y", c.op));
    ASSERT_TRUE(columns);
    EXPECT_EQ(mask_of(columns.get()), c.vs_right) << "op " << c.op;
    // Whatever the operator, the result frame's one column is named filter_mask.
    EXPECT_EQ(columns->schema->column_names, std::vector<std::string>{"filter_mask"});
  }
}

TEST(Filter, IntegerOperatorsAreSigned) {
  // Kind 0 compares with the integer 0. Signed order puts -5 and INT64_MIN below 0: for > (op 2)
  // only 7 and INT64_MAX hold; an unsigned comparison would count both negatives as greater.
  auto a = own(make_frame({make_block({"x"}, {int_column({-5, 0, 7, INT64_MIN, INT64_MAX})})}));
  const std::vector<std::vector<std::uint8_t>> expected = {
      {0, 1, 0, 0, 0}, {1, 0, 1, 1, 1}, {0, 0, 1, 0, 1},
      {0, 1, 1, 0, 1}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 0}};
  for (int op = 0; op < 6; ++op) {
    auto mask = own(tolmek_filter_compare_scalar(a.get(), "x", 0, 0, op, 0.0));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask_of(mask.get()), expected[op]) << "op " << op;
  }
}

TEST(Filter, SaturatingCastTruncatesAndSaturates) {
  struct Case {
    double value;
    std::int64_t expected;
  };
  // Values are truncated toward zero, NaN gives 0, and anything beyond the range saturates. The
  // last literal rounds to 2^63 as a double, one above INT64_MAX, so it saturates to INT64_MAX.
  const Case cases[] = {{2.9, 2},        {-2.9, -2},      {0.5, 0},         {kNaN, 0},
                        {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {kInf, INT64_MAX},
                        {-kInf, INT64_MIN}, {9223372036854775807.0, INT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(saturating_i64(c.value), c.expected) << c.value;
}

// A double constant against an Int64 column compares exact values, as Python does for int and
// float: no truncation of the constant, no saturation of values beyond the int64 range.
TEST(Filter, FloatConstantsAgainstIntegerColumnsCompareExactValues) {
  // Row order 1, 2, 3, INT64_MAX, 0, INT64_MIN, -3 is the column order of every `want` below.
  auto a = own(make_frame({make_block({"x"}, {int_column({1, 2, 3, INT64_MAX, 0, INT64_MIN, -3})})}));
  const double kTwo63 = 9223372036854775808.0;
  struct Case {
    double value;
    int op;
    std::vector<std::uint8_t> want;
  };
  // Worked rows: 2.5 with > or >= both mean x >= 3, so 3 and INT64_MAX; -2.5 with < means x <= -3,
  // so INT64_MIN and -3; 1e19 and 2^63 lie above every int64, so <, <= and != hold for all rows
  // and ==, >, >= for none; -2^63 is INT64_MIN exactly, so == picks that row alone; NaN gives
  // false for every operator but !=.
  const Case cases[] = {
      {2.5, 0, {0, 0, 0, 0, 0, 0, 0}},  {2.5, 1, {1, 1, 1, 1, 1, 1, 1}},
      {2.5, 2, {0, 0, 1, 1, 0, 0, 0}},  {2.5, 3, {0, 0, 1, 1, 0, 0, 0}},
      {2.5, 4, {1, 1, 0, 0, 1, 1, 1}},  {2.5, 5, {1, 1, 0, 0, 1, 1, 1}},
      {-2.5, 3, {1, 1, 1, 1, 1, 0, 0}}, {-2.5, 4, {0, 0, 0, 0, 0, 1, 1}},
      {-2.5, 0, {0, 0, 0, 0, 0, 0, 0}}, {2.9, 0, {0, 0, 0, 0, 0, 0, 0}},
      {2.0, 0, {0, 1, 0, 0, 0, 0, 0}},  {2.0, 3, {0, 1, 1, 1, 0, 0, 0}},
      {2.0, 4, {1, 0, 0, 0, 1, 1, 1}},  {-0.0, 0, {0, 0, 0, 0, 1, 0, 0}},
      {1e19, 4, {1, 1, 1, 1, 1, 1, 1}}, {1e19, 0, {0, 0, 0, 0, 0, 0, 0}},
      {1e19, 2, {0, 0, 0, 0, 0, 0, 0}}, {1e300, 0, {0, 0, 0, 0, 0, 0, 0}},
      {kTwo63, 5, {1, 1, 1, 1, 1, 1, 1}}, {kTwo63, 3, {0, 0, 0, 0, 0, 0, 0}},
      {-kTwo63, 0, {0, 0, 0, 0, 0, 1, 0}}, {-kTwo63, 2, {1, 1, 1, 1, 1, 0, 1}},
      {-1e19, 2, {1, 1, 1, 1, 1, 1, 1}}, {-1e19, 5, {0, 0, 0, 0, 0, 0, 0}},
      {kInf, 4, {1, 1, 1, 1, 1, 1, 1}}, {kInf, 3, {0, 0, 0, 0, 0, 0, 0}},
      {-kInf, 2, {1, 1, 1, 1, 1, 1, 1}}, {-kInf, 1, {1, 1, 1, 1, 1, 1, 1}},
      {kNaN, 0, {0, 0, 0, 0, 0, 0, 0}}, {kNaN, 1, {1, 1, 1, 1, 1, 1, 1}},
      {kNaN, 3, {0, 0, 0, 0, 0, 0, 0}}, {kNaN, 5, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The integer argument 99 is ignored, since kind 1 selects the double.
    auto mask = own(tolmek_filter_compare_scalar(a.get(), "x", 99, 1, c.op, c.value));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask_of(mask.get()), c.want) << c.value << " op " << c.op;
  }
  // Any kind but 1 takes the integer value.
  auto eq_int = own(tolmek_filter_compare_scalar(a.get(), "x", 3, 7, 0, 2.0));
  EXPECT_EQ(mask_of(eq_int.get()), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0}));
}

TEST(Filter, IntegerConstantAgainstFloatColumn) {
  auto a = own(make_frame({make_block({"x"}, {float_column({1.0, kNaN, 3.0})})}));
  // Kind 0 compares with the integer 3: only 3.0 matches, and the NaN row equals nothing.
  auto eq = own(tolmek_filter_compare_scalar(a.get(), "x", 3, 0, 0, 0.0));
  EXPECT_EQ(mask_of(eq.get()), (std::vector<std::uint8_t>{0, 0, 1}));
  auto lt = own(tolmek_filter_compare_scalar(a.get(), "x", 0, 1, 4, 2.0));
  EXPECT_EQ(mask_of(lt.get()), (std::vector<std::uint8_t>{1, 0, 0}));
  // NaN != 2.0 is true, so every row, NaN included, passes !=.
  auto ne = own(tolmek_filter_compare_scalar(a.get(), "x", 0, 1, 1, 2.0));
  EXPECT_EQ(mask_of(ne.get()), (std::vector<std::uint8_t>{1, 1, 1}));
}

// An integer constant that no double holds (beyond 2^53) is compared exactly, not as the double
// nearest to it: 2^53 + 1 equals no double and lies between 2^53 and 2^53 + 2.
TEST(Filter, WideIntegerConstantsAgainstFloatColumnsCompareExactValues) {
  const double kTwo53 = 9007199254740992.0, kTwo63 = 9223372036854775808.0;
  // Column rows are 2^53, 2^53 + 2, 2^63 and NaN; NaN fails every case below except !=.
  auto a = own(make_frame({make_block({"x"}, {float_column({kTwo53, kTwo53 + 2, kTwo63, kNaN})})}));
  struct Case {
    std::int64_t value;
    int op;
    std::vector<std::uint8_t> want;
  };
  // 2^53 + 1 lies between 2^53 and 2^53 + 2 and equals neither: < holds only for 2^53, > for 2^53
  // + 2 and 2^63.
  const std::int64_t kOdd = 9007199254740993;  // 2^53 + 1, rounds to 2^53
  // Rounded up to 2^53 + 4, yet < must still hold for 2^53 + 2 and >= only for 2^63, since 2^53 +
  // 2 < 2^53 + 3.
  const std::int64_t kUp = 9007199254740995;   // 2^53 + 3, rounds to 2^53 + 4
  const Case cases[] = {
      {kOdd, 0, {0, 0, 0, 0}}, {kOdd, 1, {1, 1, 1, 1}}, {kOdd, 4, {1, 0, 0, 0}}, {kOdd, 5, {1, 0, 0, 0}},
      {kOdd, 2, {0, 1, 1, 0}}, {kOdd, 3, {0, 1, 1, 0}}, {kUp, 4, {1, 1, 0, 0}},  {kUp, 3, {0, 0, 1, 0}},
      {INT64_MAX, 0, {0, 0, 0, 0}}, {INT64_MAX, 3, {0, 0, 1, 0}}, {INT64_MAX, 4, {1, 1, 0, 0}},
      {INT64_MIN, 0, {0, 0, 0, 0}}, {INT64_MIN, 2, {1, 1, 1, 0}},
      {9007199254740992, 0, {1, 0, 0, 0}}, {9007199254740992, 5, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto mask = own(tolmek_filter_compare_scalar(a.get(), "x", c.value, 0, c.op, 0.0));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask_of(mask.get()), c.want) << c.value << " op " << c.op;
  }
}

TEST(Filter, RefusalsAndTheirLines) {
  auto ints = own(make_frame({make_block({"i"}, {int_column({1, 2})})}));
  auto floats = own(make_frame({make_block({"f"}, {float_column({1, 2})})}));
  auto texts = own(make_frame({make_block({"t"}, {text_column({"a", "b"})})}));
  auto longer = own(make_frame({make_block({"i"}, {int_column({1, 2, 3})})}));
  // A lone 0xff byte, which never occurs in valid UTF-8.
  const char bad_utf8[] = {'\xff', '\0'};
  struct Case {
    const char* what;
    std::function<HyperBlockManager*()> call;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"op 6", [&] { return tolmek_filter_compare(ints.get(), "i", ints.get(), "i", 6); }, ""},
      {"op -1", [&] { return tolmek_filter_compare_scalar(ints.get(), "i", 0, 0, -1, 0); }, ""},
      {"null", [&] { return tolmek_filter_compare(nullptr, "i", ints.get(), "i", 0); }, ""},
      {"bad name", [&] { return tolmek_filter_compare_scalar(ints.get(), bad_utf8, 0, 0, 0, 0); }, ""},
      {"missing", [&] { return tolmek_filter_compare(ints.get(), "zz", ints.get(), "i", 0); }, ""},
      {"missing scalar", [&] { return tolmek_filter_compare_scalar(ints.get(), "z", 0, 0, 0, 0); }, ""},
      {"mixed", [&] { return tolmek_filter_compare(ints.get(), "i", floats.get(), "f", 0); },
       "[TolmeK Filter] Error: Unsupported comparison types: Int64 vs Float64\n"},
      {"rows", [&] { return tolmek_filter_compare(ints.get(), "i", longer.get(), "i", 0); },
       "[TolmeK Filter] Error: Row count mismatch in comparison.\n"},
      {"text", [&] { return tolmek_filter_compare_scalar(texts.get(), "t", 0, 0, 0, 0); },
       "[TolmeK Filter] Error: Column type Utf8 not supported for scalar comparison yet.\n"},
  };
  for (const Case& c : cases) {
    // The export's only report of a failure is the line it writes to stderr, so each call is
    // captured separately.
    testing::internal::CaptureStderr();
    HyperBlockManager* result = c.call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
    EXPECT_EQ(result, nullptr) << c.what;
  }
}

TEST(Filter, KernelRefusesRunsOfDifferentLength) {
  const std::vector<double> a = {1, 2, 3}, b = {1, 2};
  // Called directly, the kernel returns its own message without the export's prefix. The export's
  // row-count line at case "rows" comes from a check made before the kernel is reached.
  auto mask = compare_f64_col(std::span<const double>(a), std::span<const double>(b),
                              CompareOp::Eq);
  ASSERT_FALSE(mask);
  EXPECT_EQ(mask.error(), "Filter length mismatch: 3 vs 2");
}

// A zero-row column compared with itself gives a non-null frame with zero rows, not a failure.
TEST(Filter, EmptyFramesGiveAnEmptyMask) {
  auto a = own(make_frame({make_block({"i"}, {int_column({})})}));
  auto mask = own(tolmek_filter_compare(a.get(), "i", a.get(), "i", 0));
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->row_count, 0u);
}

// Masks do not depend on how the range was cut: odd block sizes on both sides, cut differently,
// on one worker and on all.
TEST(Filter, MasksAgreeAcrossSplitsAndWorkers) {
  std::vector<Block> left_blocks, right_blocks;
  std::vector<std::int64_t> all_left, all_right;
  std::uint64_t seed = 7;
  // A linear congruential step keeping the top 10 bits, so values fall in 0 to 1023; the many ties
  // exercise ==, >= and <= on equal pairs.
  auto next = [&] { return static_cast<std::int64_t>((seed = seed * 6364136223846793005ULL + 1) >> 54); };
  // Left blocks total 17001 + 1 + 40003 + 0 + 23999 = 81004 rows and right blocks 50000 + 31004 =
  // 81004, with boundaries that never line up; an empty block and a one-row block are included.
  for (std::size_t size : {17'001u, 1u, 40'003u, 0u, 23'999u}) {
    std::vector<std::int64_t> values(size);
    for (auto& v : values) all_left.push_back(v = next());
    left_blocks.push_back(make_block({"a"}, {int_column(values)}));
  }
  for (std::size_t size : {50'000u, 31'004u}) {
    std::vector<std::int64_t> values(size);
    for (auto& v : values) all_right.push_back(v = next());
    right_blocks.push_back(make_block({"b"}, {int_column(values)}));
  }
  auto left = own(make_frame(std::move(left_blocks)));
  auto right = own(make_frame(std::move(right_blocks)));
  ASSERT_EQ(left->row_count, right->row_count);
  for (int op = 0; op < 6; ++op) {
    std::vector<std::uint8_t> expected(all_left.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::int64_t x = all_left[i], y = all_right[i];
      // Expected results in op-code order: ==, !=, >, >=, <, <=.
      const bool results[] = {x == y, x != y, x > y, x >= y, x < y, x <= y};
      expected[i] = results[op];
    }
    auto many = own(tolmek_filter_compare(left.get(), "a", right.get(), "b", op));
    HyperBlockManager* single_raw = nullptr;
    // An arena of one thread runs every piece of work on a single worker; its mask must equal the
    // one computed with all workers.
    oneapi::tbb::task_arena(1).execute(
        [&] { single_raw = tolmek_filter_compare(left.get(), "a", right.get(), "b", op); });
    auto single = own(single_raw);
    ASSERT_TRUE(many && single);
    EXPECT_EQ(mask_of(many.get()), expected) << "op " << op;
    EXPECT_EQ(mask_of(single.get()), expected) << "op " << op;
  }
}

TEST(ApplyFilter, KeepsTrueRowsBlockByBlockAndSharesTheSchema) {
  // Blocks of 2, 3 and 1 rows. The mask keeps rows 2 and 4, both in the second block; the byte 2
  // counts as kept, since any nonzero byte does.
  auto data = own(make_frame({make_block({"i", "t"}, {int_column({1, 2}), text_column({"a", "b"})}),
                              make_block({"i", "t"}, {int_column({3, 4, 5}), text_column({"c", "dd", "e"})}),
                              make_block({"i", "t"}, {int_column({6}), text_column({"f"})})}));
  auto only_second =
      own(make_frame({make_block({"m"}, {bool_column({0, 0, 1, 0, 2, 0})})}));
  auto out = own(tolmek_apply_filter(data.get(), only_second.get(), "m"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->schema, data->schema);  // shared, not copied
  // The first and third blocks keep no rows and are dropped, leaving one block.
  ASSERT_EQ(out->blocks.size(), 1u);
  EXPECT_EQ(out->row_count, 2u);
  EXPECT_EQ(frame_ints(*out, 0), (std::vector<std::int64_t>{3, 5}));
  EXPECT_EQ(texts_of(out->blocks[0].columns[1]), (std::vector<std::string>{"c", "e"}));

  // An all-zero mask gives a frame with no blocks at all, zero rows and the data's column names.
  auto none = own(make_frame({make_block({"m"}, {bool_column({0, 0, 0, 0, 0, 0})})}));
  auto empty = own(tolmek_apply_filter(data.get(), none.get(), "m"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->blocks.empty());
  EXPECT_EQ(empty->row_count, 0u);
  EXPECT_EQ(empty->schema->column_names, (std::vector<std::string>{"i", "t"}));
}

TEST(ApplyFilter, AnyBooleanColumnOfTheRightLengthIsAMask) {
  std::vector<std::uint8_t> bits(10, 0);
  bits[3] = bits[9] = 1;
  // The mask frame is cut into blocks differently from the data frame.
  auto mask = own(make_frame({make_block({"keep"}, {bool_column({bits.begin(), bits.begin() + 4})}),
                              make_block({"keep"}, {bool_column({bits.begin() + 4, bits.end()})})}));
  auto data = own(make_frame({make_block({"v"}, {float_column({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})})}));
  auto out = own(tolmek_apply_filter(data.get(), mask.get(), "keep"));
  ASSERT_TRUE(out);
  EXPECT_EQ(values_of<double>(out->blocks.at(0).columns.at(0)), (std::vector<double>{3, 9}));
}

TEST(ApplyFilter, BadMasksAreRefusedWithTheirLines) {
  auto data = own(make_frame({make_block({"v"}, {int_column({1, 2, 3})})}));
  auto ints = own(make_frame({make_block({"m"}, {int_column({0, 1, 1})})}));
  auto short_mask = own(make_frame({make_block({"m"}, {bool_column({1, 1})})}));
  struct Case {
    HyperBlockManager* mask;
    const char* name;
    std::string line;
  };
  // A missing mask column prints the lookup's own error without the filter prefix; a null mask
  // frame or null name fails silently.
  const Case cases[] = {
      {ints.get(), "m", "[TolmeK] Filter Error: Mask column must be Boolean\n"},
      {short_mask.get(), "m", "[TolmeK] Filter Error: Mask length 2 != DataFrame length 3\n"},
      {short_mask.get(), "nope", "Column 'nope' not found\n"},
      {nullptr, "m", ""},
      {short_mask.get(), nullptr, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_apply_filter(data.get(), c.mask, c.name), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

// Every export that takes two frames accepts one frame on both sides: nothing is taken from
// either, and the answers are those of two equal frames.
TEST(TwoFrameExports, TheSameFrameOnBothSides) {
  // Two blocks: k holds 1, 2, 2, x holds 1.5, -2, 4 and m holds 1, 0, 1.
  auto frame = own(make_frame({make_block({"k", "x", "m"}, {int_column({1, 2}), float_column({1.5, -2}),
                                                            bool_column({1, 0})}),
                               make_block({"k", "x", "m"}, {int_column({2}), float_column({4}),
                                                            bool_column({1})})}));
  // The first column of a result frame (freed here), every block in order.
  auto first_column = []<class T>(HyperBlockManager* result, T) {
    auto owned = own(result);
    std::vector<T> out;
    EXPECT_TRUE(owned);
    for (const Block& block : owned ? owned->blocks : std::vector<Block>{}) {
      auto part = values_of<T>(block.columns.at(0));
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  auto bytes = [&](HyperBlockManager* result) { return first_column(result, std::uint8_t{}); };
  auto floats_of = [&](HyperBlockManager* result) { return first_column(result, 0.0); };
  // x == x is true on every row since x holds no NaN; k > k is false on every row.
  EXPECT_EQ(bytes(tolmek_filter_compare(frame.get(), "x", frame.get(), "x", 0)),
            (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(bytes(tolmek_filter_compare(frame.get(), "k", frame.get(), "k", 2)),
            (std::vector<std::uint8_t>{0, 0, 0}));
  // The mask is m from the same frame: rows 0 and 2 are kept, so k becomes 1, 2.
  auto kept = own(tolmek_apply_filter(frame.get(), frame.get(), "m"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(frame_ints(*kept, 0), (std::vector<std::int64_t>{1, 2}));
  // Each row combined with itself: 1.5 + 1.5 = 3, -2 × -2 = 4, and x / x = 1 since x holds no
  // zero.
  EXPECT_EQ(floats_of(tolmek_series_add(frame.get(), "x", frame.get(), "x")), (std::vector<double>{3, -4, 8}));
  EXPECT_EQ(floats_of(tolmek_series_sub(frame.get(), "x", frame.get(), "x")), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(floats_of(tolmek_series_mul(frame.get(), "x", frame.get(), "x")),
            (std::vector<double>{2.25, 4, 16}));
  EXPECT_EQ(floats_of(tolmek_series_div(frame.get(), "x", frame.get(), "x")), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(floats_of(tolmek_series_mod(frame.get(), "x", frame.get(), "x")), (std::vector<double>{0, 0, 0}));
  // Joining k to itself: 1 matches once and each of the two 2s matches both 2s, giving 1 + 2 × 2 =
  // 5 rows; each side contributes its 3 columns.
  auto joined = own(tolmek_hash_join(frame.get(), frame.get(), "k", "k"));
  ASSERT_TRUE(joined);
  EXPECT_EQ(tolmek_get_row_count(joined.get()), 5);
  EXPECT_EQ(joined->schema->column_names.size(), 6u);
  // The frame itself is untouched.
  EXPECT_EQ(frame_ints(*frame, 0), (std::vector<std::int64_t>{1, 2, 2}));
  EXPECT_EQ(tolmek_get_row_count(frame.get()), 3);
}
