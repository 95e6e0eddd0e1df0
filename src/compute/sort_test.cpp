// Sorting frames: key rules, stability, nulls and NaN, top-k, and results that depend neither on
// the block layout nor on the number of threads.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "compute/sort.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// Every NaN in these tests must land after all numbers whichever way the key runs, and before the
// nulls when nulls come last.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Seven rows; "id" numbers them so a result can be read as the order of the input rows.
Block fixture_block() {
  // Worked case for "i": the values 3, null, 1, 3, 2, null, 1 sort ascending as rows 2, 6 (1), 4
  // (2), 0, 3 (3), then nulls 1, 5. Ties keep input order, which is how every row of kCases shows
  // stability. "f" has NaN in rows 1 and 4 and a null in row 2; "s" compares by bytes, so "" < "B"
  // < "a" < "ab" < "b" < the multi-byte text.
  return make_block(
      {"id", "i", "f", "s", "g", "b"},
      {int_column({0, 1, 2, 3, 4, 5, 6}),
       with_mask(int_column({3, 0, 1, 3, 2, 0, 1}), {1, 0, 1, 1, 1, 0, 1}),
       with_mask(float_column({1.5, kNaN, 0, -2.0, kNaN, 0.5, 1.5}), {1, 1, 0, 1, 1, 1, 1}),
       text_column({"b", "a", "B", "\xC3\xA4", "a", "", "ab"}), int_column({1, 2, 1, 2, 1, 2, 1}),
       bool_column({1, 0, 1, 0, 0, 1, 0})});
}

// The fixture cut into blocks of the given sizes.
OwnedFrame fixture_frame(const std::vector<std::uint64_t>& sizes) {
  // The same seven rows in any split, so each case must give identical ids whatever the layout.
  return own(frame_in_blocks(fixture_block(), sizes));
}

std::vector<std::int64_t> sorted_ids(const Frame& frame, const std::string& order_json) {
  auto order = parse_sort_order(order_json);
  // A parse or sort failure is reported here and returns no ids, so the case also fails on its id
  // comparison.
  EXPECT_TRUE(order) << order_json << ": " << order.error();
  if (!order) return {};
  auto out = sort_frame(frame, *order);
  EXPECT_TRUE(out) << order_json << ": " << out.error();
  if (!out) return {};
  // A sort only reorders rows, so the output's schema must compare equal to the input's.
  EXPECT_EQ(out->schema, frame.schema);
  // Column 0 is "id", so the result reads directly as the order of the input rows.
  return frame_ints(*out, 0);
}

using Ids = std::vector<std::int64_t>;

struct Case {
  const char* order;
  Ids ids;
};

// Last-key example for {"g" descending, "s"}: g = 2 holds rows 1, 3, 5 with texts "a", multi-byte,
// "", giving 5, 1, 3; g = 1 then gives 2, 4, 6, 0. A limit above the row count returns all seven
// rows, and a limit of 0 returns none.
const Case kCases[] = {
    {R"(["i"])", {2, 6, 4, 0, 3, 1, 5}},
    {R"([{"column": "i", "nulls_first": true}])", {1, 5, 2, 6, 4, 0, 3}},
    {R"([{"column": "i", "descending": true}])", {0, 3, 4, 2, 6, 1, 5}},
    {R"(["f"])", {3, 5, 0, 6, 1, 4, 2}},
    {R"([{"column": "f", "descending": true}])", {0, 6, 5, 3, 1, 4, 2}},
    {R"([{"column": "f", "nulls_first": true}])", {2, 3, 5, 0, 6, 1, 4}},
    {R"(["s"])", {5, 2, 1, 4, 6, 0, 3}},
    {R"([{"column": "s", "descending": true}])", {3, 0, 6, 1, 4, 2, 5}},
    {R"(["b"])", {1, 3, 4, 6, 0, 2, 5}},
    {R"([{"column": "b", "descending": true}])", {0, 2, 5, 1, 3, 4, 6}},
    {R"(["g"])", {0, 2, 4, 6, 1, 3, 5}},
    {R"([{"column": "g", "descending": true}, "s"])", {5, 1, 3, 2, 4, 6, 0}},
    {R"(["g", {"column": "i", "descending": true}])", {0, 4, 2, 6, 3, 1, 5}},
    {R"(["g", {"column": "f", "nulls_first": true}])", {2, 0, 6, 4, 3, 5, 1}},
    {R"({"by": ["i"], "limit": 3})", {2, 6, 4}},
    {R"({"by": ["g", "s"], "limit": 2})", {2, 4}},
    {R"({"by": [{"column": "i", "nulls_first": true}], "limit": 1})", {1}},
    {R"({"by": ["f"], "limit": 6})", {3, 5, 0, 6, 1, 4}},
    {R"({"by": ["i"], "limit": 100})", {2, 6, 4, 0, 3, 1, 5}},
    {R"({"by": ["i"], "limit": 0})", {}},
    {R"({"by": ["s", "g"], "limit": 0})", {}},
};

}  // namespace

