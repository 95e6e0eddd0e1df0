// Quoted mode through the loader: the classic CSV cases, nulls and bad cells, and quoted fields
// across chunk boundaries of every size.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/csv/loading.hpp"
#include "formats/csv/sniff.hpp"
#include "formats/csv/writer.hpp"
#include "runtime/quarantine.hpp"
#include "support/frame_builder.hpp"
#include "support/temp_dir.hpp"

using namespace tolmek;
using namespace tolmek::fixtures;

namespace {

using Rows = std::vector<std::vector<std::string>>;
// Text standing for a null cell, so nulls and empty strings compare as different rows.
constexpr const char* kNull = "<null>";

// Renders one cell as text. A zero byte in the null mask means null, and Utf8 and Json slice the
// data from offsets[row] to offsets[row + 1]. Float64 goes through fmt, which prints nan, -inf and
// 1000. Every other type, Date and Timestamp included, is shown as its raw 8-byte integer, such as
// 15340 days for 2012-01-01.
std::string cell_text(const ColumnData& column, std::uint64_t row) {
  if (column.nulls && (*column.nulls)[row] == 0) return kNull;
  switch (column.dtype) {
    case ColumnType::Utf8:
    case ColumnType::Json: {
      const auto& offsets = *column.offsets;
      return std::string(reinterpret_cast<const char*>(column.data.data()) + offsets[row],
                         offsets[row + 1] - offsets[row]);
    }
    case ColumnType::Boolean: return column.data[row] != 0 ? "true" : "false";
    case ColumnType::Float64: {
      double value = 0;
      std::memcpy(&value, column.data.data() + 8 * row, 8);
      return fmt::format("{}", value);
    }
    default: {
      std::int64_t value = 0;
      std::memcpy(&value, column.data.data() + 8 * row, 8);
      return std::to_string(value);
    }
  }
}

// Flattens every block in order into one row list, so results compare equal however the load split
// the file into chunks.
Rows rows_of(const Frame& frame) {
  Rows rows;
  for (const Block& block : frame.blocks) {
    for (std::uint64_t r = 0; r < block.row_count; ++r) {
      std::vector<std::string>& row = rows.emplace_back();
      for (const ColumnData& column : block.columns) row.push_back(cell_text(column, r));
    }
  }
  return rows;
}

// Names the columns c0, c1 and so on, the names the quarantine messages later quote, and lists the
// given types in the schema JSON the loader takes.
std::string schema_of(const std::vector<std::string>& types) {
  std::string names, list;
  for (std::size_t i = 0; i < types.size(); ++i) {
    names += fmt::format("{}\"c{}\"", i ? "," : "", i);
    list += fmt::format("{}\"{}\"", i ? "," : "", types[i]);
  }
  return fmt::format(R"({{"column_names":[{}],"column_types":[{}]}})", names, list);
}

// Loader options for quoted mode with the given chunk size; fmt prints the two flags as true and
// false.
std::string quoted_config(std::uint64_t chunk_size, bool header = false, bool strict = false) {
  return fmt::format(
      R"({{"delimiter":44,"quote_char":34,"has_header":{},"chunk_size":{},"quoted_fields":true,"strict":{}}})",
      header, chunk_size, strict);
}

// One input with its column types, plus either the rows it must load to or part of the error
// message it must fail with.
struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> types;
  Rows expected;  // empty with `error` set: the load fails with a message holding it
  const char* error = nullptr;
};

}  // namespace

