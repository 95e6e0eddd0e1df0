// Frames written to real CSV files through the export, read back byte for byte and by an
// independent CSV reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "formats/csv/writer.hpp"
#include "support/frame_builder.hpp"
#include "tolmek.h"

using namespace tolmek;
using namespace tolmek::fixtures;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory under the system temporary directory, and TearDown deletes it
// with everything written there.
class CsvWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolmek-csv-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the string's writable buffer. A null
    // return means no directory was made, and the ASSERT ends SetUp.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The file is read in binary so that CR bytes reach the comparisons unchanged.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Writes the frame (freeing it) and returns the file's text.
  std::string written(HyperBlockManager* frame) {
    // Every call writes the same out.csv, replacing the previous output. A return of 1 is treated
    // as success; the failure codes are negative.
    const std::string file = path("out.csv");
    EXPECT_EQ(tolmek_to_csv(frame, file.c_str()), 1);
    tolmek_free_manager(frame);
    return read(file);
  }

  fs::path dir_;
};

// Ids 0 .. rows - 1 under a long text column, big enough to pass through the buffer many times.
HyperBlockManager* bulky_frame(std::size_t rows) {
  // Rows look like "12345,aaaa…" with 40 letters cycling a to z by row, about 47 bytes each, so
  // 45000 rows come to about 2 MB.
  std::vector<std::int64_t> ids;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < rows; ++i) {
    ids.push_back(static_cast<std::int64_t>(i));
    texts.push_back(std::string(40, static_cast<char>('a' + i % 26)));
  }
  return make_frame({make_block({"id", "text"}, {int_column(ids), text_column(texts)})});
}

}  // namespace

TEST_F(CsvWriter, TextsAreQuotedWhenTheyMustBe) {
  EXPECT_EQ(written(make_frame({make_block({"a", "b"}, {int_column({1, 2}), text_column({"x", "y,z"})})})),
            "a,b\n1,x\n2,\"y,z\"\n");
  // Only a comma, a quote or a line feed forces quotes, so "cr\ronly" stays bare. Json values
  // follow the same rule as texts. An empty text is an empty field, and the invalid byte 0xFF
  // becomes EF BF BD, U+FFFD.
  EXPECT_EQ(written(make_frame({make_block(
                {"s", "j"}, {text_column({"say \"hi\"", "cr\ronly", "line\nfeed", "", "\xFF"}),
                             text_column({R"({"a":1,"b":"q"})", "[1]", "{}", "", "null"}, ColumnType::Json)})})),
            "s,j\n"
            "\"say \"\"hi\"\"\",\"{\"\"a\"\":1,\"\"b\"\":\"\"q\"\"}\"\n"
            "cr\ronly,[1]\n"
            "\"line\nfeed\",{}\n"
            ",\n"
            "\xEF\xBF\xBD,null\n");
  // Header names follow the same rule as texts.
  EXPECT_EQ(written(make_frame({make_block({"plain", "na,me", "q\""}, {int_column({1}), int_column({2}),
                                                                     int_column({3})})})),
            "plain,\"na,me\",\"q\"\"\"\n1,2,3\n");
}

// The expected lines show the rules. Any non-zero boolean byte (2) is true. Dates count days, so
// 19723 is 2024-01-01 and -1 is 1969-12-31. Timestamps count microseconds, and whole seconds print
// no fraction. A date or timestamp too large for the calendar falls back to its plain integer.
// -0.0 keeps its sign and NaN prints as "NaN".
TEST_F(CsvWriter, NumbersBooleansDatesAndTimestamps) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  HyperBlockManager* frame = make_frame({make_block(
      {"i", "f", "b", "d", "t"},
      {int_column({-5, 0, std::numeric_limits<std::int64_t>::min(), 7, 8}),
       float_column({3.0, 0.1, 1e21, -0.0, nan}), bool_column({0, 1, 2, 0, 1}),
       fixed_column<std::int64_t>(ColumnType::Date, {19723, 0, -1, huge, 1}),
       fixed_column<std::int64_t>(ColumnType::Timestamp,
                                  {1'704'067'200'123'456, 1'704'067'200'000'000, -1, huge, 1})})});
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(written(frame),
            "i,f,b,d,t\n"
            "-5,3,false,2024-01-01,2024-01-01 00:00:00.123456\n"
            "0,0.1,true,1970-01-01,2024-01-01 00:00:00\n"
            "-9223372036854775808,1000000000000000000000,true,1969-12-31,1969-12-31 23:59:59.999999\n"
            "7,-0,false,9223372036854775807,9223372036854775807\n"
            "8,NaN,true,1970-01-02,1970-01-01 00:00:00.000001\n");
  // Infinities print in lower case, unlike NaN.
  EXPECT_EQ(written(make_frame({make_block({"x"}, {float_column({inf, -inf})})})), "x\ninf\n-inf\n");
}

