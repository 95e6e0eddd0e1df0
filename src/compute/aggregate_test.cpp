// Aggregates by column type, their edge values, and their independence from the work split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <oneapi/tbb/task_arena.h>

#include "compute/aggregate.hpp"
#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// NaN compares unequal to itself, so the tables below are checked through same(), never through
// ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The six results of one column, in the order six_of fills them and expect_six checks them.
struct Six {
  double count, sum, mean, min, max, std;
};

Six six_of(const HyperBlockManager* frame, const char* name) {
  return {tolmek_agg_count(frame, name), tolmek_agg_sum(frame, name),
          tolmek_agg_mean(frame, name),  tolmek_agg_min(frame, name),
          tolmek_agg_max(frame, name),   tolmek_agg_std(frame, name)};
}

// Any two NaNs match, and 0.0 and -0.0 do not, because several expected values are a signed zero
// that == alone would accept with either sign.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

void expect_six(const Six& got, const Six& want, const char* what) {
  EXPECT_TRUE(same(got.count, want.count)) << what << " count " << got.count;
  EXPECT_TRUE(same(got.sum, want.sum)) << what << " sum " << got.sum;
  EXPECT_TRUE(same(got.mean, want.mean)) << what << " mean " << got.mean;
  EXPECT_TRUE(same(got.min, want.min)) << what << " min " << got.min;
  EXPECT_TRUE(same(got.max, want.max)) << what << " max " << got.max;
  // Standard deviation may differ by a relative 1e-12 (absolute below 1), since its two passes
  // round differently from the closed form: for floats {1, 2, 3, 4} the mean is 2.5, the squared
  // deviations add to 5, and 5 / 3 under a root gives the expected value.
  EXPECT_TRUE(same(got.std, want.std) ||
              std::abs(got.std - want.std) <= 1e-12 * std::max(1.0, std::abs(want.std)))
      << what << " std " << got.std;
}

}  // namespace

