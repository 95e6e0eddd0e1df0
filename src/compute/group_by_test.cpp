// Grouped aggregation: the null rules, every aggregate, keys of each kind, the two ways of
// finding groups (few and many), and results that depend neither on the block layout nor on the
// number of threads.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "compute/group_by.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A cell as text: "null" where masked out, floats exactly (%a) when `exact`.
std::string cell(const ColumnData& c, std::uint64_t r, bool exact = false) {
  if (!c.is_valid(r)) return "null";
  switch (c.dtype) {
    case ColumnType::Float64:
      // With exact set, %a prints every bit of the double in hex, so two runs render equal only
      // when their floats are bit-identical; otherwise fmt's shortest round-trip form is used,
      // such as 0.5 or nan.
      return exact ? fmt::format("{:a}", c.values<double>()[r])
                   : fmt::format("{}", c.values<double>()[r]);
    // Boolean cells are read as one byte per row straight from the raw data.
    case ColumnType::Boolean: return c.data[r] ? "true" : "false";
    case ColumnType::Utf8:
    case ColumnType::Json: return std::string(c.text(r));
    // Every other type, Int64 and Date included, is read as 8-byte integers.
    default: return std::to_string(c.values<std::int64_t>()[r]);
  }
}

// Every column of the frame as one line of cells, "name: a b c".
std::vector<std::string> rendered(const Frame& frame, bool exact = false) {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < frame.schema->column_count(); ++c) {
    std::string line = frame.schema->column_names[c] + ":";
    for (const Block& block : frame.blocks) {
      // A column whose length differs from its block's row count fails the test here but is still
      // rendered.
      EXPECT_EQ(block.columns[c].len, block.row_count);
      for (std::uint64_t r = 0; r < block.row_count; ++r) line += " " + cell(block.columns[c], r, exact);
    }
    out.push_back(line);
  }
  return out;
}

// Parses the keys, then the aggregations, and returns the first parse error unchanged, so parser
// messages reach the tests as they are.
Result<Frame> run(const Frame& frame, const std::string& keys, const std::string& aggs) {
  auto k = parse_group_keys(keys);
  if (!k) return fail(k.error());
  auto a = parse_aggregations(aggs);
  if (!a) return fail(a.error());
  return group_by(frame, *k, *a);
}

// Eight rows: k groups as a, b, null, a, null, b, a, c.
Block fixture_block() {
  // Masked cells hold placeholder values that must never reach a result: key "x" at row 4, i's 0
  // and 9 at rows 3 and 7, f's 4.0 and 3.0 at rows 4 and 7, s's "" and "x" at rows 3 and 7.
  return make_block(
      {"k", "n", "i", "f", "b", "s", "d"},
      {with_mask(text_column({"a", "b", "", "a", "x", "b", "a", "c"}), {1, 1, 0, 1, 0, 1, 1, 1}),
       int_column({1, 1, 2, 1, 2, 2, 1, 1}),
       with_mask(int_column({5, 7, 1, 0, 3, 2, -4, 9}), {1, 1, 1, 0, 1, 1, 1, 0}),
       with_mask(float_column({1.5, kNaN, 2.0, 0.5, 4.0, 1.0, -1.0, 3.0}), {1, 1, 1, 1, 0, 1, 1, 0}),
       bool_column({1, 0, 1, 1, 0, 0, 1, 0}),
       with_mask(text_column({"pear", "fig", "kiwi", "", "apple", "fig", "plum", "x"}),
                 {1, 1, 1, 0, 1, 1, 1, 0}),
       fixed_column<std::int64_t>(ColumnType::Date, {10, 11, 12, 13, 14, 15, 16, 17})});
}

OwnedFrame fixture_frame(const std::vector<std::uint64_t>& sizes) {
  // Splits the eight fixture rows into consecutive blocks of the given sizes, which sum to eight.
  return own(frame_in_blocks(fixture_block(), sizes));
}

