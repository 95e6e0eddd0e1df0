// One chunk of CSV text into one block: line and field splitting, defaults, quotes, limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/csv/cells.hpp"
#include "formats/csv/parser.hpp"
#include "support/frame_builder.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

using T = ColumnType;

// Wraps the name/type pairs, in the given order, in the shared schema that parse_csv_slice_simd
// takes.
SchemaRef schema_of(std::vector<std::pair<std::string, ColumnType>> columns) {
  return make_schema(Schema::from_pairs(std::move(columns)));
}

// Parses with the double quote and the default text limit; a failed parse is recorded as a test
// failure with its error text and yields an empty Block, so later checks fail on counts.
Block parse(const std::string& text, const SchemaRef& schema, bool skip_header = false,
                 std::uint8_t delimiter = ',') {
  auto block = parse_csv_slice_simd(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), schema, delimiter,
      '"', skip_header);
  EXPECT_TRUE(block) << block.error();
  return block ? std::move(*block) : Block{};
}

// A number column then a text column; the tests read the text column to see exactly where fields
// were split.
const SchemaRef kIntText = schema_of({{"n", T::Int64}, {"s", T::Utf8}});

}  // namespace

TEST(CsvParser, ConvertsEveryTypeAndFillsShortLinesWithDefaults) {
  const auto schema = schema_of({{"i", T::Int64}, {"f", T::Float64}, {"b", T::Boolean},
                                 {"s", T::Utf8}, {"d", T::Date}, {"t", T::Timestamp}, {"j", T::Json}});
  // After the header come four lines: a full row, a short row whose float and boolean cells do not
  // convert, an empty line, and a row with quotes, other spellings and two extra fields.
  const auto block = parse(
      "i,f,b,s,d,t,j\n"
      "1,2.5,true,hello,19737,2024-01-15 10:30:00,{\"a\":1}\n"
      "-2,x,no\n"
      "\n"
      "3,1e3,Y,\"q\",7,01/15/2024 10:30,[],extra,fields\n",
      schema, true);
  // The empty line counts as a row, so three lines with text plus one blank give four rows, with
  // every column filled to that length.
  ASSERT_EQ(block.row_count, 4u);
  EXPECT_EQ(block.names, schema->column_names);
  for (const ColumnData& column : block.columns) {
    EXPECT_EQ(column.len, 4u);
    EXPECT_FALSE(column.nulls.has_value());
  }
  EXPECT_EQ(values_of<std::int64_t>(block.columns[0]), (std::vector<std::int64_t>{1, -2, 0, 3}));
  // "x" is no float, so row 2 holds 0.0, while "1e3" converts to 1000.0.
  EXPECT_EQ(values_of<double>(block.columns[1]), (std::vector<double>{2.5, 0.0, 0.0, 1000.0}));
  // "true" and "Y" read as 1, "no" as 0.
  EXPECT_EQ(values_of<std::uint8_t>(block.columns[2]), (std::vector<std::uint8_t>{1, 0, 0, 1}));
  EXPECT_EQ(texts_of(block.columns[3]), (std::vector<std::string>{"hello", "", "", "q"}));
  EXPECT_EQ(values_of<std::int64_t>(block.columns[4]), (std::vector<std::int64_t>{19737, 0, 0, 7}));
  // Both timestamp spellings, ISO and month/day/year without seconds, give the same count.
  EXPECT_EQ(values_of<std::int64_t>(block.columns[5]),
            (std::vector<std::int64_t>{1705314600000000, 0, 0, 1705314600000000}));
  EXPECT_EQ(texts_of(block.columns[6]), (std::vector<std::string>{"{\"a\":1}", "", "", "[]"}));
  EXPECT_EQ(block.columns[3].dtype, T::Utf8);
  EXPECT_EQ(block.columns[6].dtype, T::Json);
}