// Doubles are written with their shortest round-trip digits, zero-filled to the point, and the
// CSV loader reads every one back bit for bit.
TEST_F(CsvWriter, DoublesReadBackAsTheSameValues) {
  // The values cover the largest finite double, the smallest subnormal, the double nearest 1e23
  // (not exactly representable), signed zero, and 2^64.
  const std::vector<double> values{1e300, -1e300, 1.7976931348623157e308, 5e-324, 123456789012345680000.0,
                                   0.1, 1e22, 1e23, -2.5e-8, 1.5e-7, -0.0, 1.0 / 3, 18446744073709551616.0};
  const std::string file = path("doubles.csv");
  HyperBlockManager* frame = make_frame({make_block({"v"}, {float_column(values)})});
  ASSERT_EQ(tolmek_to_csv(frame, file.c_str()), 1);
  tolmek_free_manager(frame);
  const std::string text = read(file);
  // 1e300 is written as a 1 followed by 300 zeros, never in exponent form.
  const std::string first_rows = "v\n1" + std::string(300, '0') + "\n";
  EXPECT_EQ(text.substr(0, first_rows.size()), first_rows);
  // The shortest round-trip digits of the double nearest 1e23 are "1e23", so zero-filling gives
  // exactly 23 zeros.
  EXPECT_NE(text.find("\n100000000000000000000000\n"), std::string::npos) << "1e23";

  // Passing the schema pins the column to Float64, so reading back does not depend on type
  // inference.
  HyperBlockManager* back = tolmek_load_manager_csv(
      file.c_str(), R"({"column_names":["v"],"column_types":["Float64"]})", "");
  ASSERT_NE(back, nullptr);
  std::vector<double> read_back;
  for (const Block& block : back->blocks) {
    const auto part = values_of<double>(block.columns.at(0));
    read_back.insert(read_back.end(), part.begin(), part.end());
  }
  tolmek_free_manager(back);
  ASSERT_EQ(read_back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Bit comparison tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&read_back[i], &values[i], sizeof(double)), 0) << values[i] << " read as " << read_back[i];
  }
}

TEST_F(CsvWriter, BlocksInOrderAndShortColumnsAsEmptyFields) {
  // The empty middle block adds no line, so the rows stay 1, 2, 3.
  HyperBlockManager* frame = make_frame({make_block({"n"}, {int_column({1, 2})}),
                                         make_block({"n"}, {int_column({})}),
                                         make_block({"n"}, {int_column({3})})});
  EXPECT_EQ(written(frame), "n\n1\n2\n3\n");

  // Without offsets the text field is absent, and row_count 2 runs past one-value columns. Fixed
  // columns beyond their length give empty fields, so the second line is ",,".
  ColumnData no_offsets = text_column({"a", "b"});
  no_offsets.offsets.reset();
  HyperBlockManager broken;
  broken.schema = make_schema({{"i", "s", "b"}, {ColumnType::Int64, ColumnType::Utf8, ColumnType::Boolean}});
  broken.blocks.push_back(make_block({"i", "s", "b"}, {int_column({1}), std::move(no_offsets), bool_column({1})}));
  broken.blocks.back().row_count = 2;
  broken.row_count = 2;
  const std::string file = path("broken.csv");
  EXPECT_EQ(tolmek_to_csv(&broken, file.c_str()), 1);
  EXPECT_EQ(read(file), "i,s,b\n1,,true\n,,\n");
}

