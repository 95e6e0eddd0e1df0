// Newline-delimited JSON records into frames: inference, decoding, validity, faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/json/reader.hpp"
#include "formats/json/record_batch.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

// The frame's blocks merged into one, to read columns whatever the block layout.
Block merged(const Frame& frame) {
  // blocks.at(0) requires the frame to have at least one block.
  Block all = frame.blocks.at(0);
  for (std::size_t i = 1; i < frame.blocks.size(); ++i) {
    EXPECT_TRUE(all.append_block(frame.blocks[i]).has_value());
  }
  return all;
}

std::vector<std::string> type_names(const Frame& frame) {
  std::vector<std::string> out;
  for (ColumnType type : frame.schema->column_types) out.emplace_back(type_name(type));
  return out;
}

// numbered_records(2) gives "{\"a\":0}\n{\"a\":1}\n", then extra_line as it stands.
std::string numbered_records(int count, const std::string& extra_line = "") {
  std::string text;
  for (int i = 0; i < count; ++i) text += "{\"a\":" + std::to_string(i) + "}\n";
  return text + extra_line;
}

}  // namespace

TEST(JsonIngest, RecordsWithANullGiveAValidityMask) {
  // Only b's second row is null, so b's mask is 1, 0, 1 and a has no mask.
  auto frame = read_json_bytes("{\"a\":1,\"b\":\"x\"}\n{\"a\":2,\"b\":null}\n{\"a\":3,\"b\":\"z\"}\n");
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->row_count, 3u);
  EXPECT_EQ(frame->schema->column_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(type_names(*frame), (std::vector<std::string>{"Int64", "Utf8"}));
  const Block block = merged(*frame);
  EXPECT_EQ(values_of<std::int64_t>(block.columns[0]), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_FALSE(block.columns[0].nulls.has_value());
  EXPECT_EQ(texts_of(block.columns[1]), (std::vector<std::string>{"x", "", "z"}));
  ASSERT_TRUE(block.columns[1].nulls.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(block.columns[1].nulls->begin(), block.columns[1].nulls->end()),
            (std::vector<std::uint8_t>{1, 0, 1}));
}

TEST(JsonIngest, InferenceRulesGiveTheseColumns) {
  struct Case {
    std::string input;
    std::vector<std::string> names;
    std::vector<std::string> types;
  };
  // Inference gives Struct, List and Null for p, l and n, yet the frame reports those columns as
  // Int64; column order follows first-seen names, b before a.
  const std::vector<Case> cases = {
      {"{\"a\":1}\n{\"a\":2.5}", {"a"}, {"Float64"}},
      {"{\"a\":1e3}", {"a"}, {"Float64"}},
      {"{\"a\":18446744073709551615}", {"a"}, {"Float64"}},
      {"{\"a\":true}\n{\"a\":false}", {"a"}, {"Boolean"}},
      {"{\"a\":\"x\"}", {"a"}, {"Utf8"}},
      {"{\"p\":{\"q\":1}}", {"p"}, {"Int64"}},
      {"{\"l\":[1,2]}\n{\"l\":[]}", {"l"}, {"Int64"}},
      {"{\"n\":null}\n{\"n\":null}", {"n"}, {"Int64"}},
      {"{\"b\":1}\n{\"a\":2,\"b\":3}", {"b", "a"}, {"Int64", "Int64"}},
      {"{\"a\":null}\n{\"a\":\"x\"}", {"a"}, {"Utf8"}},
  };
  for (const Case& c : cases) {
    auto frame = read_json_bytes(c.input);
    ASSERT_TRUE(frame.has_value()) << c.input << ": " << frame.error();
    EXPECT_EQ(frame->schema->column_names, c.names) << c.input;
    EXPECT_EQ(type_names(*frame), c.types) << c.input;
  }
}

TEST(JsonIngest, ValuesOfEveryKindAndTheirNulls) {
  // Field "n" is null in the first record and absent from the others.
  auto frame = read_json_bytes(
      "{\"i\":1,\"f\":1,\"t\":true,\"s\":\"a\\\"b\\u00e9\",\"p\":{\"q\":1},\"n\":null}\n"
      "{\"i\":null,\"f\":2.5,\"t\":null,\"s\":null,\"p\":null}\n"
      "{\"i\":-7,\"f\":null,\"t\":false,\"s\":\"\",\"p\":{}}\n");
  ASSERT_TRUE(frame.has_value()) << frame.error();
  const Block block = merged(*frame);
  const auto mask = [&](int c) {
    const auto& nulls = block.columns[c].nulls;
    return nulls ? std::vector<std::uint8_t>(nulls->begin(), nulls->end())
                 : std::vector<std::uint8_t>{};
  };
  // Null Int64 rows hold 0.
  EXPECT_EQ(values_of<std::int64_t>(block.columns[0]), (std::vector<std::int64_t>{1, 0, -7}));
  EXPECT_EQ(mask(0), (std::vector<std::uint8_t>{1, 0, 1}));
  // The first f value, the integer 1, reads as 1.0 because 2.5 widened the field to Float64.
  EXPECT_EQ(values_of<double>(block.columns[1]), (std::vector<double>{1.0, 2.5, 0.0}));
  EXPECT_EQ(mask(1), (std::vector<std::uint8_t>{1, 1, 0}));
  // Booleans are stored one byte each; the null row reads 0.
  EXPECT_EQ(values_of<std::uint8_t>(block.columns[2]), (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(mask(2), (std::vector<std::uint8_t>{1, 0, 1}));
  EXPECT_EQ(texts_of(block.columns[3]), (std::vector<std::string>{"a\"b\xc3\xa9", "", ""}));
  EXPECT_EQ(mask(3), (std::vector<std::uint8_t>{1, 0, 1}));
  // A nested object is kept as zeros, its null rows marked.
  EXPECT_EQ(values_of<std::int64_t>(block.columns[4]), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(mask(4), (std::vector<std::uint8_t>{1, 0, 1}));
  // A field that is only ever null (absent counts as null) is zeros, every row marked null.
  EXPECT_EQ(values_of<std::int64_t>(block.columns[5]), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(mask(5), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(JsonIngest, BlankLinesAreSkippedAndLineEndsMayBeCrLf) {
  // A leading blank line, CRLF ends and whitespace-only lines are all skipped.
  auto frame = read_json_bytes("\n{\"a\":1}\r\n\n  \t\r\n{\"a\":2}\n\n");
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(values_of<std::int64_t>(merged(*frame).columns[0]), (std::vector<std::int64_t>{1, 2}));
}

TEST(JsonIngest, EveryRecordIsDecodedInOrderWhateverTheBlockSize) {
  struct Case {
    int records;
    std::size_t block_bytes;
  };
  // 5000 records in one block or in 1000-byte blocks, and 50 records with 1-byte blocks.
  for (const Case c : {Case{5000, kJsonBlockBytes}, Case{5000, 1000}, Case{50, 1}}) {
    auto frame = read_json_bytes(numbered_records(c.records), c.block_bytes);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->row_count, static_cast<std::uint64_t>(c.records));
    if (c.block_bytes < kJsonBlockBytes) EXPECT_GT(frame->blocks.size(), 1u);
    const auto values = values_of<std::int64_t>(merged(*frame).columns[0]);
    for (std::int64_t i = 0; i < c.records; ++i) ASSERT_EQ(values[i], i);
  }
}

TEST(JsonIngest, OnlyTheFirstHundredRecordsShapeTheSchema) {
  // A field first seen in record 101 is not a column; missing fields are null.
  auto frame = read_json_bytes(numbered_records(100, "{\"a\":1,\"late\":\"x\"}\n{\"z\":0}\n"));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->schema->column_names, (std::vector<std::string>{"a"}));
  EXPECT_EQ(frame->row_count, 102u);
  EXPECT_FALSE(merged(*frame).columns[0].is_valid(101));
}

TEST(JsonIngest, FaultsGiveTheseMessages) {
  struct Case {
    std::string input;
    std::string message_start;
  };
  const std::string hundred = numbered_records(100);
  std::string only_nulls;
  for (int i = 0; i < 100; ++i) only_nulls += "{\"n\":null}\n";
  // The first seven fail in inference, where an Int64 field meeting a string is an error; faults
  // after record 100 come from decoding, including a field inferred as Null that later holds a
  // value.
  const std::vector<Case> cases = {
      {"[{\"a\":1}]\n", "Schema Inference Failed: Expected JSON record to be an object, found array"},
      {"{\"a\":1}\n{bad\n", "Schema Inference Failed: Not valid JSON: "},
      {"{\"a\":1} x\n", "Schema Inference Failed: Not valid JSON: "},
      {"{\"a\":1}\n\xff\xfe\n", "Schema Inference Failed: Failed to read JSON record: "},
      {"{\"a\":1}\n{\"a\":\"x\"}", "Schema Inference Failed: Incompatible types for field 'a': Int64 and string at line 2"},
      {"{\"p\":{\"q\":1}}\n{\"p\":{\"q\":[]}}", "Schema Inference Failed: Incompatible types for field 'p.q': Int64 and array at line 2"},
      {"\n \n\t\n", "Read 0 rows! JSON format might be wrong."},
      {hundred + "{\"a\":\"x\"}\n", "JSON Parse Error: Expected Int64 for field 'a', found string at line 101"},
      {hundred + "{\"a\":2.5}\n", "JSON Parse Error: Expected Int64 for field 'a', found number with a fraction or exponent at line 101"},
      {hundred + "\n{\"a\":1,\n", "JSON Parse Error: Not valid JSON: "},
      {hundred + "7\n", "JSON Parse Error: Expected JSON record to be an object, found integer 7 at line 101"},
      {"{\"a\":1,\"a\":2}\n", "JSON Parse Error: Duplicate field 'a' in record at line 1"},
      {only_nulls + "{\"n\":1}\n",
       "JSON Parse Error: Expected Null for field 'n', found integer at line 101"},
  };
  for (const Case& c : cases) {
    auto frame = read_json_bytes(c.input);
    ASSERT_FALSE(frame.has_value()) << c.input;
    EXPECT_EQ(frame.error().substr(0, c.message_start.size()), c.message_start) << frame.error();
  }
}

TEST(JsonIngest, NestedValuesAfterTheSampleMustFitTheirType) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "{\"p\":{\"q\":1},\"l\":[1]}\n";
  // After the sample, an extra struct field and a null list item are accepted, but a string where
  // the struct held an Int64 is refused.
  auto fits = read_json_bytes(text + "{\"p\":{\"q\":2,\"other\":\"x\"},\"l\":[2,null]}\n");
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(fits->row_count, 101u);
  auto refused = read_json_bytes(text + "{\"p\":{\"q\":\"s\"}}\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "JSON Parse Error: Expected Int64 for field 'p.q', found string at line 101");
}

TEST(JsonIngest, TheFirstFaultInBufferOrderIsReportedWithItsLine) {
  const std::string text = numbered_records(300, "{\"a\":\"first\"}\n") + numbered_records(300) +
                           "{\"a\":\"second\"}\n";
  auto frame = read_json_bytes(text, 500);  // many blocks decoded in parallel
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), "JSON Parse Error: Expected Int64 for field 'a', found string at line 301");
}

TEST(JsonIngest, FromRecordBatchConvertsEachColumnType) {
  using namespace tolmek::columnar;
  RecordBatch batch;
  batch.num_rows = 3;
  batch.fields = {{"i32", DataType::of(TypeId::Int32)}, {"flag", DataType::of(TypeId::Boolean)},
                  {"name", DataType::of(TypeId::Utf8)}, {"nested", DataType::of(TypeId::List)}};
  ArrayData ints{DataType::of(TypeId::Int32), 3, 0, {}, {}, {}};
  for (std::int32_t v : {-5, 0, 2147483647}) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v);
    ints.values.insert(ints.values.end(), bytes, bytes + 4);
  }
  // The producer left 1 in the null slot: a null Boolean reads as false.
  ArrayData flags{DataType::of(TypeId::Boolean), 3, 1, {1, 0, 1}, {1, 1, 0}, {}};
  // Offsets 0, 1, 1, 3 give "a", an empty null row, then "bc".
  ArrayData names{DataType::of(TypeId::Utf8), 3, 1, {1, 0, 1}, {'a', 'b', 'c'}, {0, 1, 1, 3}};
  // A List column with no buffers comes out as Int64 zeros with no mask.
  ArrayData nested{DataType::of(TypeId::List), 3, 0, {}, {}, {}};
  batch.columns = {std::move(ints), std::move(flags), std::move(names), std::move(nested)};

  const Block block = from_record_batch(std::move(batch));
  EXPECT_EQ(block.row_count, 3u);
  EXPECT_EQ(block.names, (std::vector<std::string>{"i32", "flag", "name", "nested"}));
  // Int32 values widen to Int64, the Int32 maximum included.
  EXPECT_EQ(values_of<std::int64_t>(block.columns[0]),
            (std::vector<std::int64_t>{-5, 0, 2147483647}));
  EXPECT_EQ(block.columns[1].dtype, ColumnType::Boolean);
  EXPECT_EQ(values_of<std::uint8_t>(block.columns[1]), (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(texts_of(block.columns[2]), (std::vector<std::string>{"a", "", "bc"}));
  EXPECT_FALSE(block.columns[2].is_valid(1));
  EXPECT_EQ(block.columns[3].dtype, ColumnType::Int64);
  EXPECT_EQ(values_of<std::int64_t>(block.columns[3]), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_FALSE(block.columns[3].nulls.has_value());
}