TEST(CsvParser, LineEndings) {
  // Each case holds the text, whether its first line is a header, and the expected texts of column
  // 1, one per row.
  const struct { std::string text; bool skip_header; std::vector<std::string> texts; } cases[] = {
      {"1,a\r\n2,b\r\n", false, {"a", "b"}},
      {"1,a\n2,b", false, {"a", "b"}},       // no final line feed
      {"1,a\n2,b\r", false, {"a", "b"}},     // a last carriage return without line feed
      {"1,a\n", false, {"a"}},               // a final line feed adds no row
      {"1,a\rb\n", false, {"a\rb"}},         // a carriage return inside a line stays
      {"1,a\r\r\n", false, {"a\r"}},         // only one is dropped
      {"n,s", true, {}},                     // only a header, no line feed
      {"n,s\n", true, {}},
      {"n,s\r\n1,x", true, {"x"}},
      {"", false, {}},
      {"\n", false, {""}},                   // an empty line is a row of defaults
  };
  for (const auto& c : cases) {
    const auto block = parse(c.text, kIntText, c.skip_header);
    EXPECT_EQ(block.row_count, c.texts.size()) << c.text;
    // Texts are compared only when the row count matched, so a wrong count gives one failure
    // rather than two.
    if (block.row_count == c.texts.size() && !c.texts.empty()) {
      EXPECT_EQ(texts_of(block.columns[1]), c.texts) << c.text;
    }
  }
}