TEST(GroupBy, AggregatesSkipNullsAndNullKeysFormOneGroup) {
  const std::string aggs = R"([
    {"column": "i", "op": "count"}, {"column": "i", "op": "sum"}, {"column": "i", "op": "mean"},
    {"column": "i", "op": "min"}, {"column": "i", "op": "max"}, {"column": "i", "op": "var"},
    {"column": "f", "op": "sum"}, {"column": "f", "op": "max"}, {"column": "f", "op": "std"},
    {"column": "b", "op": "sum"}, {"column": "b", "op": "mean"}, {"column": "b", "op": "min"},
    {"column": "s", "op": "min"}, {"column": "s", "op": "max"}, {"column": "s", "op": "first"},
    {"column": "s", "op": "last"}, {"column": "s", "op": "n_unique"},
    {"column": "d", "op": "max", "as": "latest"}, {"op": "len"}])";
  // Group a holds rows 0, 3 and 6, so i gives 5, null, -4: count 2, sum 1, mean 0.5, and var (4.5²
  // + 4.5²) / 1 = 40.5. Group b's f holds NaN and 1.0, so sum and std become NaN but max stays 1.
  // Group c has no valid i, f or s, so its sums are 0 and the rest are null.
  const std::vector<std::string> want = {
      "k: a b null c",
      "i_count: 2 2 2 0",
      "i_sum: 1 9 4 0",
      "i_mean: 0.5 4.5 2 null",
      "i_min: -4 2 1 null",
      "i_max: 5 7 3 null",
      "i_var: 40.5 12.5 2 null",
      "f_sum: 1 nan 2 0",
      "f_max: 1.5 1 2 null",
      "f_std: 1.2583057392117918 nan null null",
      "b_sum: 3 0 1 0",
      "b_mean: 1 0 0.5 0",
      "b_min: true false false false",
      "s_min: pear fig apple null",
      "s_max: plum fig kiwi null",
      "s_first: pear fig kiwi null",
      "s_last: plum fig apple null",
      "s_n_unique: 2 1 2 0",
      "latest: 16 15 14 17",
      "len: 3 2 2 1",
  };
  // The same expectations must hold for one block, for uneven blocks, and for a layout with an
  // empty block in the middle.
  for (const auto& sizes : std::vector<std::vector<std::uint64_t>>{{8}, {1, 2, 5}, {3, 0, 4, 1}}) {
    OwnedFrame frame = fixture_frame(sizes);
    auto out = run(*frame, R"(["k"])", aggs);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(rendered(*out), want) << "blocks of " << sizes.size();
  }
}

TEST(GroupBy, SeveralKeysOfEachKindAndWholeFrame) {
  OwnedFrame frame = fixture_frame({5, 3});
  // Two keys group by the pair: (1,a) rows 0, 3, 6; (1,b) row 1; (2,null) rows 2, 4; (2,b) row 5;
  // (1,c) row 7, listed in order of first row.
  auto by_two = run(*frame, R"(["n", "k"])", R"([{"op": "len"}])");
  ASSERT_TRUE(by_two) << by_two.error();
  EXPECT_EQ(rendered(*by_two), (std::vector<std::string>{"n: 1 1 2 2 1", "k: a b null b c",
                                                         "len: 3 1 2 1 1"}));
  // With Boolean keys, true first appears at row 0 (d 10) and false at row 1 (d 11).
  auto by_bool = run(*frame, R"(["b"])", R"([{"column": "d", "op": "first"}])");
  ASSERT_TRUE(by_bool) << by_bool.error();
  EXPECT_EQ(rendered(*by_bool), (std::vector<std::string>{"b: true false", "d_first: 10 11"}));

  // An empty key list gives one row: i's valid values sum to 5+7+1+3+2-4 = 14, and f's minimum of
  // -1 passes over the NaN at row 1.
  auto whole = run(*frame, "[]", R"([{"column": "i", "op": "sum", "as": "total"},
                                      {"column": "f", "op": "min"}, {"op": "len"}])");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(rendered(*whole), (std::vector<std::string>{"total: 14", "f_min: -1", "len: 8"}));

  // Float keys: NaN with NaN, -0.0 with 0.0, nulls apart.
  OwnedFrame floats = own(make_frame({make_block(
      {"x"}, {with_mask(float_column({kNaN, 0.0, -0.0, kNaN, 1.0, 2.0}), {1, 1, 1, 1, 1, 0})})}));
  auto by_float = run(*floats, R"(["x"])", R"([{"op": "len"}])");
  ASSERT_TRUE(by_float) << by_float.error();
  // NaN rows 0 and 3 merge, and zero rows 1 and 2 merge. The key shown is taken from the group's
  // first row, so it prints 0 rather than -0. The masked 2.0 forms the null group.
  EXPECT_EQ(rendered(*by_float), (std::vector<std::string>{"x: nan 0 1 null", "len: 2 2 1 1"}));
}