TEST(Sort, CasesAgreeOverBlockLayoutsAndThreadCounts) {
  // One whole block, four uneven blocks and two blocks, so keys that straddle block edges are
  // exercised.
  const std::vector<std::vector<std::uint64_t>> layouts = {{7}, {1, 3, 2, 1}, {3, 4}};
  for (int threads : {1, 2}) {
    // The arena caps the sort's parallelism at `threads`, but only for work started inside
    // arena.execute below.
    oneapi::tbb::task_arena arena(threads);
    for (const auto& layout : layouts) {
      auto frame = fixture_frame(layout);
      ASSERT_TRUE(frame);
      arena.execute([&] {
        for (const Case& c : kCases) {
          EXPECT_EQ(sorted_ids(*frame, c.order), c.ids)
              << c.order << " threads " << threads << " blocks " << layout.size();
        }
      });
    }
  }
}

TEST(Sort, RowsCarryTheirValuesAndMasks) {
  auto frame = fixture_frame({3, 4});
  // Sorted by "i", the rows come out as 2, 6, 4, 0, 3, 1, 5.
  auto out = sort_frame(*frame, *parse_sort_order(R"(["i"])"));
  ASSERT_TRUE(out) << out.error();
  // The input has blocks of 3 and 4 rows, so the seven sorted rows fill two blocks.
  EXPECT_EQ(out->blocks.size(), 2u);  // blocks of about the input's block size
  std::vector<std::uint8_t> valid;
  std::vector<std::string> texts;
  for (const Block& block : out->blocks) {
    for (std::uint64_t r = 0; r < block.row_count; ++r) {
      valid.push_back(block.columns[1].is_valid(r) ? 1 : 0);
      texts.emplace_back(block.columns[3].text(r));
    }
  }
  // The two null "i" rows (input rows 1 and 5) come last and must keep their validity bytes, not
  // just their positions.
  EXPECT_EQ(valid, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 0, 0}));
  // These are the "s" texts of rows 2, 6, 4, 0, 3, 1, 5, which shows that the columns moved
  // together with the key.
  EXPECT_EQ(texts, (std::vector<std::string>{"B", "ab", "a", "b", "\xC3\xA4", "a", ""}));
  // The first sorted row is input row 2, whose "i" value is 1.
  EXPECT_EQ(frame_ints(*out, 1).front(), 1);
}

TEST(Sort, EmptyFrameKeepsItsSchema) {
  // A frame with one zero-row block: each order, including a limit larger than the frame, must
  // give zero rows and the same column names.
  auto frame = own(make_frame({make_block({"a", "s"}, {int_column({}), text_column({})})}));
  for (const char* order : {R"(["a"])", R"(["s", "a"])", R"({"by": ["a"], "limit": 5})"}) {
    auto out = sort_frame(*frame, *parse_sort_order(order));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->row_count, 0u);
    EXPECT_EQ(out->schema->column_names, (std::vector<std::string>{"a", "s"}));
  }
}