TEST(CsvQuotedMode, ClassicCasesReadAsCarefulReadersDo) {
  const std::vector<std::string> text2 = {"Utf8", "Utf8"};
  // An empty quoted field is empty text, but an empty unquoted one is null. Missing fields become
  // null and extra fields are dropped. 9223372036854775808 is one past the Int64 maximum and reads
  // as null. 1970-01-02T00:00:01.5 is 86401.5 seconds, so 86401500000 microseconds, and
  // 01:00+01:00 is the epoch itself, 0.
  const std::vector<Case> cases = {
      {"comma in quotes", "\"a,b\",c\n", text2, {{"a,b", "c"}}},
      {"escaped quotes", "\"say \"\"hi\"\"\",x\n", text2, {{"say \"hi\"", "x"}}},
      {"line feed in quotes", "\"one\ntwo\",x\ny,z\n", text2, {{"one\ntwo", "x"}, {"y", "z"}}},
      {"CRLF with quotes", "\"a\",\"b\"\r\n\"c\r\nd\",e\r\n", text2, {{"a", "b"}, {"c\r\nd", "e"}}},
      {"CRLF without quotes", "a,b\r\nc,d\r\n", text2, {{"a", "b"}, {"c", "d"}}},
      {"empty file", "", text2, {}},
      {"no line feed at the end", "a,b\nc,d", text2, {{"a", "b"}, {"c", "d"}}},
      {"blank lines skipped", "a,b\n\n\r\nc,d\n", text2, {{"a", "b"}, {"c", "d"}}},
      {"multi-byte UTF-8", "\"Zürich, 東京\",ü\n", text2, {{"Zürich, 東京", "ü"}}},
      {"JSON text", "\"{\"\"k\"\": [1, 2]}\",j\n", {"Json", "Utf8"}, {{"{\"k\": [1, 2]}", "j"}}},
      {"empty quoted vs empty", "\"\",\n", text2, {{"", kNull}}},
      {"short line", "a\n", text2, {{"a", kNull}}},
      {"extra fields ignored", "a,b,c\n", text2, {{"a", "b"}}},
      {"quote inside unquoted field", "ab\"c,d\"\"e\n", text2, {{"ab\"c", "d\"\"e"}}},
      {"text after closing quote", "\"ab\"cd,x\n", text2, {{"abcd", "x"}}},
      {"quotes hold a whole record", "\"a\nb,c\nd\"\n", text2, {{"a\nb,c\nd", kNull}}},
      {"quotes removed for every type", "\"42\",\"2.5\",\"true\",\"2012-01-01\"\n",
       {"Int64", "Float64", "Boolean", "Date"}, {{"42", "2.5", "true", "15340"}}},
      {"empty cells are null", ",,,\n", {"Int64", "Float64", "Boolean", "Date"},
       {{kNull, kNull, kNull, kNull}}},
      {"bad cells are null", "x,1.5.1,maybe,2021-02-30\n", {"Int64", "Float64", "Boolean", "Date"},
       {{kNull, kNull, kNull, kNull}}},
      {"numbers at the edges", "9223372036854775807,-9223372036854775808,9223372036854775808\n",
       {"Int64", "Int64", "Int64"}, {{"9223372036854775807", "-9223372036854775808", kNull}}},
      {"blanks around values", " 7 ,\t1.5\n", {"Int64", "Float64"}, {{"7", "1.5"}}},
      {"floats", "NaN,-inf,1e3,.5\n", {"Float64", "Float64", "Float64", "Float64"},
       {{"nan", "-inf", "1000", "0.5"}}},
      {"ISO dates and timestamps",
       "2012-01-01,2012-01-01,1970-01-02T00:00:01.5,1970-01-01 01:00:00+01:00\n",
       {"Date", "Timestamp", "Timestamp", "Timestamp"},
       {{"15340", "1325376000000000", "86401500000", "0"}}},
      {"unterminated quote", "a,b\n\"c,d\ne\n", text2, {}, "line 2 is never closed"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("case.csv", c.text);
    // Each case is loaded with three chunk sizes, 3 putting boundaries inside fields and quotes,
    // and must give the same rows under all of them; an error case must fail under each.
    for (const std::uint64_t chunk : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{1} << 20}) {
      auto frame = load_csv_manager(path, schema_of(c.types), quoted_config(chunk));
      if (c.error != nullptr) {
        ASSERT_FALSE(frame);
        EXPECT_NE(frame.error().find(c.error), std::string::npos) << frame.error();
        continue;
      }
      ASSERT_TRUE(frame) << frame.error();
      EXPECT_EQ(rows_of(*frame), c.expected) << "chunk size " << chunk;
    }
  }
}