TEST(Aggregate, ResultsByTypeAndEdgeValues) {
  struct Case {
    const char* what;
    ColumnData column;
    Six want;
  };
  // Worked values: "wrapping" sums INT64_MAX + 1 to INT64_MIN, while the 128-bit sum 2^63 halves
  // to a mean of 2^62; "min twice" wraps -2^64 to 0; "empty floats" keeps the fold's -0.0 sum but
  // a 0.0 mean, since Mean returns 0.0 for no rows; Boolean, text and Date columns give 0.0
  // minimum, maximum and deviation, as only Int64 and Float64 reach those paths.
  const std::vector<Case> cases = {
      {"floats", float_column({1, 2, 3, 4}), {4, 10, 2.5, 1, 4, std::sqrt(5.0 / 3.0)}},
      {"single", float_column({7.5}), {1, 7.5, 7.5, 7.5, 7.5, 0.0}},
      {"nan", float_column({1, kNaN, 3}), {3, kNaN, kNaN, 1, 3, kNaN}},
      {"only nan", float_column({kNaN, kNaN}), {2, kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"one nan", float_column({kNaN}), {1, kNaN, kNaN, kNaN, kNaN, 0.0}},
      {"nan and inf", float_column({kNaN, kInf, kNaN}), {3, kNaN, kNaN, kInf, kInf, kNaN}},
      {"nan and -inf", float_column({-kInf, kNaN}), {2, kNaN, kNaN, -kInf, -kInf, kNaN}},
      {"infinities", float_column({kInf, -kInf}), {2, kNaN, kNaN, -kInf, kInf, kNaN}},
      {"negative zeros", float_column({-0.0, -0.0}), {2, -0.0, -0.0, -0.0, -0.0, 0.0}},
      {"empty floats", float_column({}), {0, -0.0, 0.0, kNaN, kNaN, 0.0}},
      {"empty ints", int_column({}), {0, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {"ints", int_column({-4, 10, 3}), {3, 9, 3, -4, 10, std::sqrt(49.0)}},
      // Sum wraps as documented; mean and std come from the exact sum (pandas' values).
      {"wrapping", int_column({INT64_MAX, 1}), {2, -9223372036854775808.0, 4611686018427387904.0,
                                               1, 9223372036854775807.0, 6.521908912666392e+18}},
      {"max twice", int_column({INT64_MAX, INT64_MAX}), {2, -2.0, 9.223372036854776e+18,
                                                         9.223372036854776e+18, 9.223372036854776e+18, 0.0}},
      {"min twice", int_column({INT64_MIN, INT64_MIN}), {2, 0.0, -9.223372036854776e+18,
                                                         -9.223372036854776e+18, -9.223372036854776e+18, 0.0}},
      {"max twice, -5", int_column({INT64_MAX, INT64_MAX, -5}), {3, -7.0, 6.148914691236517e+18,
                                                                 -5, 9.223372036854776e+18, 5.325116328314172e+18}},
      {"booleans", bool_column({1, 0, 1, 1}), {4, 3, 0.75, 0, 0, 0}},
      {"text", text_column({"a", "b", "c", "d", "e"}), {5, 0, 0, 0, 0, 0}},
      {"dates", fixed_column<std::int64_t>(ColumnType::Date, {1, 2}), {2, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto frame = own(make_frame({make_block({"c"}, {c.column})}));
    // Successful aggregates must write nothing to standard error, so each case captures it and
    // expects it empty.
    testing::internal::CaptureStderr();
    const Six got = six_of(frame.get(), "c");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    expect_six(got, c.want, c.what);
  }
}

// A frame with a schema but no blocks yields a reference with no pieces, and must agree with the
// one-block empty columns above.
TEST(Aggregate, EmptyFrameWithoutBlocks) {
  HyperBlockManager frame;
  frame.schema = make_schema(
      Schema::from_pairs({{"f", ColumnType::Float64}, {"i", ColumnType::Int64}}));
  expect_six(six_of(&frame, "f"), {0, -0.0, 0.0, kNaN, kNaN, 0.0}, "floats");
  expect_six(six_of(&frame, "i"), {0, 0.0, 0.0, 0.0, 0.0, 0.0}, "ints");
}

// Every failure returns 0.0; only the missing column prints a line, while a null frame, a null
// name and a name ending in a cut-short UTF-8 lead byte stay silent.
TEST(Aggregate, FailuresReturnZero) {
  auto frame = own(make_frame({make_block({"c"}, {float_column({1, 2})})}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_agg_sum(frame.get(), "nope"), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Aggregation] Error extracting 'nope': Column 'nope' not found\n");
  const char bad_utf8[] = {'c', '\xc3', '\0'};
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_agg_max(nullptr, "c"), 0.0);
  EXPECT_EQ(tolmek_agg_max(frame.get(), nullptr), 0.0);
  EXPECT_EQ(tolmek_agg_count(frame.get(), bad_utf8), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Reducing block by block in place gives what the flattened column gives, whatever the split:
// integer sums and extremes exactly, floating sums up to rounding.
TEST(Aggregate, BlockwiseMatchesFlattenedAcrossWorkers) {
  std::vector<Block> float_blocks, int_blocks;
  double plain_sum = 0;
  std::int64_t int_sum = 0;
  std::uint64_t seed = 3;
  // A zero-row and a three-row block sit between large ones, so the fold meets empty and tiny
  // pieces at block edges.
  for (std::size_t size : {40'001u, 3u, 0u, 77'777u, 12'345u}) {
    std::vector<double> f(size);
    std::vector<std::int64_t> i(size);
    for (std::size_t k = 0; k < size; ++k) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      // seed >> 11 keeps 53 bits, and dividing by 2^53 gives a value in [0, 1), scaled to [0,
      // 1000).
      f[k] = static_cast<double>(seed >> 11) / 9007199254740992.0 * 1000.0;
      // Values in [-2^43, 2^43) over about 2^17 rows keep the reference sum inside int64, so the
      // wrapping sum equals the exact one.
      i[k] = static_cast<std::int64_t>(seed >> 20) - (1LL << 43);
      plain_sum += f[k];
      int_sum += i[k];
    }
    float_blocks.push_back(make_block({"f"}, {float_column(f)}));
    int_blocks.push_back(make_block({"i"}, {int_column(i)}));
  }
  auto floats = own(make_frame(std::move(float_blocks)));
  auto ints = own(make_frame(std::move(int_blocks)));
  Six many_f = six_of(floats.get(), "f"), many_i = six_of(ints.get(), "i");
  Six one_f{}, one_i{};
  // One worker divides the range differently from the full pool, so both runs are compared against
  // the flattened column.
  oneapi::tbb::task_arena(1).execute([&] {
    one_f = six_of(floats.get(), "f");
    one_i = six_of(ints.get(), "i");
  });
  auto flat_f = extract_flattened_column(*floats, "f");
  auto flat_i = extract_flattened_column(*ints, "i");
  ASSERT_TRUE(flat_f && flat_i);
  for (const Six* f : {&many_f, &one_f}) {
    // Floating sums are only near each other, because the lane and piece grouping changes the
    // rounding.
    EXPECT_NEAR(f->sum, plain_sum, 1e-9 * plain_sum);
    EXPECT_NEAR(f->sum, agg_sum(*flat_f), 1e-9 * plain_sum);
    EXPECT_NEAR(f->std, agg_std(*flat_f), 1e-9);
    EXPECT_EQ(f->min, aggregate(column_ref(*flat_f), Aggregate::Min));
    EXPECT_EQ(f->max, aggregate(column_ref(*flat_f), Aggregate::Max));
  }
  for (const Six* i : {&many_i, &one_i}) {
    // Integer addition is associative, so every split must give exactly the same sum.
    EXPECT_EQ(i->sum, static_cast<double>(int_sum));
    EXPECT_EQ(i->sum, agg_sum(*flat_i));
    EXPECT_EQ(i->min, aggregate(column_ref(*flat_i), Aggregate::Min));
    EXPECT_NEAR(i->std, agg_std(*flat_i), 1e-6 * agg_std(*flat_i));
  }
}