TEST(CsvParser, QuotesDoNotProtectDelimiters) {
  // The quoted "a,b" is cut at its comma into three fields; the first row has only two fields, so
  // its third column gets the empty default.
  const auto block = parse("1,234\n5,\"a,b\"\n", schema_of({{"n", T::Int64}, {"s", T::Utf8}, {"t", T::Utf8}}));
  ASSERT_EQ(block.row_count, 2u);
  EXPECT_EQ(values_of<std::int64_t>(block.columns[0]), (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(texts_of(block.columns[1]), (std::vector<std::string>{"234", "\"a"}));
  EXPECT_EQ(texts_of(block.columns[2]), (std::vector<std::string>{"", "b\""}));
}

TEST(CsvParser, TextQuoteStripping) {
  // One pair of outer quotes goes only when the cell starts and ends with a quote and is longer
  // than one byte; doubled inner quotes stay doubled, and bytes that are not valid UTF-8 are
  // stored unchanged.
  const struct { std::string cell, stored; } cases[] = {
      {"\"x\"", "x"}, {"\"\"", ""}, {"\"x", "\"x"}, {"\"", "\""}, {"x\"", "x\""},
      {"\"a\"\"b\"", "a\"\"b"}, {"plain", "plain"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"\xFF", "\xFF"},
  };
  for (const auto& c : cases) {
    const auto block = parse("1," + c.cell + "\n", kIntText);
    ASSERT_EQ(block.row_count, 1u);
    EXPECT_EQ(texts_of(block.columns[1]).at(0), c.stored) << c.cell;
  }
}

TEST(CsvParser, OtherDelimitersAndQuoteByteChangesNothing) {
  // With ';' as the delimiter the comma is plain text, so "a,b" stays one field.
  const std::string text = "1;a,b\n2;c\n";
  auto block = parse(text, kIntText, false, ';');
  EXPECT_EQ(texts_of(block.columns[1]), (std::vector<std::string>{"a,b", "c"}));
  auto tabbed = parse("1\tx\n", kIntText, false, '\t');
  EXPECT_EQ(texts_of(tabbed.columns[1]), (std::vector<std::string>{"x"}));
  // A different quote byte must give exactly the texts of the '"' run, since the parser ignores
  // it.
  auto other_quote = parse_csv_slice_simd(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), kIntText, ';', '\'', false);
  ASSERT_TRUE(other_quote);
  EXPECT_EQ(texts_of(other_quote->columns[1]), texts_of(block.columns[1]));
}

// Random lines with long and empty fields, quotes and carriage returns, checked field by field
// against a byte-by-byte reading of the same text: fields cross every 64-byte boundary.
TEST(CsvParser, AgreesWithAPlainReadingOnRandomText) {
  std::mt19937 random(11);
  const auto schema = schema_of({{"a", T::Utf8}, {"b", T::Int64}, {"c", T::Utf8}, {"d", T::Float64}});
  // The quote, carriage return, space, dot and minus make cells that only partly convert, quotes
  // at either end and carriage returns inside lines.
  const std::string alphabet = "abc\"\r 0123456789.-";
  for (int round = 0; round < 50; ++round) {
    std::string text;
    const int lines = 1 + static_cast<int>(random() % 40);
    for (int l = 0; l < lines; ++l) {
      // Zero fields makes an empty line, and five exceeds the schema's four columns, so extra
      // fields are covered too.
      const int fields = static_cast<int>(random() % 6);
      for (int f = 0; f < fields; ++f) {
        if (f > 0) text += ',';
        // About one field in five is up to 149 bytes long, so fields often span 64-byte blocks.
        const int length = random() % 5 == 0 ? static_cast<int>(random() % 150) : static_cast<int>(random() % 8);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
      }
      // Two in three line ends are a bare line feed; the last line may have none at all.
      if (l + 1 < lines || random() % 2) text += random() % 3 ? "\n" : "\r\n";
    }
    // The plain reading: split lines, then fields.
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Text ending "1,a\n\r" leaves a last line that is empty once its carriage return goes, so
      // no row is added; an empty line in the middle still gives one row with one empty field.
      if (end == std::string::npos && line.empty()) break;  // nothing after the last line feed
      std::vector<std::string> fields;
      for (std::size_t at = 0;;) {
        const std::size_t comma = line.find(',', at);
        fields.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      rows.push_back(fields);
    }
    const auto block = parse(text, schema);
    ASSERT_EQ(block.row_count, rows.size()) << text;
    const auto a = texts_of(block.columns[0]), c = texts_of(block.columns[2]);
    const auto b = values_of<std::int64_t>(block.columns[1]);
    const auto d = values_of<double>(block.columns[3]);
    const auto field = [&](std::size_t r, std::size_t f) { return f < rows[r].size() ? rows[r][f] : std::string(); };
    // Mirrors the rule of TextQuoteStripping: a cell of one quote byte stays as it is.
    const auto text_cell = [](std::string s) {
      return s.size() > 1 && s.front() == '"' && s.back() == '"' ? s.substr(1, s.size() - 2) : s;
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(a[r], text_cell(field(r, 0))) << r << ": " << text;
      // Numbers are checked against the same cell converters applied to the plain field, so this
      // test checks splitting, not conversion.
      EXPECT_EQ(b[r], parse_int_cell(field(r, 1))) << r;
      EXPECT_EQ(c[r], text_cell(field(r, 2))) << r;
      const double want = parse_float_cell(field(r, 3));
      EXPECT_TRUE(d[r] == want || (std::isnan(d[r]) && std::isnan(want))) << r;
    }
  }
}

TEST(CsvParser, RefusesATextColumnPassingItsOffsetRange) {
  // Column s gets 6 + 5 = 11 bytes of text, so a limit of 11 passes and 10 fails.
  const std::string text = "1,abcdef\n2,ghijk\n";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_TRUE(parse_csv_slice_simd(bytes, kIntText, ',', '"', false, 11));
  auto refused = parse_csv_slice_simd(bytes, kIntText, ',', '"', false, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Column 's' would hold more than 10 bytes of text in one block; use a smaller chunk_size");
}

TEST(CsvParser, RefusesASchemaWithMoreNamesThanTypes) {
  Schema uneven;
  uneven.column_names = {"a", "b"};
  uneven.column_types = {T::Int64};
  const std::string text = "1,2\n";
  auto refused = parse_csv_slice_simd(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                      make_schema(uneven), ',', '"', false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Schema has 2 column names but 1 column types");
}

TEST(CsvParser, GrowsBeyondItsRowEstimate) {
  // Five thousand lines of 5 to 8 bytes force the builder past the size it took from the chunk
  // length; checking each id in order shows no row was lost or moved.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",s" + std::to_string(i % 7) + "\n";
  const auto block = parse(text, kIntText);  // about 9 bytes a line against an estimate of 50
  ASSERT_EQ(block.row_count, 5000u);
  const auto ids = values_of<std::int64_t>(block.columns[0]);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(ids[static_cast<std::size_t>(i)], i);
  // 4999 % 7 is 1, so the last row reads "s1".
  EXPECT_EQ(texts_of(block.columns[1])[4999], "s1");
}