// Enough rows for the parallel sort and for top-k over several pieces; many equal keys, so the
// order of equal rows is checked as well.
TEST(Sort, LargeInputsSortStablyAndTopKIsTheSortedPrefix) {
  // 2.3 million rows; keys take 1000 values, so each appears about 2300 times, and reals take 64
  // quarter steps from 0 to 15.75. These are exact in double, so == finds the ties.
  constexpr std::int64_t kRows = 2'300'000;
  std::mt19937_64 random(7);
  std::vector<std::int64_t> ids(kRows);
  std::vector<std::int64_t> keys(kRows);
  std::vector<double> reals(kRows);
  for (std::int64_t r = 0; r < kRows; ++r) {
    ids[r] = r;
    keys[r] = static_cast<std::int64_t>(random() % 1000) - 500;
    reals[r] = static_cast<double>(random() % 64) / 4;
  }
  auto frame = own(make_frame(
      {make_block({"id", "k", "x"}, {int_column(ids), int_column(keys), float_column(reals)})}));
  ASSERT_TRUE(frame);
  for (const char* by : {R"(["k"])", R"([{"column": "x", "descending": true}, "k"])"}) {
    auto full = sort_permutation(*frame, *parse_sort_order(by));
    ASSERT_TRUE(full);
    ASSERT_EQ(full->size(), static_cast<std::size_t>(kRows));
    // The first order sorts by "k" ascending; the second sorts by "x" descending, then "k".
    const bool by_k = std::string(by) == R"(["k"])";
    for (std::size_t j = 1; j < full->size(); ++j) {
      const std::uint64_t a = (*full)[j - 1];
      const std::uint64_t b = (*full)[j];
      // The tuple's first member is used only when sorting by k, and its second (negated x) only
      // when sorting by x. Negation turns the descending x order into a <= check.
      const auto before = by_k ? std::tuple(keys[a], 0.0) : std::tuple(std::int64_t{0}, -reals[a]);
      const auto after = by_k ? std::tuple(keys[b], 0.0) : std::tuple(std::int64_t{0}, -reals[b]);
      const bool tie = by_k ? keys[a] == keys[b] : reals[a] == reals[b];
      ASSERT_LE(before, after) << j;
      // Equal k values must keep ascending row numbers.
      if (by_k) ASSERT_TRUE(!tie || a < b) << j;
      // Equal x values fall to k ascending, and then to row order.
      if (!by_k && tie) ASSERT_TRUE(keys[a] < keys[b] || (keys[a] == keys[b] && a < b)) << j;
    }
    SortOrder limited = *parse_sort_order(by);
    // 1500 is far below the row count, so the top-k result must equal the first 1500 rows of the
    // full sort.
    limited.limit = 1500;
    auto top = sort_permutation(*frame, limited);
    ASSERT_TRUE(top);
    EXPECT_TRUE(std::equal(top->begin(), top->end(), full->begin()));
    EXPECT_EQ(top->size(), 1500u);
  }
}

TEST(Sort, RefusesWithAMessage) {
  struct Refusal {
    const char* order;
    const char* message_part;
  };
  const Refusal cases[] = {
      {R"(["nope"])", "Column 'nope' not found"},
      {R"([])", "no sort keys"},
      {R"(["i",)", "invalid sort order"},
      {R"({"by": ["i"], "limit": -1})", "expected a non-negative integer"},
      {R"({"by": ["i"], "limit": 1.5})", "expected a non-negative integer"},
      {R"({"limit": 1})", "missing field `by`"},
      {R"({"by": ["i"], "top": 1})", "unknown field `top`"},
      {R"([{"column": "i", "descending": 1}])", "expected a boolean"},
      {R"([{"descending": true}])", "missing field `column`"},
      {R"([3])", "expected a column name"},
      {R"("i")", "expected a sequence"},
  };
  // Row numbers and column names come from the fixture, so "i" exists and only "nope" is unknown.
  auto frame = fixture_frame({7});
  for (const Refusal& c : cases) {
    auto order = parse_sort_order(c.order);
    // A parse failure is wrapped as a failed result, so refusals by the parser and by the sort are
    // checked the same way. An unknown column parses fine and fails only in sort_frame.
    auto out = order ? sort_frame(*frame, *order) : fail(order.error());
    ASSERT_FALSE(out) << c.order;
    EXPECT_NE(out.error().find(c.message_part), std::string::npos) << c.order << ": " << out.error();
  }
}