TEST(GroupBy, EmptyFramesAndAllNullGroups) {
  OwnedFrame frame = fixture_frame({8});
  // A zero-row slice of the fixture, keeping its schema.
  auto none = frame->slice_range(0, 0);
  ASSERT_TRUE(none);
  const std::string aggs = R"([{"column": "i", "op": "count"}, {"column": "i", "op": "sum"},
                               {"column": "f", "op": "mean"}, {"column": "s", "op": "max"}])";
  auto grouped = run(*none, R"(["k"])", aggs);
  ASSERT_TRUE(grouped) << grouped.error();
  // Grouping by a key over no rows yields no groups, yet the full output schema is kept.
  EXPECT_EQ(grouped->row_count, 0u);
  EXPECT_EQ(grouped->schema->column_names,
            (std::vector<std::string>{"k", "i_count", "i_sum", "f_mean", "s_max"}));
  // With no keys, a single group exists even without rows, so count and sum give 0 while mean and
  // max give null.
  auto whole = run(*none, "[]", aggs);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(rendered(*whole),
            (std::vector<std::string>{"i_count: 0", "i_sum: 0", "f_mean: null", "s_max: null"}));
}

TEST(GroupBy, RefusesBadRequests) {
  OwnedFrame frame = fixture_frame({8});
  // Each case gives the keys JSON, the aggregations JSON and a substring that the error must
  // contain.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"(["nope"])", R"([{"op": "len"}])", "Column 'nope' not found"},
      {R"(["k"])", R"([{"column": "nope", "op": "sum"}])", "Column 'nope' not found"},
      {R"(["k"])", R"([{"column": "s", "op": "sum"}])", "Cannot compute sum of column 's' of type Utf8"},
      {R"(["k"])", R"([{"column": "d", "op": "mean"}])", "Cannot compute mean of column 'd' of type Date"},
      {R"(["k"])", R"([{"column": "i", "op": "sum", "as": "k"}])", "Duplicate output column 'k'"},
      {R"(["k"])", R"([{"column": "i", "op": "median"}])", "unknown aggregation `median`"},
      {R"(["k"])", R"([{"column": "i"}])", "missing field `op`"},
      {R"(["k"])", R"([{"op": "sum"}])", "missing field `column` for `sum`"},
      {R"(["k"])", R"([{"op": "len", "column": "i"}])", "takes no `column`"},
      {R"(["k"])", R"([{"column": "i", "op": "sum", "by": 1}])", "unknown field `by`"},
      {R"("k")", "[]", "expected a sequence of column names"},
      {R"([1])", "[]", "invalid type for `key`"},
      {R"(["k"])", "{}", "invalid aggregations"},
  };
  for (const auto& [keys, aggs, message] : cases) {
    auto out = run(*frame, keys, aggs);
    ASSERT_FALSE(out) << keys << " " << aggs;
    // Only a substring is required, so a message may carry extra context around it.
    EXPECT_NE(out.error().find(message), std::string::npos) << out.error();
  }
  OwnedFrame big = own(make_frame({make_block(
      {"k", "v"}, {int_column({1, 1, 2}),
                   int_column({std::numeric_limits<std::int64_t>::max(), 1, 3})})}));
  // Group 1 totals INT64_MAX + 1, which no Int64 holds, so the whole call fails with exactly this
  // message.
  auto overflow = run(*big, R"(["k"])", R"([{"column": "v", "op": "sum"}])");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "Integer overflow in sum of column 'v'");

  // A running sum may leave Int64 and come back: only the final total counts.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Group 1's running sum passes INT64_MAX after two rows and group 2's drops below INT64_MIN
  // after two rows, yet the totals kMax - 4 and kMin + 4 both fit.
  OwnedFrame back = own(make_frame({make_block(
      {"k", "v"}, {int_column({1, 1, 1, 2, 2, 2}), int_column({kMax, 1, -5, kMin, -1, 5})})}));
  auto sums = run(*back, R"(["k"])", R"([{"column": "v", "op": "sum"}])");
  ASSERT_TRUE(sums) << sums.error();
  // Index 1 is the v_sum line, since index 0 renders the key column.
  EXPECT_EQ(rendered(*sums)[1], fmt::format("v_sum: {} {}", kMax - 4, kMin + 4));
}