// With one-byte chunks the header is still read as a single record past its quoted line feed, so
// name",b is never taken for a data row.
TEST(CsvQuotedMode, HeaderWithQuotedLineFeedIsSkippedWhole) {
  TempDir dir;
  const std::string path = dir.write("h.csv", "\"first\nname\",b\n1,2\n");
  auto frame = load_csv_manager(path, schema_of({"Int64", "Int64"}), quoted_config(1, true));
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(rows_of(*frame), (Rows{{"1", "2"}}));
}

TEST(CsvQuotedMode, BadCellsGoToTheQuarantineLogOrFailStrictLoads) {
  TempDir dir;
  const std::string path = dir.write("bad.csv", "id,price\n1,2.5\n\"2\nx\",oops\n3,4\n");
  global_quarantine().clear();
  auto frame = load_csv_manager(path, schema_of({"Utf8", "Float64"}), quoted_config(4, true));
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(rows_of(*frame), (Rows{{"1", "2.5"}, {"2\nx", kNull}, {"3", "4"}}));
  const std::string log = global_quarantine().dump_json();
  EXPECT_NE(log.find("\"row_index\": 1"), std::string::npos) << log;
  EXPECT_NE(log.find("\"raw_content\": \"oops\""), std::string::npos) << log;
  EXPECT_NE(log.find("line 3, column 'c1': not a valid Float64"), std::string::npos) << log;
  global_quarantine().clear();

  // A strict load fails on the same cell with the raw text in its message, and logs nothing to the
  // quarantine.
  auto strict = load_csv_manager(path, schema_of({"Utf8", "Float64"}), quoted_config(4, true, true));
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().find("line 3, column 'c1': not a valid Float64 (\"oops\")"),
            std::string::npos)
      << strict.error();
  EXPECT_EQ(global_quarantine().dump_json(), "[]");
}

// Fields of every kind at random, written as a careful writer would; read back with every chunk
// size up to past the text's length, on one thread and on two.
TEST(CsvQuotedMode, EveryChunkBoundaryAndThreadCountGivesTheSameRows) {
  // The fixed seed makes the text and the expected rows the same on every run.
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"a", ",", "\"", "\n", "\r\n", "x y", "é"};
  Rows expected;
  std::string text;
  for (int r = 0; r < 40; ++r) {
    std::vector<std::string>& row = expected.emplace_back();
    for (int c = 0; c < 3; ++c) {
      // Kinds 2 and 3 both write a quoted field, so about half the cells are quoted. A quoted
      // field of length zero is written as two quotes and must read back as empty text, not null.
      const unsigned kind = random() % 4;
      std::string value;
      if (kind == 0) {  // empty and unquoted: null
        row.emplace_back(kNull);
      } else if (kind == 1) {  // plain
        value = "v" + std::to_string(random() % 100);
        row.push_back(value);
        text += value;
      } else {  // quoted, with anything inside
        const unsigned length = random() % 5;
        for (unsigned i = 0; i < length; ++i) value += pieces[random() % pieces.size()];
        row.push_back(value);
        text += '"';
        for (char ch : value) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        text += '"';
      }
      // Fields end with a comma, and records end with CRLF about one time in three and a LF
      // otherwise, so the reader must drop the CR before the LF.
      text += c < 2 ? "," : (random() % 3 == 0 ? "\r\n" : "\n");
    }
  }
  TempDir dir;
  const std::string path = dir.write("random.csv", text);
  const std::string schema = schema_of({"Utf8", "Utf8", "Utf8"});
  for (const int threads : {1, 2}) {
    // The arena limits the load to the given number of threads, so the chunks are also read in
    // parallel with two.
    oneapi::tbb::task_arena arena(threads);
    // Chunk sizes run from 0 to one past the text's length, so every boundary position gets tried,
    // including ones inside quotes and between a CR and its LF.
    for (std::uint64_t chunk = 0; chunk <= text.size() + 1; ++chunk) {
      arena.execute([&] {
        auto frame = load_csv_manager(path, schema, quoted_config(chunk));
        ASSERT_TRUE(frame) << frame.error();
        ASSERT_EQ(rows_of(*frame), expected) << "chunk size " << chunk << ", threads " << threads;
      });
    }
  }
}