namespace {

// A random frame of 20,000 rows for the reference comparison: texts with more distinct values
// than a dictionary takes and long shared prefixes, texts of a few values, wide and narrow
// integers, reals with NaN, booleans; most columns with nulls.
struct RandomFrame {
  std::vector<std::string> wide_text, few_text;
  std::vector<std::int64_t> wide_int, few_int;
  std::vector<double> real;
  std::vector<std::uint8_t> flag;
  std::vector<std::vector<std::uint8_t>> valid;  // per column, in the order of `names`
  // This order sets the column indices 0 to 5 that reference_compare switches on and that
  // random_frame_blocks pairs with masks.
  std::vector<std::string> names = {"wide_text", "few_text", "wide_int", "few_int", "real", "flag"};
};

RandomFrame random_frame(std::size_t rows) {
  std::mt19937_64 random(99);
  RandomFrame f;
  // Every column starts all valid; the loop then nulls about one row in nine per column.
  f.valid.assign(f.names.size(), std::vector<std::uint8_t>(rows, 1));
  const char* prefixes[] = {"abcdefgh", "abcdefgg", "abc", "", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"};
  for (std::size_t r = 0; r < rows; ++r) {
    // The prefixes "abcdefgh" and "abcdefgg" share seven bytes and both start with "abc". The
    // empty prefix leaves plain numbers, and the multi-byte prefix has leading bytes above every
    // ASCII byte.
    f.wide_text.push_back(prefixes[random() % 5] + std::to_string(random() % 9000));
    // One to three copies of one letter from 'a' to 'd': twelve distinct texts.
    f.few_text.push_back(std::string(1 + random() % 3, static_cast<char>('a' + random() % 4)));
    // The full 64-bit draw, cast to signed, spreads values over the whole range, negatives
    // included.
    f.wide_int.push_back(static_cast<std::int64_t>(random()));
    f.few_int.push_back(static_cast<std::int64_t>(random() % 5) - 2);
    // About one row in eight is NaN; the rest are whole numbers from -25 to 24.
    f.real.push_back(random() % 8 == 0 ? kNaN : static_cast<double>(random() % 50) - 25.0);
    f.flag.push_back(random() % 2);
    for (std::size_t c = 0; c < f.names.size(); ++c) f.valid[c][r] = random() % 9 != 0 ? 1 : 0;
  }
  // Index 3 is "few_int", which is left with no nulls at all.
  f.valid[3].assign(rows, 1);  // one key without nulls
  return f;
}

OwnedFrame random_frame_blocks(const RandomFrame& f, std::uint64_t block_rows) {
  std::vector<Block> blocks;
  // With 1234 rows per block, 20,000 rows make 16 full blocks and a final block of 256.
  for (std::size_t at = 0; at < f.wide_int.size(); at += block_rows) {
    const std::size_t end = std::min(f.wide_int.size(), at + block_rows);
    auto part = [&](const auto& values) {
      return std::vector(values.begin() + at, values.begin() + end);
    };
    std::vector<ColumnData> columns = {text_column(part(f.wide_text)), text_column(part(f.few_text)),
                                       int_column(part(f.wide_int)),   int_column(part(f.few_int)),
                                       float_column(part(f.real)),     bool_column(part(f.flag))};
    // Masks are applied in the order of `names`, matching the column vector just built.
    for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = with_mask(columns[c], part(f.valid[c]));
    blocks.push_back(make_block(f.names, std::move(columns)));
  }
  return own(make_frame(std::move(blocks)));
}

// The rule of one key, written out plainly: negative when row a sorts first.
int reference_compare(const RandomFrame& f, const SortKey& key, std::size_t a, std::size_t b) {
  // The key must name one of the six columns; the index then selects the mask and the switch case.
  const std::size_t c = std::find(f.names.begin(), f.names.end(), key.column) - f.names.begin();
  const bool a_null = f.valid[c][a] == 0, b_null = f.valid[c][b] == 0;
  // When exactly one row is null, that row goes first only if nulls_first is set. Example: a null,
  // b valid, nulls_first false gives 1, so b sorts first.
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null == key.nulls_first ? -1 : 1);
  auto order = [&](const auto& x, const auto& y) {
    const int up = x < y ? -1 : (y < x ? 1 : 0);
    // Descending flips only the value order; nulls and NaN are handled before this point, so their
    // placement ignores the direction.
    return key.descending ? -up : up;
  };
  switch (c) {
    case 0: return order(f.wide_text[a], f.wide_text[b]);
    case 1: return order(f.few_text[a], f.few_text[b]);
    case 2: return order(f.wide_int[a], f.wide_int[b]);
    case 3: return order(f.few_int[a], f.few_int[b]);
    case 4:
      // NaN ties with NaN and goes after every number in both directions, because this branch
      // returns before `order` could negate it.
      if (std::isnan(f.real[a]) || std::isnan(f.real[b])) {
        return std::isnan(f.real[a]) == std::isnan(f.real[b]) ? 0 : (std::isnan(f.real[a]) ? 1 : -1);
      }
      return order(f.real[a], f.real[b]);
    default: return order(f.flag[a], f.flag[b]);
  }
}

}  // namespace