// 45000 rows exceed the 16384-row segment size, so the block is formatted in three segments. The
// check that each line is exactly its row proves the segments land in row order.
TEST_F(CsvWriter, LargeOutputPassesThroughTheBuffer) {
  // About 2 MB: many buffer loads, and a block long enough to be formatted in parallel segments.
  constexpr std::size_t kRows = 45000;
  HyperBlockManager* frame = bulky_frame(kRows);
  const std::string text = written(frame);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "id,text");
  std::size_t row = 0;
  for (; std::getline(lines, line); ++row) {
    ASSERT_EQ(line, std::to_string(row) + "," + std::string(40, static_cast<char>('a' + row % 26)));
  }
  EXPECT_EQ(row, kRows);
}

// A frame whose only block has no rows, and a default-constructed manager, both return 0. The
// existing file keeps its bytes, and no file is created at the absent path.
TEST_F(CsvWriter, EmptyFramesTouchNoFile) {
  const std::string file = path("keep.csv");
  std::ofstream(file) << "untouched";
  HyperBlockManager* frame = make_frame({make_block({"a"}, {int_column({})})});
  EXPECT_EQ(tolmek_to_csv(frame, file.c_str()), 0);
  HyperBlockManager empty;
  const std::string absent = path("absent.csv");
  EXPECT_EQ(tolmek_to_csv(&empty, absent.c_str()), 0);
  EXPECT_EQ(read(file), "untouched");
  EXPECT_FALSE(fs::exists(absent));
  tolmek_free_manager(frame);
}

