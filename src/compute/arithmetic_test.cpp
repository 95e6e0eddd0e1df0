// Element-wise arithmetic of Float64 columns through the exports and the routers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <oneapi/tbb/task_arena.h>

#include "compute/router.hpp"
#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using SeriesFn = HyperBlockManager* (*)(const HyperBlockManager*, const char*,
                                        const HyperBlockManager*, const char*);

// Same value, NaN included, and the same sign of zero.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

}  // namespace

TEST(Arithmetic, OperationTable) {
  const std::vector<double> a = {1.0, -1.0, 0.0, 5.5, -5.5, 1.0, kInf, 3.0, -0.0};
  const std::vector<double> b = {0.0, 0.0, 0.0, 2.0, 2.0, kInf, 2.0, kNaN, 0.0};
  auto left = own(make_frame({make_block({"a"}, {float_column(a)})}));
  auto right = own(make_frame({make_block({"b"}, {float_column(b)})}));
  struct Case {
    SeriesFn fn;
    const char* column;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {tolmek_series_add, "result_add", {1.0, -1.0, 0.0, 7.5, -3.5, kInf, kInf, kNaN, 0.0}},
      {tolmek_series_sub, "result_sub", {1.0, -1.0, 0.0, 3.5, -7.5, -kInf, kInf, kNaN, -0.0}},
      {tolmek_series_mul, "result_mul", {0.0, -0.0, 0.0, 11.0, -11.0, kInf, kInf, kNaN, -0.0}},
      {tolmek_series_div, "result_div", {kInf, -kInf, kNaN, 2.75, -2.75, 0.0, kInf, kNaN, kNaN}},
      {tolmek_series_mod, "result_mod", {kNaN, kNaN, kNaN, 1.5, -1.5, 1.0, kNaN, kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    auto out = own(c.fn(left.get(), "a", right.get(), "b"));
    ASSERT_TRUE(out) << c.column;
    // The result frame holds one Float64 column whose name is "result_" followed by the operation.
    EXPECT_EQ(out->schema->column_names, std::vector<std::string>{c.column});
    EXPECT_EQ(out->schema->column_types, std::vector<ColumnType>{ColumnType::Float64});
    const auto got = values_of<double>(out->blocks.at(0).columns.at(0));
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(same(got[i], c.expected[i])) << c.column << " row " << i << ": " << got[i];
    }
  }
}

// The same frame and column serve as both operands; 2.5 - 2.5 is 0.0, while inf - inf and NaN -
// NaN give NaN.
TEST(Arithmetic, SameColumnOnBothSides) {
  auto frame = own(make_frame({make_block({"x"}, {float_column({2.5, -1.0, kInf, kNaN})})}));
  auto out = own(tolmek_series_sub(frame.get(), "x", frame.get(), "x"));
  ASSERT_TRUE(out);
  const auto got = values_of<double>(out->blocks[0].columns[0]);
  EXPECT_EQ(got[0], 0.0);
  EXPECT_EQ(got[1], 0.0);
  EXPECT_TRUE(std::isnan(got[2]) && std::isnan(got[3]));
}

// Zero rows still produce a frame with the named result column rather than a null result.
TEST(Arithmetic, EmptyColumnsGiveAnEmptyResult) {
  auto frame = own(make_frame({make_block({"x"}, {float_column({})})}));
  auto out = own(tolmek_series_add(frame.get(), "x", frame.get(), "x"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->row_count, 0u);
  EXPECT_EQ(out->schema->column_names, std::vector<std::string>{"result_add"});
}

TEST(Arithmetic, FailureLines) {
  auto floats = own(make_frame({make_block({"f"}, {float_column({1, 2, 3})})}));
  auto ints = own(make_frame({make_block({"i"}, {int_column({1, 2, 3})})}));
  auto four = own(make_frame({make_block({"f"}, {float_column({1, 2, 3, 4})})}));
  struct Case {
    std::function<HyperBlockManager*()> call;
    std::string line;
  };
  // Type errors name both operand types; a row mismatch prints one wording for add and another for
  // mul; a missing column prints the lookup message for add but nothing for sub; null frames or
  // names print nothing.
  const std::vector<Case> cases = {
      {[&] { return tolmek_series_div(ints.get(), "i", floats.get(), "f"); },
       "[TolmeK Compute] Div Failed: DIV Error: Operands must be Float64. Got (Int64, Float64). "
       "Please cast first.\n"},
      {[&] { return tolmek_series_add(ints.get(), "i", ints.get(), "i"); },
       "[TolmeK Compute] Add Failed: ADD Error: Operands must be Float64. Got (Int64, Int64). "
       "Please cast first.\n"},
      {[&] { return tolmek_series_add(floats.get(), "f", four.get(), "f"); },
       "[TolmeK Compute] Alignment Error: Left has 3 rows, Right has 4 rows.\n"},
      {[&] { return tolmek_series_mul(floats.get(), "f", four.get(), "f"); },
       "[TolmeK Compute] Alignment Error: Left 3 vs Right 4\n"},
      {[&] { return tolmek_series_add(floats.get(), "nope", floats.get(), "f"); },
       "Column 'nope' not found\n"},
      {[&] { return tolmek_series_sub(floats.get(), "nope", floats.get(), "f"); }, ""},
      {[&] { return tolmek_series_mod(nullptr, "f", floats.get(), "f"); }, ""},
      {[&] { return tolmek_series_add(floats.get(), nullptr, floats.get(), "f"); }, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

// The routers are called directly, without frames, so their error text comes back instead of being
// printed.
TEST(Arithmetic, RouterLengthChecks) {
  ColumnData five = float_column({1, 2, 3, 4, 5}), six = float_column({1, 2, 3, 4, 5, 6});
  auto rows = compute_add(five, six);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "ADD Error: Column length mismatch (5 vs 6)");
  // Storage that disagrees with the row count is caught before any value is read.
  ColumnData short_storage = float_column({1, 2, 3, 4});
  // The row count claims five values while the storage holds four, so the mismatch is reported as
  // 5 vs 4.
  short_storage.len = 5;
  auto storage = compute_mod(five, short_storage);
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error(), "Compute Error: Length mismatch in MOD operation (5 vs 4)");
}

// Results do not depend on how the range was cut: differently blocked operands of odd sizes, one
// worker and all workers, give the same bits.
TEST(Arithmetic, ResultsAgreeAcrossSplitsAndWorkers) {
  std::vector<double> all_a, all_b;
  std::vector<Block> a_blocks, b_blocks;
  // Both operands have 100001 rows, but a is cut at 33333 and 33340 while b is cut at 50000, so
  // block edges never line up.
  for (std::size_t size : {33'333u, 7u, 66'661u}) {
    std::vector<double> v(size);
    // Each value comes from its global row index, so all_a mirrors the concatenated column.
    for (auto& x : v) all_a.push_back(x = 0.37 * static_cast<double>(all_a.size()) - 1000.0);
    a_blocks.push_back(make_block({"a"}, {float_column(v)}));
  }
  for (std::size_t size : {50'000u, 50'001u}) {
    std::vector<double> v(size);
    // Divisors run from 1 to 97 and are never zero, so div and mod stay finite and the vectors
    // compare exactly.
    for (auto& x : v) all_b.push_back(x = 1.0 + static_cast<double>(all_b.size() % 97));
    b_blocks.push_back(make_block({"b"}, {float_column(v)}));
  }
  auto a = own(make_frame(std::move(a_blocks)));
  auto b = own(make_frame(std::move(b_blocks)));
  for (SeriesFn fn : {tolmek_series_add, tolmek_series_div, tolmek_series_mod}) {
    auto many = own(fn(a.get(), "a", b.get(), "b"));
    HyperBlockManager* one_raw = nullptr;
    oneapi::tbb::task_arena(1).execute([&] { one_raw = fn(a.get(), "a", b.get(), "b"); });
    auto one = own(one_raw);
    ASSERT_TRUE(many && one);
    const auto x = values_of<double>(many->blocks[0].columns[0]);
    const auto y = values_of<double>(one->blocks[0].columns[0]);
    ASSERT_EQ(x.size(), all_a.size());
    // Whole-vector equality requires the same bits from the pool and from one worker.
    EXPECT_EQ(x, y);
    // Row 70000 lies in a's third block and b's second, and it must equal the scalar operation.
    const double expected = fn == tolmek_series_add   ? all_a[70'000] + all_b[70'000]
                            : fn == tolmek_series_div ? all_a[70'000] / all_b[70'000]
                                                      : std::fmod(all_a[70'000], all_b[70'000]);
    EXPECT_EQ(x[70'000], expected);
  }
}