// Packed keys that decide alone, keys cut where 64 bits run out, text prefixes settled by full
// comparison, dictionaries of few texts: every path against a plain stable sort, on two block
// layouts and two thread counts, in full and as top-k.
TEST(Sort, AgreesWithAReferenceStableSortOnRandomFrames) {
  const RandomFrame f = random_frame(20'000);
  const char* orders[] = {
      R"(["wide_text"])",
      R"([{"column": "wide_text", "descending": true, "nulls_first": true}, "few_int"])",
      R"(["few_text", {"column": "few_int", "descending": true}])",
      R"([{"column": "few_text", "descending": true, "nulls_first": true}, "flag", "real"])",
      R"([{"column": "real", "descending": true}, {"column": "wide_int", "nulls_first": true}])",
      R"(["wide_int", "few_int"])",
      R"([{"column": "flag", "nulls_first": true}, {"column": "few_int", "descending": true}, {"column": "wide_text", "descending": true}])",
      R"([{"column": "real", "nulls_first": true}, "few_text", "wide_int"])",
  };
  for (const char* by : orders) {
    // The same parsed order drives the reference sort and every layout and thread count below.
    const SortOrder order = *parse_sort_order(by);
    std::vector<std::uint64_t> expected(f.wide_int.size());
    for (std::size_t r = 0; r < expected.size(); ++r) expected[r] = r;
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint64_t a, std::uint64_t b) {
      for (const SortKey& key : order.keys) {
        // The first key that tells the rows apart decides.
        if (const int c = reference_compare(f, key, a, b); c != 0) return c < 0;
      }
      // On a full tie, returning false leaves std::stable_sort with the input order, which is the
      // stability the sort must match.
      return false;
    });
    // One block of 20,000 rows, or 17 blocks of 1234 rows ending with a short one.
    for (std::uint64_t block_rows : {std::uint64_t{20'000}, std::uint64_t{1'234}}) {
      auto frame = random_frame_blocks(f, block_rows);
      ASSERT_TRUE(frame);
      for (int threads : {1, 2}) {
        oneapi::tbb::task_arena arena(threads);
        arena.execute([&] {
          auto full = sort_permutation(*frame, order);
          ASSERT_TRUE(full) << full.error();
          EXPECT_EQ(*full, expected) << by << " blocks of " << block_rows << ", threads " << threads;
          SortOrder limited = order;
          limited.limit = 777;
          auto top = sort_permutation(*frame, limited);
          ASSERT_TRUE(top) << top.error();
          // Top-k must be exactly the first 777 rows of the stable full order, ties included.
          EXPECT_EQ(*top, std::vector(expected.begin(), expected.begin() + 777)) << by << " top-k";
        });
      }
    }
  }
}