TEST_F(CsvWriter, FailuresGiveTheirCodes) {
  HyperBlockManager* small = make_frame({make_block({"a"}, {int_column({1})})});
  // -1 rejects a null frame; -2 rejects a null path and one that is not valid UTF-8.
  EXPECT_EQ(tolmek_to_csv(nullptr, "x.csv"), -1);
  EXPECT_EQ(tolmek_to_csv(small, nullptr), -2);
  EXPECT_EQ(tolmek_to_csv(small, "\xFF.csv"), -2);

  struct Case {
    HyperBlockManager* frame;
    std::string path;
    std::int64_t code;
    std::string message;
  };
  HyperBlockManager* big = bulky_frame(45000);
  HyperBlockManager* wide_header =
      make_frame({make_block({std::string(70000, 'h')}, {int_column({1})})});
  // Every write to /dev/full fails with no space, so the failing stage depends on when bytes first
  // leave the 64 KiB buffer. A 70000-byte header overflows it during the header. The big block
  // overflows it during the block. A one-row frame fits, so it fails only when close flushes. Each
  // failure also prints its stage to stderr.
  const std::vector<Case> cases{
      {small, path("missing/dir/out.csv"), -3,
       "[TolmeK CSV] Init Failed: No such file or directory (os error 2)\n"},
      {wide_header, "/dev/full", -4, "[TolmeK CSV] Header Write Failed: No space left on device (os error 28)\n"},
      {big, "/dev/full", -5, "[TolmeK CSV] Block Write Failed: No space left on device (os error 28)\n"},
      {small, "/dev/full", -6, "[TolmeK CSV] Flush Failed: No space left on device (os error 28)\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tolmek_to_csv(c.frame, c.path.c_str()), c.code) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  for (HyperBlockManager* frame : {small, big, wide_header}) tolmek_free_manager(frame);
}

// A writer released without close publishes nothing, whether its bytes reached the temporary
// file or not: the target keeps its old bytes.
TEST_F(CsvWriter, WriterReleasedWithoutCloseLeavesTheTarget) {
  const std::string file = path("released.csv");
  std::ofstream(file) << "old\n";
  // Without close nothing is published, whether the bytes stayed in the buffer or were flushed to
  // the temporary file.
  for (const bool flushed : {false, true}) {
    {
      auto writer = CsvFileWriter::create(file);
      ASSERT_TRUE(writer);
      ASSERT_TRUE(writer->write_header(Schema::from_pairs({{"a", ColumnType::Int64}})));
      ASSERT_TRUE(writer->write_block(make_block({"a"}, {int_column({4})})));
      if (flushed) ASSERT_TRUE(writer->flush());
    }
    EXPECT_EQ(read(file), "old\n") << flushed;
  }
}

TEST_F(CsvWriter, ReadsBackCellForCellWithPythonsCsvModule) {
  // The texts include every quote trigger, a lone quote, a lone comma, the empty string, two-byte
  // UTF-8 and edge spaces, which a reader must keep.
  const std::vector<std::string> texts{"plain", "with,comma", "with \"quotes\"", "line\nfeed",
                                       "\"", ",", "", "all, \"of\nthem\"", "\xC3\xBCn\xC3\xAF", "  spaced  "};
  std::vector<std::string> json_texts;
  std::vector<std::int64_t> ids;
  std::vector<double> prices;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The JSON payloads embed the same texts, so their escaped quotes are doubled again by the CSV
    // quoting.
    json_texts.push_back(nlohmann::json{{"k", texts[i]}, {"n", i}}.dump());
    ids.push_back(static_cast<std::int64_t>(i) - 3);
    prices.push_back(static_cast<double>(i) / 8.0);
  }
  HyperBlockManager* frame = make_frame({make_block(
      {"id", "na,me \"x\"", "payload", "price"},
      {int_column(ids), text_column(texts), text_column(json_texts, ColumnType::Json), float_column(prices)})});
  nlohmann::json expected = nlohmann::json::array();
  expected.push_back({"id", "na,me \"x\"", "payload", "price"});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    char price[32];
    // Prices are i / 8, exact in binary, so %g gives the same digits as the writer's shortest form
    // (for example 0.125 and 1.125).
    std::snprintf(price, sizeof price, "%g", prices[i]);
    expected.push_back({std::to_string(ids[i]), texts[i], json_texts[i], price});
  }
  const std::string csv = path("python.csv");
  ASSERT_EQ(tolmek_to_csv(frame, csv.c_str()), 1);
  tolmek_free_manager(frame);
  std::ofstream(path("expected.json")) << expected.dump();
  const std::string script = path("check.py");
  std::ofstream(script) << "import csv, json, sys\n"
                           "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                           "want = json.load(open(sys.argv[2], encoding='utf-8'))\n"
                           "if rows != want:\n"
                           "    print(rows, want, sep='\\n')\n"
                           "    sys.exit(1)\n";
  // The check needs python3 on the PATH. The script prints both tables and exits 1 on any
  // difference, so a non-zero status fails the test.
  const std::string command = "python3 " + script + " " + csv + " " + path("expected.json");
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// The null-aware mode leaves a masked-out value's field empty, in blocks short and long (formatted
// in parallel segments); the default mode keeps writing what is stored.
TEST_F(CsvWriter, NullAwareModeLeavesMaskedOutFieldsEmpty) {
  constexpr std::size_t kRows = 40000;
  std::vector<std::int64_t> ids;
  std::vector<std::string> texts;
  std::vector<std::uint8_t> mask;
  for (std::size_t i = 0; i < kRows; ++i) {
    ids.push_back(static_cast<std::int64_t>(i));
    texts.push_back(i % 3 == 0 ? "a,b" : "t");
    // A mask byte of 1 keeps the value; the odd rows, marked 0, are masked out. 40000 rows also
    // exceed one segment.
    mask.push_back(i % 2 == 0 ? 1 : 0);
  }
  HyperBlockManager* frame = make_frame({make_block(
      {"id", "text"}, {with_mask(int_column(ids), mask), with_mask(text_column(texts), mask)})});
  const std::string file = path("nulls.csv");
  // value_or(0) turns a failure into 0, which cannot equal kRows.
  ASSERT_EQ(write_frame_csv(*frame, file, {.nulls_as_empty = true}).value_or(0), kRows);
  std::istringstream lines(read(file));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "id,text");
  std::size_t row = 0;
  for (; std::getline(lines, line); ++row) {
    const std::string expected =
        row % 2 == 1 ? "," : std::to_string(row) + "," + (row % 3 == 0 ? "\"a,b\"" : "t");
    ASSERT_EQ(line, expected) << row;
  }
  EXPECT_EQ(row, kRows);
  // In the default mode the masked-out row 1 still shows its stored values, "1,t".
  EXPECT_TRUE(written(frame).starts_with("id,text\n0,\"a,b\"\n1,t\n"));
}