// What the CSV writer writes, quoted mode reads back cell for cell. (An empty text is written as
// an empty field, as a null is, so it reads back as null; the frame here has none.)
TEST(CsvQuotedMode, FramesWrittenAsCsvReadBackCellForCell) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> floats = {0.1, -2.5e-300, 1e22, std::nan(""), inf, -inf, 123456.789};
  // Values chosen to strain the writer: text with delimiters, quotes, CR, CRLF and multi-byte
  // characters; floats with extremes, NaN and infinities; negative dates and timestamps; and the
  // Int64 limits.
  Block block = make_block(
      {"text", "number", "day", "time", "count", "flag"},
      {text_column({"a,b", "say \"hi\"", "line\nfeed", "cr\rhere", "crlf\r\n", "ü東", "{\"k\":1}"}),
       float_column(floats),
       fixed_column<std::int64_t>(ColumnType::Date, {0, 1, -1, 15340, 2932896, -719162, 20000}),
       fixed_column<std::int64_t>(ColumnType::Timestamp,
                                  {0, 1, -1, 1325376000123456, 86399999999, -62135596800000000, 7}),
       int_column({0, -1, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max(), 42, 7, 8}),
       bool_column({1, 0, 1, 0, 1, 0, 1})});
  Frame frame;
  ASSERT_TRUE(frame.append_block(block));
  TempDir dir;
  const std::string path = dir.file("round.csv");
  auto written = write_frame_csv(frame, path);
  ASSERT_TRUE(written) << written.error().message;
  // write_frame_csv answers with the number of rows written, all seven.
  ASSERT_EQ(*written, 7u);
  // The file's schema and reader options as the sniffer finds them.
  auto sniffed = sniff_csv_file(path);
  ASSERT_TRUE(sniffed) << sniffed.error();
  EXPECT_EQ(sniffed->schema.column_names, block.names);
  std::vector<ColumnType> types;
  for (const ColumnData& column : block.columns) types.push_back(column.dtype);
  EXPECT_EQ(sniffed->schema.column_types, types);
  // The sniffed schema and reader options are used as they are, so the round trip also checks that
  // the sniffer picks options under which the file reads back.
  auto back =
      load_csv_manager(path, sniffed->schema.to_json_str(), csv_sniff_reader_options(*sniffed));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->blocks.size(), 1u);
  const Block& read = back->blocks[0];
  for (std::size_t c = 0; c < block.columns.size(); ++c) {
    SCOPED_TRACE(block.names[c]);
    const ColumnData& want = block.columns[c];
    const ColumnData& got = read.columns[c];
    // The frame holds no nulls, so the loaded column must carry no null mask at all.
    EXPECT_FALSE(got.nulls.has_value());
    if (want.dtype == ColumnType::Utf8) {
      EXPECT_EQ(texts_of(got), texts_of(want));
    } else if (want.dtype == ColumnType::Float64) {
      const auto values = values_of<double>(got);
      for (std::size_t r = 0; r < floats.size(); ++r) {
        // NaN equals nothing, not even itself, so it is checked by kind. Every other float must
        // come back exactly, which needs printed text that parses back to the same double.
        if (std::isnan(floats[r])) {
          EXPECT_TRUE(std::isnan(values[r]));
        } else {
          EXPECT_EQ(values[r], floats[r]) << r;
        }
      }
    } else {
      // Date, Timestamp, Int64 and Boolean columns are compared byte for byte on their data
      // buffers.
      EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()),
                std::vector<std::uint8_t>(want.data.begin(), want.data.end()));
    }
  }
}
