// Casting, rounding and null filling of a column in place, through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/transforms.hpp"
#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Wraps one column in a frame of a single block; tolmek_free_manager releases the frame.
HyperBlockManager* one_column(const std::string& name, ColumnData column) {
  return make_frame({make_block({name}, {std::move(column)})});
}

// Throws through at() if the block or its first column is missing, instead of reading out of
// range.
const ColumnData& column_of(const HyperBlockManager* frame, std::size_t block = 0) {
  return frame->blocks.at(block).columns.at(0);
}

// Bitwise equality, so that NaN matches NaN and -0.0 differs from 0.0.
bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Cast, TextToNumbers) {
  struct Case {
    std::string text;
    std::int64_t integer;
    double real;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row holds a text and what it must become as Int64 and as Float64. Int64 refuses
  // fractions, exponents and values past its range, each giving 0, while Float64 reads them. A
  // signed nan gives a plain quiet NaN, and text that is not valid UTF-8 gives 0 for both.
  const std::vector<Case> cases{
      {" 42 ", 42, 42.0}, {"-7", -7, -7.0}, {"4.5", 0, 4.5}, {"", 0, 0.0}, {"x", 0, 0.0},
      {"+5", 5, 5.0}, {"\t9\n", 9, 9.0}, {"\xC2\xA0" "12\xE3\x80\x80", 12, 12.0},
      {"9223372036854775807", kMax, 9223372036854775807.0}, {"-9223372036854775808", kMin, -9223372036854775808.0},
      {"9223372036854775808", 0, 9223372036854775808.0}, {"+-5", 0, 0.0}, {"- 5", 0, 0.0},
      {"1e3", 0, 1000.0}, {".5", 0, 0.5}, {"5.", 0, 5.0}, {"-2.5E-1", 0, -0.25}, {"1e", 0, 0.0},
      {"e5", 0, 0.0}, {".", 0, 0.0}, {"0x10", 0, 0.0}, {"1_000", 0, 0.0}, {"inf", 0, kInf},
      {"-Infinity", 0, -kInf}, {"+INF", 0, kInf}, {"NaN", 0, nan}, {"-nan", 0, nan}, {"nan(1)", 0, 0.0},
      {"4.9e-324", 0, 4.9e-324}, {"469.642", 0, 469.642},
      {"1e400", 0, kInf}, {"-1e400", 0, -kInf}, {"1e-400", 0, 0.0}, {"-1e-400", 0, -0.0},
      {"\xFF" "1", 0, 0.0}, {"1\xFF", 0, 0.0}};
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  // Each target gets a fresh frame, since the first cast changes the column's type.
  for (const char* target : {"Int64", "Float64"}) {
    HyperBlockManager* frame = one_column("s", text_column(texts));
    ASSERT_EQ(tolmek_cast_column(frame, "s", target), 1);
    const ColumnData& column = column_of(frame);
    ASSERT_EQ(column.len, cases.size());
    // The converted column is fixed-width, so its text offsets are gone.
    EXPECT_FALSE(column.offsets.has_value());
    for (std::size_t r = 0; r < cases.size(); ++r) {
      if (std::string(target) == "Int64") {
        EXPECT_EQ(values_of<std::int64_t>(column)[r], cases[r].integer) << cases[r].text;
      } else {
        // The comparison is bitwise, so -0.0 from -1e-400 and the quiet NaN from -nan are told
        // apart from 0.0 and from other NaNs.
        EXPECT_TRUE(same_double(values_of<double>(column)[r], cases[r].real))
            << cases[r].text << " gave " << values_of<double>(column)[r];
      }
    }
    EXPECT_EQ(frame->schema->column_types[0], *parse_type_name(target));
    tolmek_free_manager(frame);
  }
}

TEST(Cast, BetweenNumbers) {
  const double nan = std::nan("");
  // The second row is null, but its slot is still converted. Doubles truncate toward zero, NaN
  // gives 0, and out-of-range values and infinity saturate.
  HyperBlockManager* frame = one_column("f", with_mask(float_column({2.9, -2.9, nan, 1e19, -1e19, kInf, -0.5}),
                                                       {1, 0, 1, 1, 1, 1, 1}));
  ASSERT_EQ(tolmek_cast_column(frame, "f", "Int64"), 1);
  EXPECT_EQ(values_of<std::int64_t>(column_of(frame)),
            (std::vector<std::int64_t>{2, -2, 0, kMax, kMin, kMax, 0}));
  EXPECT_EQ(*column_of(frame).nulls, (MiVector<std::uint8_t>{1, 0, 1, 1, 1, 1, 1}));  // mask kept
  tolmek_free_manager(frame);

  // 2^53 + 1 has no exact double, so it becomes 2^53.
  frame = one_column("i", int_column({9007199254740993, -3}));
  ASSERT_EQ(tolmek_cast_column(frame, "i", "Float64"), 1);
  EXPECT_EQ(values_of<double>(column_of(frame)), (std::vector<double>{9007199254740992.0, -3.0}));
  // Casting to the type a column already has changes nothing.
  const SchemaRef before = frame->schema;
  ASSERT_EQ(tolmek_cast_column(frame, "i", "Float64"), 1);
  // Pointer equality: the SchemaRef is not replaced when nothing is cast.
  EXPECT_EQ(frame->schema, before);
  tolmek_free_manager(frame);
}

TEST(Cast, RefusedAndFailedCastsLeaveTheFrameAsItWas) {
  struct Case {
    const char* column;
    const char* target;
    std::string message;  // empty: refused silently
  };
  ColumnData no_offsets = text_column({"1"});
  no_offsets.offsets.reset();
  HyperBlockManager* frame = make_frame({make_block({"n", "b", "s"}, {int_column({1}), bool_column({1}), text_column({"7"})})});
  // The second block's text column has lost its offsets: casting it must fail as a whole.
  Block second = make_block({"n", "b", "s"}, {int_column({2}), bool_column({0}), std::move(no_offsets)});
  frame->blocks.push_back(std::move(second));
  // The frame's row count is set by hand to match the appended block.
  frame->row_count = 2;
  const SchemaRef schema = frame->schema;
  // Int64 to Utf8 is refused up front. Boolean to Int64 is admitted but has no conversion. The
  // text column fails on the second block only. Lowercase or unknown type names give -1 and print
  // nothing.
  const std::vector<Case> cases{
      {"n", "Utf8", "[TolmeK Cast Error] Cannot safely cast Int64 to Utf8\n"},
      {"b", "Int64",
       "[TolmeK Cast Error] Cast failed in block for column 'b': Unimplemented cast path: Boolean -> Int64\n"},
      {"s", "Int64", "[TolmeK Cast Error] Cast failed in block for column 's': Utf8 column missing offsets\n"},
      {"s", "Date", "[TolmeK Cast Error] Cast failed in block for column 's': Unimplemented cast path: Utf8 -> Date\n"},
      {"zz", "Int64", "[TolmeK Cast Error] Column 'zz' not found\n"},
      {"n", "int64", ""},
      {"n", "Integer", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_cast_column(frame, c.column, c.target), -1) << c.column << " " << c.target;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // After each failure the schema pointer and the first block's columns are as before, even
    // where the first block alone would have converted.
    EXPECT_EQ(frame->schema, schema);
    EXPECT_EQ(texts_of(frame->blocks[0].columns[2]), std::vector<std::string>{"7"});
    EXPECT_EQ(frame->blocks[0].columns[1].dtype, ColumnType::Boolean);
  }
  // A null frame, name or type, and a name that is not valid UTF-8, all give -1.
  EXPECT_EQ(tolmek_cast_column(nullptr, "n", "Float64"), -1);
  EXPECT_EQ(tolmek_cast_column(frame, nullptr, "Float64"), -1);
  EXPECT_EQ(tolmek_cast_column(frame, "n", nullptr), -1);
  EXPECT_EQ(tolmek_cast_column(frame, "\xFF", "Float64"), -1);
  tolmek_free_manager(frame);
}

TEST(Cast, FramesWithoutRows) {
  // This frame has no blocks, so the cast loop runs zero times. Even Boolean to Int64, which
  // convert_column has no path for, only changes the schema.
  HyperBlockManager frame;
  frame.schema = make_schema({{"b", "d"}, {ColumnType::Boolean, ColumnType::Date}});
  EXPECT_EQ(tolmek_cast_column(&frame, "b", "Int64"), 1);
  EXPECT_EQ(tolmek_cast_column(&frame, "d", "Timestamp"), 1);
  EXPECT_EQ(frame.schema->column_types,
            (std::vector<ColumnType>{ColumnType::Int64, ColumnType::Timestamp}));

  // An empty text column made before any row was added has no offsets, and nothing to convert.
  HyperBlockManager* empty = one_column("s", ColumnData::empty(ColumnType::Utf8));
  // convert_text skips the offsets check when there are no rows, so this yields an empty Float64
  // column.
  EXPECT_EQ(tolmek_cast_column(empty, "s", "Float64"), 1);
  EXPECT_EQ(column_of(empty).dtype, ColumnType::Float64);
  EXPECT_EQ(column_of(empty).len, 0u);
  tolmek_free_manager(empty);
}

TEST(Round, DecimalsAndEdges) {
  const double nan = std::nan("");
  struct Case {
    double value;
    std::int32_t decimals;
    double rounded;
  };
  // Traced: 1234.5 at -2 decimals scales to 12.345, rounds to 12 and gives 1200. -0.4 rounds to
  // -0.0, keeping its sign. 1.5e308 at -309 has a factor of 0 and becomes 0.0. -7.0 at the lowest
  // int32 gives -0.0.
  const std::vector<Case> cases{
      {2.5, 0, 3.0}, {-2.5, 0, -3.0}, {1.2345, 2, 1.23}, {1234.5, -2, 1200.0}, {0.125, 2, 0.13},
      {-0.4, 0, -0.0}, {nan, 2, nan}, {kInf, 2, kInf}, {-kInf, -400, -kInf},
      // Decimals past the precision of a double leave the value as it is.
      {1.5, 309, 1.5}, {1e10, 300, 1e10}, {0.1, 20, 0.1}, {1.5, std::numeric_limits<std::int32_t>::max(), 1.5},
      // Rounding to a power of ten beyond the largest double gives zero.
      {1.5e308, -309, 0.0}, {-7.0, std::numeric_limits<std::int32_t>::min(), -0.0}};
  for (const Case& c : cases) {
    HyperBlockManager* frame = one_column("f", float_column({c.value}));
    ASSERT_EQ(tolmek_round(frame, "f", c.decimals), 1);
    const double got = values_of<double>(column_of(frame))[0];
    EXPECT_TRUE(same_double(got, c.rounded)) << c.value << " to " << c.decimals << " gave " << got;
    tolmek_free_manager(frame);
  }
}

TEST(Round, OtherTypesAndFailures) {
  HyperBlockManager* frame = one_column("i", int_column({15}));
  // Rounding an Int64 column succeeds and leaves the value as it is. A missing column gives -3
  // with a message, an invalid or null name gives -2 with no message, and a null frame gives -1.
  EXPECT_EQ(tolmek_round(frame, "i", -1), 1);
  EXPECT_EQ(values_of<std::int64_t>(column_of(frame)), std::vector<std::int64_t>{15});
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_round(frame, "zz", 1), -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] round failed for 'zz': Column 'zz' not found\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_round(frame, "\xFF", 1), -2);
  EXPECT_EQ(tolmek_round(frame, nullptr, 1), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(tolmek_round(nullptr, "i", 1), -1);
  tolmek_free_manager(frame);
}