// Float keys take short integer codes when every number is a decimal of a few places, and their
// bit patterns otherwise (a column found not to be one only after its first numbers included):
// both ways agree with a plain stable sort, -0.0 tying with 0.0 and NaN after every number.
TEST(Sort, FloatKeysOfDecimalsAndOfAnyValuesSortAlike) {
  const double kInf = std::numeric_limits<double>::infinity();
  std::mt19937_64 random(5);
  auto values = [&](std::size_t rows, auto make) {
    std::vector<double> out(rows);
    for (std::size_t r = 0; r < rows; ++r) out[r] = make(r);
    return out;
  };
  // The third column holds thirds, which are not short decimals. The fourth mixes plus and minus
  // infinity every seventh row with small integers. The fifth puts 1e300 every fifth row among
  // negative tenths, which include -0.0 when the draw is 0.
  const std::vector<std::vector<double>> columns = {
      values(5000, [&](std::size_t r) {  // three places, signed zeros, NaN
        const int pick = static_cast<int>(random() % 10);
        // Picks 0 to 2 of ten give NaN, -0.0 and 0.0. Otherwise the draw runs from -10000 to
        // 10000, odd rows add 500, and the result is divided by 1000, giving -10.000 to 10.500
        // with three places.
        return pick == 0 ? kNaN : pick == 1 ? -0.0 : pick == 2 ? 0.0
                                 : static_cast<double>(static_cast<std::int64_t>(random() % 20001) - 10000 + (r % 2 ? 500 : 0)) / 1000.0;
      }),
      values(5000, [&](std::size_t r) {  // whole numbers first, a second place later
        // The first 3000 rows are whole numbers from 0 to 99; later rows have two places, from
        // 0.00 to 9.99.
        return r < 3000 ? static_cast<double>(random() % 100) : static_cast<double>(random() % 1000) / 100.0;
      }),
      values(5000, [&](std::size_t) { return static_cast<double>(random() % 1000) / 3.0; }),
      values(5000, [&](std::size_t r) { return r % 7 == 0 ? (r % 2 ? kInf : -kInf) : static_cast<double>(random() % 9); }),
      values(5000, [&](std::size_t r) { return r % 5 == 0 ? 1e300 : -static_cast<double>(random() % 9) / 10.0; }),
  };
  for (const std::vector<double>& column : columns) {
    std::vector<std::uint8_t> valid(column.size());
    // Rows 3, 14, 25 and so on (r % 11 == 3) are null, about one in eleven.
    for (std::size_t r = 0; r < column.size(); ++r) valid[r] = r % 11 != 3;
    for (const char* by : {R"(["f"])", R"([{"column": "f", "descending": true}])",
                           R"([{"column": "f", "nulls_first": true}])"}) {
      const SortOrder order = *parse_sort_order(by);
      const SortKey& key = order.keys[0];
      std::vector<std::uint64_t> expected(column.size());
      for (std::size_t r = 0; r < expected.size(); ++r) expected[r] = r;
      std::stable_sort(expected.begin(), expected.end(), [&](std::uint64_t a, std::uint64_t b) {
        // With a valid and b null, a goes first unless nulls_first is set. With a null and b
        // valid, a goes first only when nulls_first is set. Two nulls tie.
        if (!valid[a] || !valid[b]) return valid[a] && !valid[b] ? !key.nulls_first : (!valid[a] && valid[b] && key.nulls_first);
        // A number goes before NaN; NaN never goes before anything, so two NaNs tie. The direction
        // plays no part here.
        if (std::isnan(column[a]) || std::isnan(column[b])) return !std::isnan(column[a]) && std::isnan(column[b]);
        // -0.0 < 0.0 is false both ways, so signed zeros tie and keep their row order.
        return key.descending ? column[b] < column[a] : column[a] < column[b];
      });
      for (std::uint64_t block_rows : {std::uint64_t{5000}, std::uint64_t{777}}) {
        Block whole = make_block({"f"}, {with_mask(float_column(column), valid)});
        std::vector<std::uint64_t> sizes;
        // For 777-row blocks, 5000 rows split into six blocks of 777 and a last block of 338.
        for (std::uint64_t at = 0; at < column.size(); at += block_rows) {
          sizes.push_back(std::min<std::uint64_t>(block_rows, column.size() - at));
        }
        OwnedFrame frame = own(frame_in_blocks(whole, sizes));
        auto sorted = sort_permutation(*frame, order);
        ASSERT_TRUE(sorted) << sorted.error();
        EXPECT_EQ(*sorted, expected) << by << ", blocks of " << block_rows;
      }
    }
  }
}