// Generated rows with keys of few and of many distinct values, and of values that drift (few in
// each run of rows, many in all), against sums and counts kept in ordered maps, on several block
// layouts and thread counts with identical results; with n_unique (every row numbered first) and
// without (grouped and aggregated in one pass).
TEST(GroupBy, ManyGroupsMatchANaiveCountAndAnyLayoutGivesTheSameResult) {
  // Seed 7 makes the data the same on every run; drift = r / 32 gives runs of 32 equal keys, 4688
  // distinct values in all.
  const std::uint64_t rows = 150000;
  std::mt19937_64 random(7);
  std::vector<std::int64_t> few(rows), many(rows), drift(rows);
  std::vector<double> value(rows);
  std::vector<std::uint8_t> valid(rows);
  std::vector<std::string> name(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    few[r] = static_cast<std::int64_t>(random() % 37);
    many[r] = static_cast<std::int64_t>(random() % 60000);
    drift[r] = static_cast<std::int64_t>(r / 32);
    value[r] = static_cast<double>(random() % 100000) / 7.0;
    valid[r] = random() % 10 != 0;
    // name is a one-to-one function of many, so grouping by it must give exactly many's groups;
    // the naive check below therefore uses many's values for "name".
    name[r] = "n" + std::to_string(many[r] * 3);
  }
  Block whole = make_block({"few", "many", "v", "name", "drift"},
                           {int_column(few), int_column(many), with_mask(float_column(value), valid),
                            text_column(name), int_column(drift)});
  // Both aggregation lists put v_count at column index 2 and len last, which the naive checks at
  // the end rely on.
  const std::string numbered = R"([{"column": "v", "op": "sum"}, {"column": "v", "op": "count"},
    {"column": "v", "op": "std"}, {"column": "v", "op": "last"}, {"column": "few", "op": "n_unique"},
    {"op": "len"}])";
  const std::string fused = R"([{"column": "v", "op": "sum"}, {"column": "v", "op": "count"},
    {"column": "v", "op": "std"}, {"column": "v", "op": "max"}, {"op": "len"}])";

  for (const auto& [key, aggs] : std::vector<std::pair<std::string, std::string>>{
           {"few", numbered}, {"many", numbered}, {"name", numbered}, {"few", fused},
           {"many", fused}, {"drift", fused}, {"drift", numbered}}) {
    std::vector<std::vector<std::string>> results;
    // The layouts are one block, 150 blocks of 1000, and blocks of 65537, which give two full
    // blocks and an 18926-row tail.
    for (const std::uint64_t block_rows : {rows, std::uint64_t{1000}, std::uint64_t{65537}}) {
      std::vector<Block> blocks;
      for (std::uint64_t at = 0; at < rows; at += block_rows) {
        blocks.push_back(*whole.slice_range(at, block_rows));
      }
      OwnedFrame frame = own(make_frame(std::move(blocks)));
      for (int threads : {1, 2}) {
        // Running group_by inside the arena limits its parallel work to 1 or 2 threads, so each
        // key and aggregation list is rendered six times.
        oneapi::tbb::task_arena arena(threads);
        auto out = arena.execute([&] { return run(*frame, fmt::format(R"(["{}"])", key), aggs); });
        ASSERT_TRUE(out) << out.error();
        results.push_back(rendered(*out, true));
      }
    }
    // Every later run is compared column by column with the first one, which used a single block
    // on one thread.
    for (std::size_t k = 1; k < results.size(); ++k) {
      for (std::size_t c = 0; c < results[k].size(); ++c) {
        EXPECT_TRUE(results[k][c] == results[0][c])
            << key << ", run " << k << " differs in " << results[k][c].substr(0, 200);
      }
    }

    // Groups in order of first appearance, with their row counts and non-null counts.
    const std::vector<std::int64_t>& keys = key == "few" ? few : key == "drift" ? drift : many;
    // Maps each key to its row count and its count of valid v values, while order records first
    // appearances to mirror group_by's group numbering.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> counts;
    std::vector<std::int64_t> order;
    for (std::uint64_t r = 0; r < rows; ++r) {
      auto [it, added] = counts.try_emplace(keys[r], 0, 0);
      if (added) order.push_back(keys[r]);
      ++it->second.first;
      it->second.second += valid[r];
    }
    std::string want_len = "len:", want_count = "v_count:";
    for (std::int64_t k : order) {
      want_len += " " + std::to_string(counts[k].first);
      want_count += " " + std::to_string(counts[k].second);
    }
    const std::vector<std::string>& first = results.front();
    // The len line is last in both aggregation lists; output is truncated to 200 characters, since
    // a line spans thousands of groups.
    EXPECT_TRUE(first.back() == want_len) << key << ": " << first.back().substr(0, 200);
    EXPECT_TRUE(first[2] == want_count) << key << ": " << first[2].substr(0, 200);
  }
}

}  // namespace