TEST(FillNa, FillsMaskedRowsOnly) {
  HyperBlockManager* frame = one_column("f", with_mask(float_column({1.0, 2.0, 3.0}), {1, 0, 1}));
  ASSERT_EQ(tolmek_fill_na(frame, "f", 9.5), 1);
  // Only the masked row takes 9.5, and its mask byte becomes 1.
  EXPECT_EQ(values_of<double>(column_of(frame)), (std::vector<double>{1.0, 9.5, 3.0}));
  EXPECT_EQ(*column_of(frame).nulls, (MiVector<std::uint8_t>{1, 1, 1}));
  tolmek_free_manager(frame);

  struct Case {
    double fill;
    std::int64_t written;
  };
  // Each fill value is paired with the Int64 written for it: fractions truncate toward zero, huge
  // magnitudes saturate, and NaN becomes 0.
  for (const Case& c : std::vector<Case>{{7.9, 7}, {-7.9, -7}, {-1e300, kMin}, {1e300, kMax}, {std::nan(""), 0}}) {
    frame = one_column("i", with_mask(int_column({4, 5}), {0, 1}));
    ASSERT_EQ(tolmek_fill_na(frame, "i", c.fill), 1);
    EXPECT_EQ(values_of<std::int64_t>(column_of(frame)), (std::vector<std::int64_t>{c.written, 5}));
    tolmek_free_manager(frame);
  }

  // Without a mask nothing is null; text columns are left alone.
  frame = make_frame({make_block({"f", "s"}, {float_column({1.0}), with_mask(text_column({"a"}), {0})})});
  // The Float64 column has no mask, so none of its rows is null and it keeps 1.0.
  ASSERT_EQ(tolmek_fill_na(frame, "f", 2.0), 1);
  ASSERT_EQ(tolmek_fill_na(frame, "s", 2.0), 1);
  EXPECT_EQ(values_of<double>(frame->blocks[0].columns[0]), std::vector<double>{1.0});
  EXPECT_EQ(texts_of(frame->blocks[0].columns[1]), std::vector<std::string>{"a"});
  // The text column's null row stays null, since fill_na only writes Float64 and Int64 columns.
  EXPECT_EQ((*frame->blocks[0].columns[1].nulls)[0], 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tolmek_fill_na(frame, "nope", 1.0), -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[TolmeK Core] fill_na failed for 'nope': Column 'nope' not found\n");
  EXPECT_EQ(tolmek_fill_na(frame, "\xFF", 1.0), -2);
  EXPECT_EQ(tolmek_fill_na(nullptr, "f", 1.0), -1);
  tolmek_free_manager(frame);
}
